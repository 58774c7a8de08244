// The record of the Privacy Zone a caller wants: kind, password, hint, size in bytes and the
// labels both zones get when formatted. Never sent or stored itself; the password does not
// outlive the record (the destructor clears it). Every text field ends in a zero byte.
#pragma once

#include "win32.h"

namespace zyk {

class CDepositConfig {
public:
    enum {
        TYPE_SIZE = 11,
        PASSWORD_SIZE = 17,
        HINT_SIZE = 33,
        LABEL_SIZE = 12,
    };

    // Size 0, every text zeroed, then at most 10 characters of the type. A null type logs
    // the assertion "szType" and leaves the type empty.
    explicit CDepositConfig(const char* szType);
    virtual ~CDepositConfig();
    CDepositConfig(const CDepositConfig& other);
    CDepositConfig& operator=(const CDepositConfig& other);

    // Zeroes the texts; the size stays.
    void clear();

    const char* getType() const { return m_szType; }
    const char* getPassword() const { return m_szPassword; }
    const char* getHint() const { return m_szHint; }
    const char* getSecureLabel() const { return m_szSecureLabel; }
    const char* getPublicLabel() const { return m_szPublicLabel; }
    DWORD getSize() const { return m_dwSize; }

    // Longer texts are cut at the field's capacity; a null text logs an assertion and keeps
    // the field as it was.
    void setPassword(const char* szPassword);
    void setHint(const char* szHint);
    void setSize(DWORD dwSize) { m_dwSize = dwSize; }
    void setSecureLabel(const char* szLabel);
    void setPublicLabel(const char* szLabel);

private:
    char m_szType[TYPE_SIZE];
    char m_szPassword[PASSWORD_SIZE];
    char m_szHint[HINT_SIZE];
    DWORD m_dwSize;
    char m_szSecureLabel[LABEL_SIZE];
    char m_szPublicLabel[LABEL_SIZE];
};

// The only kind of record the zone services accept.
class CRemovableDepositConfig : public CDepositConfig {
public:
    static constexpr const char* TYPE = "REMOVABLE";
    CRemovableDepositConfig() : CDepositConfig(TYPE) {}
};

} // namespace zyk
