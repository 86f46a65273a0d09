/*
 * Tests String, which holds one text as a wide and a narrow copy. CheckText and CheckEmpty compare
 * both copies with an expected wide text, where null stands for the empty String, and many cases
 * are tables of inputs and results. The array forms of new and delete are replaced for the whole
 * program by counting ones; the last case reads the counts before and after a block of String
 * operations. One case needs ANSI code page 932, where the two copies of a text differ in length.
 */
#include <windows.h>

#include <doctest/doctest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "framework/String.h"

// Every array allocation of this program is counted, so a String that leaks or double-frees a
// buffer shows up as a live count that does not return to where it was.
namespace {
// Changed through Interlocked calls because the replaced operators serve every thread of the
// program. This count goes down again when an array is freed, while arraysMade only grows and so
// proves that allocations took place.
volatile LONG liveArrays = 0;
volatile LONG arraysMade = 0;
}  // namespace

// malloc(0) may return null, which would look like a failure, so a size of 0 asks for one byte.
// The counts rise only after the null check, so a failed allocation is not counted.
void* operator new[](std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    InterlockedIncrement(&liveArrays);
    InterlockedIncrement(&arraysMade);
    return block;
}

// Reports failure by returning null instead of throwing. Its blocks must be counted too, because
// they are released through the same operator delete[] and would otherwise pull the live count too
// low.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block != nullptr) {
        InterlockedIncrement(&liveArrays);
        InterlockedIncrement(&arraysMade);
    }
    return block;
}

// Deleting null is legal and no count was raised for it, so it is skipped. free matches the malloc
// used by both forms of new.
void operator delete[](void* block) noexcept {
    if (block != nullptr) {
        InterlockedDecrement(&liveArrays);
        std::free(block);
    }
}

