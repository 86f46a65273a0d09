// The product's names and ids say the same in each of their spellings: a class id's text (which
// the scripts register) names the class the driver serves, and the driver's registered name reads
// the same narrow and wide.
#include <doctest/doctest.h>

#include <windows.h>
#include <objbase.h>

#include <string>

#include "platform/ProductNames.h"

TEST_CASE("each class id's text names the class id the driver serves") {
    struct IdCase {
        const char* name;
        const CLSID& classId;
        const wchar_t* text;
    };
    const IdCase cases[] = {
        {"demo driver", kDemoDriverClassId, kDemoDriverClassIdText},
        {"system-audio driver", kSystemAudioClassId, kSystemAudioClassIdText},
    };
    for (const IdCase& c : cases) {
        CAPTURE(c.name);
        CLSID parsed = {};
        REQUIRE(CLSIDFromString(const_cast<LPOLESTR>(c.text), &parsed) == NOERROR);
        CHECK(IsEqualCLSID(parsed, c.classId));
    }
    CHECK_FALSE(IsEqualCLSID(kDemoDriverClassId, kSystemAudioClassId));
}

TEST_CASE("the driver's registered name reads the same narrow and wide") {
    const std::string narrow = kDriverRegisteredName;
    CHECK(std::wstring(narrow.begin(), narrow.end()) == kDriverRegisteredNameW);
}
