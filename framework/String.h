#pragma once

#include "Object.h"

// The framework's text value: the same text held twice, narrow in the ANSI code page and wide in
// UTF-16, with one length. Copies are deep; Windows always receives the wide copy.
//
// length counts the text the String was made from (bytes of narrow text, 16-bit units of wide
// text). In a double-byte code page the other copy may be longer or shorter, so every operation
// also bounds its reads by the copy that it reads: CharAt and Slice treat positions past the
// wide text as outside it, and LastCharIs reads the last character of its own copy.
class String : public Object {
public:
    String();
    String(const String& other);
    // A null or zero-length text gives the empty String; so does a failed conversion.
    String(const char* text);
    String(const wchar_t* text);
    ~String() override;

    String& operator=(const String& other);

    virtual String operator+(const String& right) const;
    // Characters start to end, both included, when 0 <= start < end <= Length() - 1; any other
    // pair gives the empty String. So start == end gives the empty String rather than one
    // character, and an end past the last character gives the empty String rather than a shorter
    // slice.
    virtual String Slice(int start, int end) const;
    // Unit-by-unit, case-sensitive comparison of the wide texts. An empty String is the same as
    // another empty String only.
    virtual bool SameAs(const String& other) const;
    // An empty String has no first or last character: these are then false.
    virtual bool FirstCharIs(char c) const;
    virtual bool FirstCharIs(wchar_t c) const;
    virtual bool LastCharIs(char c) const;
    virtual bool LastCharIs(wchar_t c) const;
    virtual bool IsQuoted() const;
    // 0xFFFF for an index outside the text.
    virtual wchar_t CharAt(int index) const;
    virtual int Length() const;
    virtual bool Empty() const;
    // The wide text read as _wtoi reads it; 0 when empty.
    virtual int ToInt() const;

    String operator+(const wchar_t* right) const;
    const wchar_t* GetWideText() const;
    const char* GetNarrowText() const;

private:
    char* narrowText;
    wchar_t* wideText;
    int length;

    void CopyFrom(const String& other);
    void Release();
};
