// Records of the old hidden-area layout (version 1), read by the conversion. Each old data
// page holds a record count and records of: u16 length, kind (1..4), flag (2 private, 1
// plain), the section, type and name texts, and an enciphered value part.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

namespace zyk {

// AES-128 ECB under the record key (made from the serial number) or the password-mixed key.
class CRecordCipher {
public:
    explicit CRecordCipher(const std::string& serial);
    virtual ~CRecordCipher();
    // False (nothing done) for a length that is not a multiple of 16.
    virtual bool encipher(const BYTE* source, BYTE* destination, DWORD length);
    virtual bool decipher(const BYTE* source, BYTE* destination, DWORD length);
    virtual void reset();
    virtual void mixPassword(const char* text);

    const BYTE* recordKey() const { return m_recordKey; }

private:
    BYTE m_recordKey[16];
    BYTE m_workingKey[16];
};

class CHintRecord {
public:
    enum { HEADER_SIZE = 4 };
    enum { TEXT_CAPACITY = 32, VALUE_CAPACITY = 128, PASSWORD_CAPACITY = 51 };

    // Reads a record at `bytes` with `available` bytes up to the end of the data area:
    // true when it was read; `advance` is how far the next record lies (0 when the page
    // cannot be read further).
    bool read(const BYTE* bytes, DWORD available, CRecordCipher& cipher, DWORD& advance);

    BYTE kind() const { return m_bKind; }
    BYTE flag() const { return m_bFlag; }
    bool isPrivate() const { return m_bFlag == 2; }
    const std::string& section() const { return m_section; }
    const std::string& type() const { return m_type; }
    const std::string& name() const { return m_name; }
    const std::string& fourth() const { return m_fourth; }
    const std::string& value() const { return m_value; }
    // The record length its texts give, header included.
    DWORD workedOutLength() const;

private:
    BYTE m_bKind = 0;
    BYTE m_bFlag = 0;
    WORD m_wStoredLength = 0;
    DWORD m_dwPasswordLength = 0;
    std::string m_section, m_type, m_name, m_fourth, m_value;
};

// One old page: its records in order.
class CHintRecordPage {
public:
    CHintRecordPage() = default;
    // Reads every record of an old data area (508 bytes).
    CHintRecordPage(WORD page, const BYTE* dataArea, const std::string& serial);
    WORD pageNumber() const { return m_wPage; }
    DWORD recordCount() const { return DWORD(m_records.size()); }
    const std::vector<CHintRecord>& records() const { return m_records; }

private:
    WORD m_wPage = 0;
    std::vector<CHintRecord> m_records;
};

} // namespace zyk
