/*
 * Keeps a text as two copies, narrow in the ANSI code page and wide in UTF-16, so that either kind
 * of call can be served without converting at that moment. The converting constructors build one
 * copy from the other and set the fields only when both exist. An empty String therefore has two
 * null pointers and length 0, and a filled one has two buffers and a non-zero length. Because
 * length counts units of the source text, methods that index or copy measure the buffer they use.
 */
#include "String.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Exhausted memory leaves the String empty rather than throwing: the framework reports failure
// only through empty or null results.
char* AllocateNarrow(size_t bytes) {
    return new (std::nothrow) char[bytes];
}

wchar_t* AllocateWide(size_t units) {
    return new (std::nothrow) wchar_t[units];
}

// Counts of the copies as they stand, terminator excluded; 0 for a missing copy.
size_t NarrowCount(const char* text) {
    return text != nullptr ? std::strlen(text) : 0;
}

size_t WideCount(const wchar_t* text) {
    return text != nullptr ? std::wcslen(text) : 0;
}

}  // namespace

String::String() : narrowText(nullptr), wideText(nullptr), length(0) {}

String::String(const String& other) : Object(), narrowText(nullptr), wideText(nullptr), length(0) {
    CopyFrom(other);
}

// Reads the text in the ANSI code page. Null, empty text, a failed allocation and a failed
// conversion all give an empty String.
String::String(const char* text) : narrowText(nullptr), wideText(nullptr), length(0) {
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    size_t bytes = std::strlen(text);
    char* narrow = AllocateNarrow(bytes + 1);
    if (narrow == nullptr) {
        return;
    }
    std::memcpy(narrow, text, bytes + 1);
    // The -1 makes the call count the terminator too: "Zel" has 3 bytes, needs 4 wide units and
    // ends with length 3.
    int units = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
    if (units == 0) {
        delete[] narrow;
        return;
    }
    wchar_t* wide = AllocateWide(static_cast<size_t>(units));
    if (wide == nullptr || MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, units) == 0) {
        delete[] narrow;
        // The wide buffer may be null here, which delete[] accepts.
        delete[] wide;
        return;
    }
    narrowText = narrow;
    wideText = wide;
    // Counts narrow bytes, so one double-byte character gives length 2 although its wide copy has
    // 1 unit.
    length = static_cast<int>(bytes);
}

String::String(const wchar_t* text) : narrowText(nullptr), wideText(nullptr), length(0) {
    if (text == nullptr || text[0] == L'\0') {
        return;
    }
    size_t units = std::wcslen(text);
    wchar_t* wide = AllocateWide(units + 1);
    if (wide == nullptr) {
        return;
    }
    std::memcpy(wide, text, (units + 1) * sizeof(wchar_t));
    // A character that the code page lacks is replaced in the narrow copy only; the wide copy
    // stays exact.
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes == 0) {
        delete[] wide;
        return;
    }
    char* narrow = AllocateNarrow(static_cast<size_t>(bytes));
    if (narrow == nullptr ||
        WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, bytes, nullptr, nullptr) == 0) {
        delete[] wide;
        delete[] narrow;
        return;
    }
    narrowText = narrow;
    wideText = wide;
    // Counts wide units here, unlike the narrow constructor.
    length = static_cast<int>(units);
}

String::~String() {
    Release();
}

String& String::operator=(const String& other) {
    // Assigning a String to itself keeps its text.
    if (&other == this) {
        return *this;
    }
    // The old buffers go first because CopyFrom overwrites the pointers without freeing them. If
    // its allocation fails, this String ends up empty and the old text is gone.
    Release();
    CopyFrom(other);
    return *this;
}

// Each buffer is sized from the text it copies, never from length, which in a double-byte code
// page describes only one of the two.
void String::CopyFrom(const String& other) {
    // Returns with the fields untouched, so callers must have cleared them already, as the copy
    // constructor and Release do.
    if (other.length == 0) {
        return;
    }
    size_t bytes = NarrowCount(other.narrowText);
    size_t units = WideCount(other.wideText);
    char* narrow = AllocateNarrow(bytes + 1);
    wchar_t* wide = AllocateWide(units + 1);
    if (narrow == nullptr || wide == nullptr) {
        delete[] narrow;
        delete[] wide;
        return;
    }
    std::memcpy(narrow, other.narrowText, bytes + 1);
    std::memcpy(wide, other.wideText, (units + 1) * sizeof(wchar_t));
    narrowText = narrow;
    wideText = wide;
    length = other.length;
}

void String::Release() {
    // A non-zero length means that both buffers exist. Clearing all three fields afterwards leaves
    // a valid empty String.
    if (length != 0) {
        delete[] narrowText;
        delete[] wideText;
    }
    narrowText = nullptr;
    wideText = nullptr;
    length = 0;
}

