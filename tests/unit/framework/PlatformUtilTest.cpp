/*
 * Tests PlatformUtil, which hands out window class names, holds the module handle and maps menu
 * and timer identifiers to objects, and the PointerList behind those registries. The name counter
 * carries over between cases, so one case starts from a fresh instance and the threading case
 * measures from a name it takes first. The case that registers items uses an instance of its own,
 * which keeps the shared registries empty.
 */
#include <windows.h>

#include <doctest/doctest.h>

#include <set>
#include <string>
#include <thread>

#include "tests/support/FrameworkTestSetup.h"
#include "framework/PlatformUtil.h"

namespace {

// Returns the number behind the four-character prefix: "Zel_1000" gives 1000. The end index of
// Slice is inclusive, so 0 to 3 covers all of "Zel_". The length is required first, so that the
// pointer plus 4 stays inside the text.
int NameNumber(const String& name) {
    REQUIRE(name.Length() > 4);
    CHECK(name.Slice(0, 3).SameAs(String(L"Zel_")));
    return String(name.GetWideText() + 4).ToInt();
}

}  // namespace

TEST_CASE("PlatformUtil: a fresh instance names classes from Zel_1000 up") {
    // Earlier cases may have moved the counter. The next Instance call builds a new object that
    // starts at 1000, and pointers to the old one are dead from here on.
    delete PlatformUtil::Instance();
    PlatformUtil* platform = PlatformUtil::Instance();
    PrepareFramework();
    CHECK(std::wstring(platform->NextClassName().GetWideText()) == L"Zel_1000");
    CHECK(std::wstring(platform->NextClassName().GetWideText()) == L"Zel_1001");
    CHECK(std::wstring(platform->NextClassName().GetWideText()) == L"Zel_1002");
}

TEST_CASE("PlatformUtil: one instance, shared module handle") {
    PlatformUtil* first = PlatformUtil::Instance();
    PlatformUtil* second = PlatformUtil::Instance();
    CHECK(first == second);
    HINSTANCE saved = first->moduleHandle;
    first->moduleHandle = reinterpret_cast<HINSTANCE>(0x12340000);
    CHECK(second->moduleHandle == reinterpret_cast<HINSTANCE>(0x12340000));
    // Put back because other tests look up window classes and load icons through this field.
    first->moduleHandle = saved;
}

TEST_CASE("PlatformUtil: threads calling NextClassName at once get different names") {
    PlatformUtil* platform = PlatformUtil::Instance();
    int start = NameNumber(platform->NextClassName());

    // Many rounds, each with both threads released together, so that the two calls overlap.
    const int kRounds = 200;
    std::set<int> numbers;
    for (int round = 0; round < kRounds; ++round) {
        // The event is manual-reset, so one SetEvent releases both threads. An auto-reset event
        // would let one through and leave the other join waiting.
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        int a = 0;
        int b = 0;
        String nameA;
        String nameB;
        std::thread first([&] {
            WaitForSingleObject(go, INFINITE);
            nameA = platform->NextClassName();
        });
        std::thread second([&] {
            WaitForSingleObject(go, INFINITE);
            nameB = platform->NextClassName();
        });
        SetEvent(go);
        first.join();
        second.join();
        CloseHandle(go);
        // Read on the test's own thread after both joins: a REQUIRE that throws inside a
        // std::thread would end the program.
        a = NameNumber(nameA);
        b = NameNumber(nameB);
        CHECK(a != b);
        numbers.insert(a);
        numbers.insert(b);
    }
    // No number given twice, none skipped: the counter grew by exactly two per round.
    CHECK(numbers.size() == static_cast<size_t>(2 * kRounds));
    // If start is 1002, the 200 rounds must give 1003 to 1402. Four hundred different numbers
    // between those ends leave no gap, and the next name is 1403.
    CHECK(*numbers.begin() == start + 1);
    CHECK(*numbers.rbegin() == start + 2 * kRounds);
    CHECK(NameNumber(platform->NextClassName()) == start + 2 * kRounds + 1);
}

TEST_CASE("PlatformUtil: registry lookups are null at and below the bases of empty registries") {
    PlatformUtil* platform = PlatformUtil::Instance();
    // Identifier 30001 means position 0 and 30000 would be position -1. The last entry is the
    // lowest int, where identifier minus base no longer fits in an int.
    const int menuIds[] = {30001, 30000, 0, -5, 30002, 65535, static_cast<int>(0x80000000)};
    for (int id : menuIds) {
        CAPTURE(id);
        CHECK(platform->FindMenuItem(id) == nullptr);
    }
    const int timerIds[] = {1001, 1000, -5, 0, 1002, static_cast<int>(0x80000000)};
    for (int id : timerIds) {
        CAPTURE(id);
        CHECK(platform->FindTimer(id) == nullptr);
    }
}

TEST_CASE("PointerList: GetItem inside and outside the items, growth, no ownership") {
    for (bool locking : {false, true}) {
        CAPTURE(locking);
        PointerList<MenuItem*>* list = new PointerList<MenuItem*>(locking);
        MenuItem item;
        CHECK(list->GetItem(0) == nullptr);
        CHECK(list->AddItem(&item) == 0);
        CHECK(list->GetItem(0) == &item);
        CHECK(list->GetItem(1) == nullptr);
        CHECK(list->GetItem(-1) == nullptr);

        // Past the first 1024 slots the list grows and keeps every position.
        MenuItem others[1100];
        for (int i = 0; i < 1100; ++i) {
            CHECK(list->AddItem(&others[i]) == i + 1);
        }
        CHECK(list->GetItemCount() == 1101);
        CHECK(list->GetItem(0) == &item);
        // The first item took position 0, so others[i] sits at i + 1. Position 1024 is the first
        // one beyond the initial slots.
        CHECK(list->GetItem(1024) == &others[1023]);
        CHECK(list->GetItem(1100) == &others[1099]);
        CHECK(list->GetItem(1101) == nullptr);
        // Deleting the list leaves the items alone; a dangling delete would fault here.
        delete list;
        item.OnMenuSelect();
    }
}

TEST_CASE("PlatformUtil: registries give the item at base + position") {
    // Uses its own instance, so the process-wide registries stay empty for the other tests.
    PlatformUtil* platform = new PlatformUtil();
    MenuItem item;
    Timer timer;
    REQUIRE(platform->menuItems->AddItem(&item) == 0);
    REQUIRE(platform->timers->AddItem(&timer) == 0);
    CHECK(platform->FindMenuItem(30001) == &item);
    CHECK(platform->FindMenuItem(30000) == nullptr);
    CHECK(platform->FindMenuItem(30002) == nullptr);
    CHECK(platform->FindTimer(1001) == &timer);
    CHECK(platform->FindTimer(1000) == nullptr);
    CHECK(platform->FindTimer(1002) == nullptr);
    // Deleted while item and timer still exist, since its lists hold pointers to these locals.
    delete platform;
}
