// The feature object "Twin API": twin pairing and the password attempt counters.
// The twinned flag records that this object registered twin data and has not unregistered
// them since; it is not read from the drive, so a new object starts not twinned.
#pragma once

#include "ZYKAPIBase.h"
#include "StatusCallback.h"
#include "ZYKStatus.h"

#include <cstdint>

namespace zyk {

class CTwinImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Twin API";

    static constexpr int PC_ID = 14;
    static constexpr int SPREAD_ID = 16;
    static constexpr int TWIN_DATA = 64;

    CTwinImpl() : CZYKAPIBase(API_NAME) {}
    explicit CTwinImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    // A copy is not twinned.
    CTwinImpl(const CTwinImpl& other) : CZYKAPIBase(other) {}
    ~CTwinImpl() override;

    CZYKAPIBase* clone() const override;

    // Twin pairing. The password block is 16 bytes, zero-padded; the computer identity 14
    // bytes; twin data 64 bytes. `handedOn` (when given) tells whether a report to the status
    // callback was made or is on its way.
    // getTwinData, registerTwin, unregisterTwin and getTwinState run in a secure session
    // (0x0352) with enciphered data where the drive wants it.
    ZYKStatus getTwinData(const unsigned char* passwordBlock, const unsigned char* pcId,
                          unsigned char* twinData);
    ZYKStatus registerTwin(const unsigned char* pcId, const unsigned char* twinData);
    ZYKStatus unregisterTwin();
    ZYKStatus getPasswordAttempts(uint32_t& maximum, uint32_t& used);
    ZYKStatus getTwinState(uint32_t& state);
    ZYKStatus reconnectOrNotify(CStatusCallback* callback, bool* handedOn = nullptr);
    // Makes the drive reappear as a removable disk: 0, or 200 when that cannot be started
    // (nothing is reported then).
    ZYKStatus reopenDevice(CStatusCallback* callback, bool* handedOn = nullptr);
    // Switches the configuration mode to 1 (secure) or 2 (plain; the Privacy Zone goes) and
    // reconnects the drive once; 1 when it is in that mode already. With `format` and no
    // callback a plain switch formats the removable disk; with a callback `format` is 203.
    // 302 write-protected, 200 a failed command or reconnection. Every outcome is reported
    // exactly once to the callback; the reconnection itself reports to no one.
    ZYKStatus configureSecure(bool secure, bool format, CStatusCallback* callback, bool* handedOn = nullptr);
    // configureSecure on a new thread; 100 without a callback.
    ZYKStatus configureSecureAsync(bool secure, bool format, CStatusCallback* callback,
                                   bool* handedOn = nullptr);
    // The common sending step of registerTwin and unregisterTwin: 0x0304 with the first 14
    // bytes of the spread identity and the twin data, or all zeros when neither is given.
    ZYKStatus sendTwin(const unsigned char* spreadId, const unsigned char* twinData);

    // 14 identity bytes as 16 bytes of 7 bits each (bits 7..1; bit 0 is 0); 0, or 100 for a
    // null argument.
    static ZYKStatus spreadPCId(const unsigned char* pcId, unsigned char* spread);

    bool isTwinned() const { return m_bTwinned; }

private:
    // One 0x0040: whether the drive still shows the Privacy Zone.
    bool zoneStillVisible();

    bool m_bTwinned = false;
};

} // namespace zyk
