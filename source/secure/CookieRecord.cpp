/*
 * Turns cookie records into chunk bytes and reads them back. The base class handles the header,
 * the type byte and the two texts, then leaves the value to writeValue or parseValue, which the
 * int, string and binary classes override. size() must count exactly what write() puts out,
 * because it is the bound checked before writing. Parsed texts and binary values are pointers into
 * the span's bytes, so they are good only as long as those bytes are.
 */
#include "CookieRecord.h"

#include "ZYKStatus.h"

#include <cstring>

namespace zyk {

namespace {

// Counts the zero byte: "ab" takes 3, while null and "" take 1 each. putText must write just as
// many, or size() would no longer bound the write.
DWORD textBytes(const char* text) {
    return text != nullptr ? DWORD(std::strlen(text)) + 1 : 1;
}

void putText(BYTE*& p, const char* text) {
    DWORD n = textBytes(text);
    if (text != nullptr)
        std::memcpy(p, text, n);
    else
        *p = 0;
    p += n;
}

// A zero-terminated text inside [p, end); null when it has no terminator there.
const char* takeText(const BYTE*& p, const BYTE* end) {
    // p moves only on success, to the byte behind the zero, so consecutive calls walk through
    // consecutive texts.
    if (p >= end)
        return nullptr;
    const void* zero = std::memchr(p, 0, size_t(end - p));
    if (zero == nullptr)
        return nullptr;
    const char* text = reinterpret_cast<const char*>(p);
    p = static_cast<const BYTE*>(zero) + 1;
    return text;
}

// Null equals "" here because both are stored as a single zero byte, and a parsed record cannot
// tell them apart.
bool sameText(const char* a, const char* b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

} // namespace

CCookieRecord::CCookieRecord(BYTE valueType, const char* section, const char* name)
    : m_bValueType(valueType), m_pszSection(section), m_pszName(name) {
    set_type(HA_CHUNKID_COOKIE);
}

const char* CCookieRecord::typeName(BYTE valueType) {
    static const char* const names[] = {"undef", "int", "string", "binary"};
    return valueType < 4 ? names[valueType] : "undef";
}

DWORD CCookieRecord::size() const {
    return HEADER_SIZE + 1 + textBytes(m_pszSection) + textBytes(m_pszName) + valueSize();
}

int CCookieRecord::write(bool flushNow) {
    set_type(HA_CHUNKID_COOKIE);
    if (get_size() < size())
        return ZYK_INTERNAL_ERROR;
    // The record fills its chunk (a split gives it exactly its size): pages it covers whole
    // need not be read first.
    BYTE* bytes = writeHeaderInto(get_size() == size());
    if (bytes == nullptr)
        return ZYK_COMM_FAILURE;
    BYTE* p = bytes + HEADER_SIZE;
    *p++ = m_bValueType;
    putText(p, m_pszSection);
    putText(p, m_pszName);
    writeValue(p);
    // Without flushNow, 0 means only that the record was built in the span; writeBack has not been
    // called.
    return flushNow ? m_span.writeBack() : 0;
}

// Type, section and name are set only after all three have been checked, so a failure up to that
// point keeps the old ones. A value that fails afterwards leaves the new ones in place, so the
// record should not be used after false.
bool CCookieRecord::parse() {
    if (get_size() < HEADER_SIZE + 1)
        return false;
    m_span.setSize(get_size());
    const BYTE* bytes = m_span.read();
    if (bytes == nullptr)
        return false;
    const BYTE* end = bytes + get_size();
    const BYTE* p = bytes + HEADER_SIZE;
    BYTE type = *p++;
    if (type > TYPE_BINARY)
        return false;
    const char* section = takeText(p, end);
    const char* name = section != nullptr ? takeText(p, end) : nullptr;
    if (name == nullptr)
        return false;
    m_bValueType = type;
    m_pszSection = section;
    m_pszName = name;
    m_pValue = p;
    // Counts up to the chunk's end, so in a chunk larger than its record this includes the bytes
    // behind the value.
    m_dwValueLength = DWORD(end - p);
    return parseValue(p, m_dwValueLength);
}

bool CCookieRecord::parseValue(const BYTE* value, DWORD length) {
    // A search key's class parses any value type; the value must then fit as well.
    switch (m_bValueType) {
    case TYPE_INT:
        return length >= 4;
    case TYPE_STRING:
        return std::memchr(value, 0, length) != nullptr;
    case TYPE_BINARY:
        // The test for 4 bytes comes first because length - 4 would otherwise wrap to a huge
        // number. With length 10, a stored count of up to 6 passes.
        return length >= 4 && readLE32(value) <= length - 4;
    default:
        return true;
    }
}

BYTE* CCookieRecord::dataPtr() {
    return m_pValue != nullptr ? const_cast<BYTE*>(m_pValue) : nullptr;
}

// The argument is the search key, and only its nulls are wildcards: if either type is undefined, a
// null section matches every cookie and a null name matches on the section alone. An undefined key
// ("net", null) thus matches ("net", "port"), but not with the two swapped. Values are not
// compared.
bool CCookieRecord::equals(const CHAChunk& other) const {
    auto* key = dynamic_cast<const CCookieRecord*>(&other);
    if (key == nullptr || get_type() != other.get_type())
        return false;
    if (m_bValueType == TYPE_UNDEF || key->m_bValueType == TYPE_UNDEF) {
        if (key->m_pszSection == nullptr)
            return true;
        if (key->m_pszName == nullptr)
            return sameText(m_pszSection, key->m_pszSection);
        return sameText(m_pszSection, key->m_pszSection) && sameText(m_pszName, key->m_pszName);
    }
    return sameText(m_pszSection, key->m_pszSection) && sameText(m_pszName, key->m_pszName) &&
           m_bValueType == key->m_bValueType;
}

// Copies the text pointers, not the texts, and leaves m_pValue and m_dwValueLength as they were.
void CCookieRecord::assign(const CHAChunk& other) {
    CHAChunk::assign(other);
    if (auto* o = dynamic_cast<const CCookieRecord*>(&other)) {
        m_bValueType = o->m_bValueType;
        m_pszSection = o->m_pszSection;
        m_pszName = o->m_pszName;
    }
}

void CIntCookie::assign(const CHAChunk& other) {
    CCookieRecord::assign(other);
    if (auto* o = dynamic_cast<const CIntCookie*>(&other))
        m_dwValue = o->m_dwValue;
}

bool CIntCookie::parseValue(const BYTE* value, DWORD length) {
    // A record of another type can parse successfully and leave m_dwValue unchanged, so
    // valueType() has to be checked before value() is used.
    if (m_bValueType != TYPE_INT)
        return CCookieRecord::parseValue(value, length);
    if (length < 4)
        return false;
    m_dwValue = readLE32(value);
    return true;
}

void CStringCookie::assign(const CHAChunk& other) {
    CCookieRecord::assign(other);
    if (auto* o = dynamic_cast<const CStringCookie*>(&other))
        m_pszText = o->m_pszText;
}

DWORD CStringCookie::valueSize() const {
    return textBytes(m_pszText);
}

void CStringCookie::writeValue(BYTE* p) const {
    putText(p, m_pszText);
}

bool CStringCookie::parseValue(const BYTE* value, DWORD length) {
    if (m_bValueType != TYPE_STRING)
        return CCookieRecord::parseValue(value, length);
    const BYTE* p = value;
    const char* text = takeText(p, value + length);
    if (text == nullptr)
        return false;
    m_pszText = text;
    return true;
}

void CBinaryCookie::assign(const CHAChunk& other) {
    CCookieRecord::assign(other);
    if (auto* o = dynamic_cast<const CBinaryCookie*>(&other)) {
        m_pBytes = o->m_pBytes;
        m_dwLength = o->m_dwLength;
    }
}

void CBinaryCookie::writeValue(BYTE* p) const {
    writeLE32(p, m_dwLength);
    // A record made from null bytes has length 0, so memcpy is not reached with a null source.
    if (m_dwLength > 0)
        std::memcpy(p + 4, m_pBytes, m_dwLength);
}

bool CBinaryCookie::parseValue(const BYTE* value, DWORD length) {
    if (m_bValueType != TYPE_BINARY)
        return CCookieRecord::parseValue(value, length);
    if (length < 4 || readLE32(value) > length - 4)
        return false;
    m_dwLength = readLE32(value);
    m_pBytes = value + 4;
    return true;
}

} // namespace zyk