String String::operator+(const String& right) const {
    // Past this test the right side has both copies, so only the left side can still be null.
    if (right.length == 0) {
        return String(*this);
    }
    size_t leftBytes = NarrowCount(narrowText);
    size_t leftUnits = WideCount(wideText);
    size_t rightBytes = NarrowCount(right.narrowText);
    size_t rightUnits = WideCount(right.wideText);

    String joined;
    // One extra unit holds the terminator: "Zel" + "_1" needs 3 + 2 + 1 = 6.
    char* narrow = AllocateNarrow(leftBytes + rightBytes + 1);
    wchar_t* wide = AllocateWide(leftUnits + rightUnits + 1);
    if (narrow == nullptr || wide == nullptr) {
        delete[] narrow;
        delete[] wide;
        // On failure the result is empty, not the left text alone.
        return joined;
    }
    if (leftBytes != 0) {
        std::memcpy(narrow, narrowText, leftBytes);
    }
    // Copying one unit more than the right text brings its terminator along and closes the joined
    // text.
    std::memcpy(narrow + leftBytes, right.narrowText, rightBytes + 1);
    if (leftUnits != 0) {
        std::memcpy(wide, wideText, leftUnits * sizeof(wchar_t));
    }
    std::memcpy(wide + leftUnits, right.wideText, (rightUnits + 1) * sizeof(wchar_t));
    joined.narrowText = narrow;
    joined.wideText = wide;
    // The sum may mix bytes and wide units when the two sides came from different constructors.
    joined.length = length + right.length;
    return String(joined);
}

String String::operator+(const wchar_t* right) const {
    // A null or empty right side becomes an empty String, so the result is a copy of the left.
    return operator+(String(right));
}

String String::Slice(int start, int end) const {
    // Both positions are inclusive and end must lie above start: on "Button", Slice(1, 3) gives
    // "utt" and Slice(2, 2) gives an empty String.
    if (start < 0 || start > length - 1 || start >= end || end > length - 1) {
        return String();
    }
    // length may count narrow bytes beyond the wide text's end.
    if (static_cast<size_t>(end) >= WideCount(wideText)) {
        return String();
    }
    size_t units = static_cast<size_t>(end - start + 1);
    wchar_t* piece = AllocateWide(units + 1);
    if (piece == nullptr) {
        return String();
    }
    std::memcpy(piece, wideText + start, units * sizeof(wchar_t));
    piece[units] = L'\0';
    // The constructor makes its own copies and the matching narrow text, so the temporary piece
    // can be freed.
    String result(piece);
    delete[] piece;
    return result;
}

bool String::SameAs(const String& other) const {
    // Two empty Strings are equal, and an empty one differs from any text. The null test must come
    // first because wcscmp cannot take null.
    if (wideText == nullptr || other.wideText == nullptr) {
        return wideText == nullptr && other.wideText == nullptr;
    }
    return std::wcscmp(wideText, other.wideText) == 0;
}

bool String::FirstCharIs(char c) const {
    return narrowText != nullptr && narrowText[0] == c;
}

bool String::FirstCharIs(wchar_t c) const {
    return wideText != nullptr && wideText[0] == c;
}

// The last character of the copy that is read. It is the one at length - 1 wherever the two
// counts agree; in a double-byte code page length may run past the end of one copy.
bool String::LastCharIs(char c) const {
    size_t bytes = NarrowCount(narrowText);
    return bytes != 0 && narrowText[bytes - 1] == c;
}

bool String::LastCharIs(wchar_t c) const {
    size_t units = WideCount(wideText);
    return units != 0 && wideText[units - 1] == c;
}

bool String::IsQuoted() const {
    // The length test keeps a single quotation mark from counting as both the opening and the
    // closing one.
    return length > 1 && FirstCharIs(L'"') && LastCharIs(L'"');
}

wchar_t String::CharAt(int index) const {
    if (index < 0 || index > length - 1 || static_cast<size_t>(index) >= WideCount(wideText)) {
        // 0xFFFF is not a valid Unicode character, so it can mark a position outside the text:
        // index 2 of "ab" gives it.
        return static_cast<wchar_t>(0xFFFF);
    }
    return wideText[index];
}

int String::Length() const {
    return length;
}

bool String::Empty() const {
    return length == 0;
}

int String::ToInt() const {
    // The wide copy of an empty String is null and must not reach _wtoi. Text without a leading
    // number also gives 0, while "12px" gives 12.
    if (Empty()) {
        return 0;
    }
    return _wtoi(wideText);
}

// Null for an empty String. The buffer stays owned by this object, so the pointer ends with the
// next assignment or with the String itself.
const wchar_t* String::GetWideText() const {
    return wideText;
}

const char* String::GetNarrowText() const {
    return narrowText;
}
