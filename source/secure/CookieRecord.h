// Cookie records: chunks of type 2 holding a value type, a section text, a name text and the
// value (u32, text, or u32 length and bytes). Texts carry their zero byte.
#pragma once

#include "HAChunk.h"

namespace zyk {

class CCookieRecord : public CHAChunk {
public:
    enum { TYPE_UNDEF = 0, TYPE_INT = 1, TYPE_STRING = 2, TYPE_BINARY = 3 };

    // Texts are not copied; after parse they point into the chunk's bytes.
    explicit CCookieRecord(BYTE valueType = TYPE_UNDEF, const char* section = nullptr,
                           const char* name = nullptr);

    int write(bool flushNow) override;
    bool parse() override;
    CHAChunk* create() const override { return new CCookieRecord(); }
    DWORD size() const override;
    // The address of the value.
    BYTE* dataPtr() override;
    bool equals(const CHAChunk& other) const override;
    bool matches(const CHAChunk& other) const override { return equals(other); }
    bool differs(const CHAChunk& other) const override { return !equals(other); }
    void assign(const CHAChunk& other) override;

    BYTE valueType() const { return m_bValueType; }
    const char* section() const { return m_pszSection; }
    const char* name() const { return m_pszName; }
    // The value's bytes after parse and their count.
    const BYTE* valueBytes() const { return m_pValue; }
    DWORD valueLength() const { return m_dwValueLength; }

    static const char* typeName(BYTE valueType);

protected:
    // Bytes of the value in the stream, and their writing and checking.
    virtual DWORD valueSize() const { return 0; }
    virtual void writeValue(BYTE*) const {}
    virtual bool parseValue(const BYTE* value, DWORD length);

    BYTE m_bValueType;
    const char* m_pszSection;
    const char* m_pszName;
    const BYTE* m_pValue = nullptr;
    DWORD m_dwValueLength = 0;
};

class CIntCookie : public CCookieRecord {
public:
    CIntCookie(const char* section = nullptr, const char* name = nullptr, DWORD value = 0)
        : CCookieRecord(TYPE_INT, section, name), m_dwValue(value) {}
    CHAChunk* create() const override { return new CIntCookie(); }
    void assign(const CHAChunk& other) override;
    DWORD value() const { return m_dwValue; }

protected:
    DWORD valueSize() const override { return 4; }
    void writeValue(BYTE* p) const override { writeLE32(p, m_dwValue); }
    bool parseValue(const BYTE* value, DWORD length) override;

private:
    DWORD m_dwValue;
};

class CStringCookie : public CCookieRecord {
public:
    CStringCookie(const char* section = nullptr, const char* name = nullptr, const char* text = nullptr)
        : CCookieRecord(TYPE_STRING, section, name), m_pszText(text) {}
    CHAChunk* create() const override { return new CStringCookie(); }
    void assign(const CHAChunk& other) override;
    const char* text() const { return m_pszText != nullptr ? m_pszText : ""; }

protected:
    DWORD valueSize() const override;
    void writeValue(BYTE* p) const override;
    bool parseValue(const BYTE* value, DWORD length) override;

private:
    const char* m_pszText;
};

class CBinaryCookie : public CCookieRecord {
public:
    CBinaryCookie(const char* section = nullptr, const char* name = nullptr, const BYTE* bytes = nullptr,
                  DWORD length = 0)
        : CCookieRecord(TYPE_BINARY, section, name), m_pBytes(bytes),
          m_dwLength(bytes != nullptr ? length : 0) {}
    CHAChunk* create() const override { return new CBinaryCookie(); }
    void assign(const CHAChunk& other) override;
    const BYTE* bytes() const { return m_pBytes; }
    DWORD length() const { return m_dwLength; }

protected:
    DWORD valueSize() const override { return 4 + m_dwLength; }
    void writeValue(BYTE* p) const override;
    bool parseValue(const BYTE* value, DWORD length) override;

private:
    const BYTE* m_pBytes;
    DWORD m_dwLength;
};

} // namespace zyk
