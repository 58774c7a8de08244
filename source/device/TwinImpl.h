// The feature object "Twin API": twin pairing and the password attempt counters.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"
#include "StatusCallback.h"
#include "ZYKStatus.h"

#include <cstdint>

namespace zyk {

class CTwinImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Twin API";

    CTwinImpl() : CZYKAPIBase(API_NAME) {}
    explicit CTwinImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CTwinImpl(const CTwinImpl& other) = default;
    ~CTwinImpl() override;

    CZYKAPIBase* clone() const override;

    // Twin pairing. The password block is 16 bytes, zero-padded; the computer identity 14
    // bytes; twin data 64 bytes. `handedOn` (when given) tells whether a report to the status
    // callback was made or is on its way.
    // FIXME: declared for the public facades; not built yet, each answers 501 (Command is not
    // supported) and reports nothing.
    ZYKStatus getTwinData(const unsigned char* passwordBlock, const unsigned char* pcId,
                          unsigned char* twinData);
    ZYKStatus registerTwin(const unsigned char* pcId, const unsigned char* twinData);
    ZYKStatus unregisterTwin();
    ZYKStatus getPasswordAttempts(uint32_t& maximum, uint32_t& used);
    ZYKStatus getTwinState(uint32_t& state);
    ZYKStatus reconnectOrNotify(CStatusCallback* callback, bool* handedOn = nullptr);
    ZYKStatus reopenDevice(CStatusCallback* callback, bool* handedOn = nullptr);
    ZYKStatus configureSecure(bool secure, bool format, CStatusCallback* callback, bool* handedOn = nullptr);
    ZYKStatus configureSecureAsync(bool secure, bool format, CStatusCallback* callback,
                                   bool* handedOn = nullptr);
};

} // namespace zyk