// The sized and nothrow forms go through the plain one, so each block is counted off once.
void operator delete[](void* block, std::size_t) noexcept {
    operator delete[](block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    operator delete[](block);
}

namespace {

// GetWideText gives null for the empty String, and a std::wstring must not be built from null, so
// a visible marker takes its place.
std::wstring Wide(const String& s) {
    return s.GetWideText() != nullptr ? std::wstring(s.GetWideText()) : std::wstring(L"<empty>");
}

std::string Narrow(const String& s) {
    return s.GetNarrowText() != nullptr ? std::string(s.GetNarrowText()) : std::string("<empty>");
}

// The empty String gives null for both copies, not a pointer to a zero-length text, so a caller
// has to test the pointer before reading.
void CheckEmpty(const String& s) {
    CHECK(s.Empty());
    CHECK(s.Length() == 0);
    CHECK(s.GetWideText() == nullptr);
    CHECK(s.GetNarrowText() == nullptr);
}

// Checks both copies. A null expected text asks for the empty String, which lets the tables use
// nullptr as a result.
void CheckText(const String& s, const wchar_t* expected) {
    if (expected == nullptr) {
        CheckEmpty(s);
        return;
    }
    CHECK(Wide(s) == expected);
    CHECK(s.Length() == static_cast<int>(std::wcslen(expected)));
    REQUIRE(s.GetNarrowText() != nullptr);
    // Every test text is ASCII, so the narrow copy holds the same characters.
    std::wstring narrowAsWide;
    for (const char* p = s.GetNarrowText(); *p != '\0'; ++p) {
        // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended
        // where char is signed.
        narrowAsWide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    CHECK(narrowAsWide == expected);
}

}  // namespace

TEST_CASE("String: null and zero-length texts give the empty String") {
    CheckEmpty(String());
    // The casts choose between the narrow and the wide constructor; a bare nullptr would fit both.
    CheckEmpty(String(static_cast<const char*>(nullptr)));
    CheckEmpty(String(static_cast<const wchar_t*>(nullptr)));
    CheckEmpty(String(""));
    CheckEmpty(String(L""));
    CheckEmpty(String(String()));
}

TEST_CASE("String: narrow and wide texts are held in both forms") {
    String config("Config");
    CHECK(config.Length() == 6);
    CHECK(Wide(config) == L"Config");
    CHECK(Narrow(config) == "Config");

    String name(L"Zel_1000");
    CHECK(name.Length() == 8);
    CHECK(Narrow(name) == "Zel_1000");

    // ANSI code page text outside ASCII converts both ways (e with acute accent).
    String accented(L"caf\x00E9");
    CHECK(accented.Length() == 4);
    // The text survives the way from wide to narrow and back only if the ANSI code page has this
    // character.
    CHECK(Wide(String(accented.GetNarrowText())) == L"caf\x00E9");
}

TEST_CASE("String: concatenation") {
    struct JoinCase {
        const wchar_t* left;
        const wchar_t* right;
        const wchar_t* expected;
    };
    const JoinCase cases[] = {
        {L"ab", L"cd", L"abcd"},
        {L"ab", nullptr, L"ab"},
        {nullptr, L"cd", L"cd"},
        {nullptr, nullptr, nullptr},
    };
    for (const JoinCase& c : cases) {
        CAPTURE(Wide(String(c.left)));
        CAPTURE(Wide(String(c.right)));
        String left(c.left);
        String right(c.right);
        CheckText(left + right, c.expected);
        // The operands are checked after the join, since operator+ must build a new String and
        // leave both sides as they were.
        CheckText(left, c.left);
        CheckText(right, c.right);
    }

    String directory(L"C:\\Program Files\\Kelvan");
    CheckText(directory + L"\\dsp_dee.dll", L"C:\\Program Files\\Kelvan\\dsp_dee.dll");
    CheckText(directory + static_cast<const wchar_t*>(nullptr), L"C:\\Program Files\\Kelvan");
    CheckText(directory + L"", L"C:\\Program Files\\Kelvan");
    CheckText(String("ab") + String(L"cd") + L"ef", L"abcdef");
}

TEST_CASE("String: Slice has strict bounds") {
    struct SliceCase {
        const wchar_t* text;
        int start, end;
        const wchar_t* expected;
    };
    // Both indexes are inclusive, so 1 to 3 of "abcdef" gives "bcd". Start must be less than end:
    // 2 to 2 gives the empty String, so a single character cannot be sliced out. Bounds are not
    // clipped either: 2 to 6 is empty because the last index is 5, and so is any slice here that
    // starts at -1.
    const SliceCase cases[] = {
        {L"abcdef", 1, 3, L"bcd"},  {L"abcdef", 0, 5, L"abcdef"}, {L"abcdef", 2, 2, nullptr},
        {L"abcdef", 3, 1, nullptr}, {L"abcdef", -1, 3, nullptr},  {L"abcdef", 2, 6, nullptr},
        {L"abcdef", 6, 7, nullptr}, {L"abcdef", 4, 5, L"ef"},     {L"a", 0, 0, nullptr},
        {L"a", 0, 1, nullptr},      {nullptr, 0, 0, nullptr},     {nullptr, 0, 1, nullptr},
    };
    for (const SliceCase& c : cases) {
        CAPTURE(Wide(String(c.text)));
        CAPTURE(c.start);
        CAPTURE(c.end);
        CheckText(String(c.text).Slice(c.start, c.end), c.expected);
    }
}

TEST_CASE("String: CharAt gives 0xFFFF outside the text") {
    struct CharCase {
        const wchar_t* text;
        int index;
        wchar_t expected;
    };
    // The valid indexes of "abc" are 0 to 2. Index 3, where the terminator sits, already gives
    // 0xFFFF, and the empty String gives it even at index 0.
    const CharCase cases[] = {
        {L"abc", 0, L'a'},     {L"abc", 2, L'c'},    {L"abc", 3, 0xFFFF},
        {L"abc", -1, 0xFFFF},  {nullptr, 0, 0xFFFF}, {nullptr, -1, 0xFFFF},
    };
    for (const CharCase& c : cases) {
        CAPTURE(Wide(String(c.text)));
        CAPTURE(c.index);
        CHECK(String(c.text).CharAt(c.index) == c.expected);
    }
}

TEST_CASE("String: first and last characters, quoting") {
    String abc("abc");
    CHECK(abc.FirstCharIs('a'));
    CHECK(abc.FirstCharIs(L'a'));
    CHECK_FALSE(abc.FirstCharIs('b'));
    CHECK(abc.LastCharIs('c'));
    CHECK(abc.LastCharIs(L'c'));
    CHECK_FALSE(abc.LastCharIs(L'b'));

    // The empty String has no first or last character, not even the terminator.
    String empty;
    CHECK_FALSE(empty.FirstCharIs('\0'));
    CHECK_FALSE(empty.FirstCharIs(L'\0'));
    CHECK_FALSE(empty.LastCharIs('\0'));
    CHECK_FALSE(empty.LastCharIs(L'\0'));

    struct QuoteCase {
        const wchar_t* text;
        bool quoted;
    };
    // One quotation mark is both the first and the last character, yet it does not count as
    // quoted. Two marks with nothing between them do.
    const QuoteCase cases[] = {
        {L"\"\"", true},          {L"\"", false},  {L"\"abc", false}, {L"abc\"", false},
        {L"\"C:\\x y\"", true},   {nullptr, false}, {L"abc", false},
    };
    for (const QuoteCase& c : cases) {
        CAPTURE(Wide(String(c.text)));
        CHECK(String(c.text).IsQuoted() == c.quoted);
    }
}

namespace {

// IsQuoted and ToInt ask through the virtual operations, so a subclass changes their answers.
class AlwaysQuotedString : public String {
public:
    explicit AlwaysQuotedString(const wchar_t* text) : String(text) {}
    bool FirstCharIs(wchar_t) const override { return true; }
    bool LastCharIs(wchar_t) const override { return true; }
    bool Empty() const override { return true; }
};

}  // namespace

TEST_CASE("String: IsQuoted and ToInt go through the virtual operations") {
    AlwaysQuotedString s(L"42");
    // The text has no quotation marks and reads as 42. The answers true and 0 come from the
    // overrides, which claim a match for the first and last character and report the String as
    // empty.
    CHECK(s.IsQuoted());
    CHECK(s.ToInt() == 0);
}

TEST_CASE("String: ToInt reads a decimal prefix") {
    struct IntCase {
        const wchar_t* text;
        int expected;
    };
    // Leading spaces and one sign are accepted, and reading stops at the first character that is
    // not a digit, so "12ab" gives 12. Texts with no number at the start give 0, so a caller
    // cannot tell them from a real zero.
    const IntCase cases[] = {
        {nullptr, 0}, {L"42", 42},   {L"  -7", -7}, {L"+15x", 15},
        {L"x15", 0},  {L"12ab", 12}, {L"ab12", 0},  {L"-", 0},
    };
    for (const IntCase& c : cases) {
        CAPTURE(Wide(String(c.text)));
        CHECK(String(c.text).ToInt() == c.expected);
    }
}

TEST_CASE("String: SameAs compares the wide texts case-sensitively") {
    struct SameCase {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    };
    // Two empty Strings are the same although neither has a text to compare, and an empty one
    // differs from "a" on either side. The comparison therefore has to cope with null on one side
    // or both.
    const SameCase cases[] = {
        {L"abc", L"abc", true},  {L"Abc", L"abc", false}, {L"abc", L"abcd", false},
        {L"abcd", L"abc", false}, {nullptr, nullptr, true}, {nullptr, L"a", false},
        {L"a", nullptr, false},
    };
    for (const SameCase& c : cases) {
        CAPTURE(Wide(String(c.a)));
        CAPTURE(Wide(String(c.b)));
        CHECK(String(c.a).SameAs(String(c.b)) == c.same);
    }
    // Made from narrow and from wide text, the same characters are the same String.
    CHECK(String("Config").SameAs(String(L"Config")));
}

TEST_CASE("String: assignment in both directions and to itself") {
    String target("abc");
    String empty;
    target = empty;
    CheckEmpty(target);

    target = String(L"xyz");
    CheckText(target, L"xyz");

    String other("longer text");
    // The new text has 11 characters against 3 in the old one, so the old buffers are too small to
    // be reused.
    target = other;
    CheckText(target, L"longer text");
    CheckText(other, L"longer text");
    // Copies are independent: the source may go first.
    {
        String source("temporary");
        target = source;
    }
    CheckText(target, L"temporary");

    // An assignment that freed its own buffers before copying would read freed memory here.
    String& alias = target;
    target = alias;
    CheckText(target, L"temporary");

    empty = empty;
    CheckEmpty(empty);
}

TEST_CASE("String: texts outside the Basic Multilingual Plane") {
    // Two UTF-16 units for one character; the ANSI code page holds neither.
    String smile(L"a\xD83D\xDE00");
    // Length and CharAt count UTF-16 units: one for the letter and two for the pair. Indexes 1 and
    // 2 are each half of a character.
    REQUIRE(smile.Length() == 3);
    CHECK(smile.CharAt(2) == static_cast<wchar_t>(0xDE00));
    CHECK(smile.LastCharIs(static_cast<wchar_t>(0xDE00)));
    CHECK(String(smile).SameAs(smile));
    String joined = smile + String("bc");
    CHECK(joined.Length() == 5);
    // The literal is split before "bc" because a hexadecimal escape takes in every hex digit that
    // follows, and b and c are hex digits.
    CHECK(std::wstring(joined.GetWideText()) == L"a\xD83D\xDE00" L"bc");
    // The code page decides what replaces the character in the narrow copy, so the expected text
    // is built from smile's own narrow copy.
    CHECK(std::string(joined.GetNarrowText()) == std::string(smile.GetNarrowText()) + "bc");
}

// Runs only in a process whose ANSI code page is 932 (the framework_text_dbcs test), where one
// text has a different count in each copy.
TEST_CASE("String: double-byte code page, every operation stays within its copy") {
    // Ends the case at once under another code page, where the two bytes below would not be this
    // one character.
    REQUIRE(GetACP() == 932);
    // HIRAGANA LETTER A is two bytes in code page 932 and one UTF-16 unit.
    const char narrowA[] = "\x82\xA0";
    const std::string narrowAb = std::string(narrowA) + "b";

    String fromNarrow(narrowAb.c_str());
    // Length counts in the form the String was made from: three bytes here, while the wide copy
    // has two units. Index 2 is therefore below Length but outside the wide text, and CharAt gives
    // 0xFFFF for it.
    REQUIRE(fromNarrow.Length() == 3);
    REQUIRE(std::wstring(fromNarrow.GetWideText()) == L"\x3042" L"b");
    CHECK(fromNarrow.CharAt(1) == L'b');
    CHECK(fromNarrow.CharAt(2) == static_cast<wchar_t>(0xFFFF));
    CHECK(fromNarrow.LastCharIs('b'));
    CHECK(fromNarrow.LastCharIs(L'b'));
    // Slice goes by the wide copy, whose last index is 1, so an end of 2 is out of bounds although
    // Length is 3. The slice 0 to 1 is the whole wide text, and its own Length is 2.
    CHECK(fromNarrow.Slice(0, 2).Empty());
    CHECK(std::wstring(fromNarrow.Slice(0, 1).GetWideText()) == L"\x3042" L"b");
    CHECK(fromNarrow.Slice(0, 1).Length() == 2);

    String copy(fromNarrow);
    // The copy takes over its source's count of 3; a count taken from the wide text would give 2.
    CHECK(copy.Length() == 3);
    CHECK(std::string(copy.GetNarrowText()) == narrowAb);
    CHECK(copy.SameAs(fromNarrow));
    String assigned;
    assigned = fromNarrow;
    CHECK(std::string(assigned.GetNarrowText()) == narrowAb);

    String joined = fromNarrow + String("c");
    // The two lengths add up, 3 + 1 = 4, while the joined wide text has only 3 units.
    CHECK(joined.Length() == 4);
    CHECK(std::string(joined.GetNarrowText()) == narrowAb + "c");
    CHECK(std::wstring(joined.GetWideText()) == L"\x3042" L"bc");

    // Made from wide text, the narrow copy is the longer one.
    String quoted(L"\"\x3042\"");
    REQUIRE(quoted.Length() == 3);
    // The letter takes two bytes and each mark one, which makes 4 bytes against a Length of 3.
    REQUIRE(std::strlen(quoted.GetNarrowText()) == 4);
    CHECK(quoted.IsQuoted());
    // Length - 1 is index 2, which in the narrow copy is the second byte of the letter. The
    // closing mark is found only from that copy's own end.
    CHECK(quoted.LastCharIs('"'));
    CHECK(quoted.CharAt(2) == L'"');
    CHECK(std::wstring(quoted.Slice(1, 2).GetWideText()) == L"\x3042\"");
    String quotedCopy(quoted);
    // A copy that took Length as its byte count would lose the closing mark.
    CHECK(std::strlen(quotedCopy.GetNarrowText()) == 4);
    CHECK(std::string(quotedCopy.GetNarrowText()) == "\"" + std::string(narrowA) + "\"");
}

TEST_CASE("String: every allocation is freed") {
    // Taken outside the block below, so that the final comparison comes after the destructors of
    // all its Strings and temporaries have run.
    LONG before = liveArrays;
    LONG madeBefore = arraysMade;
    {
        String a("Config");
        String b(L"About");
        String c(a);
        String d;
        d = b;
        d = d;
        d = String();
        d = a + b;
        String e = a + L"\\dsp_dee.dll";
        String f = e.Slice(1, 4);
        // Joining with an empty operand on either side is included because that operand has no
        // buffers to copy from.
        String g = String() + a;
        String h = a + String();
        String i(static_cast<const char*>(nullptr));
        CHECK(f.Length() == 4);
        CHECK(liveArrays > before);
    }
    // Shows that the counting operators are really in use; otherwise an unchanged live count could
    // mean that nothing was counted.
    CHECK(arraysMade - madeBefore > 10);
    CHECK(liveArrays == before);
}
