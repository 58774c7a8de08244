/*
 * Holds the texts of a zone request in fixed fields that are zeroed before use and wiped on
 * destruction. The setters share copyField, which cuts a text to fit, and turn null away before it
 * gets there. A copied record carries the password as well and wipes its own when destroyed.
 */
#include "DepositConfig.h"

#include "Logger.h"
#include "SecureWipe.h"

#include <cstring>

namespace zyk {

namespace {

// The assertion line names this record's source by its own name, not the build path.
void logNull(const char* expression, int line) {
    // The line comes from the caller because __LINE__ used here would be the same for every
    // assertion.
    ZYK_LOG(LOG_ALERT, "zyk_assert --- [%s] (%s:%d)", expression, "DepositConfig", line);
}

// Zeroes the field of `size` bytes and copies at most size - 1 characters of the text.
void copyField(char* field, size_t size, const char* text) {
    // The wipe removes the tail of a longer earlier text and provides the final zero, which
    // strncpy does not write when it fills its limit: a 20-character password keeps 16 characters
    // in its 17 bytes. The text must not lie inside the field itself, or it would be wiped before
    // the copy.
    secureWipe(field, size);
    std::strncpy(field, text, size - 1);
}

} // namespace

CDepositConfig::CDepositConfig(const char* szType) : m_dwSize(0) {
    std::memset(m_szType, 0, sizeof m_szType);
    std::memset(m_szPassword, 0, sizeof m_szPassword);
    std::memset(m_szHint, 0, sizeof m_szHint);
    std::memset(m_szSecureLabel, 0, sizeof m_szSecureLabel);
    std::memset(m_szPublicLabel, 0, sizeof m_szPublicLabel);
    // Tested after the zeroing, so that even a null type leaves every field a valid empty text.
    if (szType == nullptr) {
        logNull("szType", __LINE__);
        return;
    }
    copyField(m_szType, sizeof m_szType, szType);
}

CDepositConfig::~CDepositConfig() {
    clear();
}

CDepositConfig::CDepositConfig(const CDepositConfig& other) = default;

CDepositConfig& CDepositConfig::operator=(const CDepositConfig& other) = default;

void CDepositConfig::clear() {
    secureWipe(m_szType, sizeof m_szType);
    secureWipe(m_szPassword, sizeof m_szPassword);
    secureWipe(m_szHint, sizeof m_szHint);
    secureWipe(m_szSecureLabel, sizeof m_szSecureLabel);
    secureWipe(m_szPublicLabel, sizeof m_szPublicLabel);
}

void CDepositConfig::setPassword(const char* szPassword) {
    if (szPassword == nullptr) {
        logNull("szPassword", __LINE__);
        return;
    }
    copyField(m_szPassword, sizeof m_szPassword, szPassword);
}

void CDepositConfig::setHint(const char* szHint) {
    if (szHint == nullptr) {
        logNull("szHint", __LINE__);
        return;
    }
    copyField(m_szHint, sizeof m_szHint, szHint);
}

void CDepositConfig::setSecureLabel(const char* szLabel) {
    if (szLabel == nullptr) {
        logNull("szLabel", __LINE__);
        return;
    }
    copyField(m_szSecureLabel, sizeof m_szSecureLabel, szLabel);
}

void CDepositConfig::setPublicLabel(const char* szLabel) {
    if (szLabel == nullptr) {
        logNull("szLabel", __LINE__);
        return;
    }
    copyField(m_szPublicLabel, sizeof m_szPublicLabel, szLabel);
}

} // namespace zyk
