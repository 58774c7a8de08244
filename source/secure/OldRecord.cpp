/*
 * Decodes a page of hint records: a count byte, then records with a header, three plain texts and
 * an enciphered value. CHintRecordPage builds one cipher from the serial and walks the page,
 * moving on by the advance that CHintRecord::read reports. CRecordCipher keeps a fixed record key
 * and a working key; mixPassword alters the working key for private records and reset restores it,
 * so their order around decipher matters.
 */
#include "OldRecord.h"

#include "HAPage.h"
#include "Rijndeal.h"
#include "SecureWipe.h"

#include <cstring>

namespace zyk {

// A serial over 16 bytes is cut and a shorter one is padded with zeros. The 17th byte stays zero,
// so the first key byte is the serial's first byte.
CRecordCipher::CRecordCipher(const std::string& serial) {
    BYTE s[17] = {};
    std::memcpy(s, serial.data(), std::min<size_t>(serial.size(), 16));
    for (int i = 0; i < 16; ++i)
        m_recordKey[i] = BYTE(s[i] ^ s[16 - i]);
    std::memcpy(m_workingKey, m_recordKey, 16);
}

CRecordCipher::~CRecordCipher() {
    secureWipe(m_recordKey, sizeof m_recordKey);
    secureWipe(m_workingKey, sizeof m_workingKey);
}

bool CRecordCipher::encipher(const BYTE* source, BYTE* destination, DWORD length) {
    if (length % 16 != 0)
        return false;
    // The key is set on every call, so a mixPassword or reset between two calls takes effect.
    CRijndeal aes;
    aes.setKey(m_workingKey);
    bool ok = length == 0 || aes.encrypt(source, destination, length);
    aes.release();
    return ok;
}

bool CRecordCipher::decipher(const BYTE* source, BYTE* destination, DWORD length) {
    if (length % 16 != 0)
        return false;
    CRijndeal aes;
    aes.setKey(m_workingKey);
    bool ok = length == 0 || aes.decrypt(source, destination, length);
    aes.release();
    return ok;
}

void CRecordCipher::reset() {
    std::memcpy(m_workingKey, m_recordKey, 16);
}

// Starts from the record key, not the working key, so repeated calls do not pile up. A null text
// leaves the working key equal to the record key.
void CRecordCipher::mixPassword(const char* text) {
    BYTE padded[32] = {};
    if (text != nullptr)
        std::memcpy(padded, text, strnlen(text, 31));
    for (int i = 0; i < 16; ++i)
        m_workingKey[i] = BYTE(m_recordKey[i] ^ padded[i]);
    secureWipe(padded, sizeof padded);
}

namespace {

// A text of at most capacity - 1 characters with its zero byte inside [p, end).
bool takeText(const BYTE*& p, const BYTE* end, size_t capacity, std::string& out) {
    if (p >= end)
        return false;
    // The capacity counts the zero byte. On failure neither p nor out changes.
    size_t limit = std::min<size_t>(size_t(end - p), capacity);
    const void* zero = std::memchr(p, 0, limit);
    if (zero == nullptr)
        return false;
    out.assign(reinterpret_cast<const char*>(p), size_t(static_cast<const BYTE*>(zero) - p));
    p = static_cast<const BYTE*>(zero) + 1;
    return true;
}

// Adds at least one byte of padding: 15 gives 16, but 16 gives 32.
DWORD roundPast16(DWORD n) {
    return (n / 16 + 1) * 16;
}

} // namespace

// Needs m_dwPasswordLength, which read sets first. Plain, with one-letter texts, an empty fourth
// and the value "hello": 6 + roundPast16(1 + 7) = 22 bytes after the header.
DWORD CHintRecord::workedOutLength() const {
    DWORD texts = DWORD(m_section.size() + m_type.size() + m_name.size() + 3);
    DWORD tail = DWORD(m_fourth.size() + 1 + m_value.size() + 1);
    // Private: the password padded with 1 to 16 zero bytes, then the rest padded alike;
    // plain: one zero byte for the password, the rest, and 1 to 16 zero bytes.
    DWORD value = isPrivate() ? roundPast16(m_dwPasswordLength) + roundPast16(tail) : roundPast16(1 + tail);
    return HEADER_SIZE + texts + value;
}

bool CHintRecord::read(const BYTE* bytes, DWORD available, CRecordCipher& cipher, DWORD& advance) {
    advance = 0;
    if (available < HEADER_SIZE)
        return false;
    m_wStoredLength = readLE16(bytes);
    m_bKind = bytes[2];
    m_bFlag = bytes[3];
    // A length that does not fit the page leaves nothing behind it to read.
    if (m_wStoredLength < HEADER_SIZE || m_wStoredLength > available)
        return false;
    // Set before the contents are checked, so a record that fails later can still be stepped over;
    // an advance of 0 ends the page.
    advance = m_wStoredLength;
    if (m_bKind == 0 || m_bKind > 4)
        return false;
    const BYTE* end = bytes + m_wStoredLength;
    const BYTE* p = bytes + HEADER_SIZE;
    if (!takeText(p, end, TEXT_CAPACITY, m_section) || !takeText(p, end, TEXT_CAPACITY, m_type) ||
        !takeText(p, end, TEXT_CAPACITY, m_name))
        return false;
    DWORD valueLength = DWORD(end - p);
    if (valueLength == 0 || valueLength % 16 != 0)
        return false;
    std::vector<BYTE> plain(valueLength);
    cipher.reset();
    if (!cipher.decipher(p, plain.data(), valueLength))
        return false;
    const BYTE* v = plain.data();
    const BYTE* vend = v + valueLength;
    std::string password;
    bool ok = takeText(v, vend, PASSWORD_CAPACITY, password);
    m_dwPasswordLength = DWORD(password.size());
    if (ok && isPrivate()) {
        // The password is readable under the record key alone. In a private record the rest starts
        // at the next padded boundary and is deciphered a second time, in place, under the key
        // mixed with that password.
        DWORD padded = roundPast16(m_dwPasswordLength);
        if (padded > valueLength) {
            ok = false;
        } else {
            cipher.mixPassword(password.c_str());
            ok = cipher.decipher(plain.data() + padded, plain.data() + padded, valueLength - padded);
            cipher.reset();
            v = plain.data() + padded;
        }
    }
    ok = ok && takeText(v, vend, TEXT_CAPACITY, m_fourth) && takeText(v, vend, VALUE_CAPACITY, m_value);
    // Comes before the failure return so that both outcomes erase the plain text.
    secureWipe(plain.data(), plain.size());
    secureWipe(password.data(), password.size());
    if (!ok)
        return false;
    // The length worked out from the texts takes precedence over the stored one as long as it fits
    // the page.
    DWORD worked = workedOutLength();
    if (worked <= available)
        advance = worked;
    return true;
}

CHintRecordPage::CHintRecordPage(WORD page, const BYTE* dataArea, const std::string& serial) : m_wPage(page) {
    CRecordCipher cipher(serial);
    DWORD count = dataArea[0];
    DWORD offset = 1;
    // The count is an upper limit. Since advance never exceeds the space passed to read, the
    // subtraction below cannot wrap.
    for (DWORD i = 0; i < count && offset < CHAPage::DATA_AREA_SIZE; ++i) {
        CHintRecord record;
        DWORD advance = 0;
        bool read = record.read(dataArea + offset, CHAPage::DATA_AREA_SIZE - offset, cipher, advance);
        if (read)
            m_records.push_back(record);
        // Without this stop the loop would read the same offset again.
        if (advance == 0)
            break;
        offset += advance;
    }
}

} // namespace zyk
