// The public facade of twin pairing ("Twin API"). The facade's own checks come first (a bad
// password of getTwinData: 100), then the feature test (501), then the null callback of the
// two asynchronous forms (100); otherwise the feature object's result unchanged.
#pragma once

#include "StatusCallback.h"
#include "ZYK.h"
#include "ZYKStatus.h"

#include <cstdint>

namespace zyk {

class CTwinImpl;

class CTwin {
public:
    CTwin() : m_pTwin(nullptr) {}
    explicit CTwin(const CZYK& device);
    CTwin(const CTwin& other) = default;
    CTwin& operator=(const CTwin& other) = default;
    ~CTwin() = default;

    // A null or empty password or one over 16 characters gives 100. The computer identity is
    // 14 bytes, the twin data 64.
    ZYKStatus getTwinData(const char* password, const unsigned char* pcId, unsigned char* twinData) const;
    ZYKStatus registerTwin(const unsigned char* pcId, const unsigned char* twinData) const;
    ZYKStatus unregisterTwin() const;
    ZYKStatus getPasswordAttempts(uint32_t& maximum, uint32_t& used) const;
    // Synchronous forms: without init flag 0x400 on this thread, with it asynchronously while
    // this thread dispatches its messages until the report.
    ZYKStatus reconnectOrNotify() const;
    ZYKStatus reopenDevice() const;
    ZYKStatus configureSecure(bool secure, bool format) const;
    // The outcome comes through the callback. `handedOn` (when given) tells whether it will.
    ZYKStatus reconnectOrNotifyAsync(CStatusCallback* callback, bool* handedOn = nullptr) const;
    ZYKStatus reopenDeviceAsync(CStatusCallback* callback, bool* handedOn = nullptr) const;
    ZYKStatus configureSecureAsync(bool secure, bool format, CStatusCallback* callback,
                                   bool* handedOn = nullptr) const;

private:
    CTwinImpl* m_pTwin;
};

} // namespace zyk
