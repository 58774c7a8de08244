// The feature object "Deposit API": the Privacy Zone: login and logout, creation and removal, sizes, hint and
// password.
// FIXME: creation, removal, sizes, hint and password change are not built yet.
#pragma once

#include "ZYKAPIBase.h"
#include "StatusCallback.h"
#include "ZYKStatus.h"
#include "win32.h"

#include <cstdint>

namespace zyk {

class CDepositConfig;
class CDeviceHandle;

class CDepositImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Deposit API";
    enum { PASSWORD_BLOCK = 16 };

    CDepositImpl() : CZYKAPIBase(API_NAME) {}
    explicit CDepositImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CDepositImpl(const CDepositImpl& other) = default;
    ~CDepositImpl() override;

    CZYKAPIBase* clone() const override;

    // Privacy Zone operations. Sizes in bytes. The password block is 16 bytes, zero-padded.
    // `handedOn` (when given) tells whether a report to the status callback was made or is on
    // its way.
    // FIXME: declared for the public facades; not built yet, each answers 501 (Command is not
    // supported) and reports nothing.
    ZYKStatus isSupported25(bool& supported);
    ZYKStatus isSupported30(bool& supported);
    // At least 33 characters.
    ZYKStatus getHint(char* buffer);
    // At most 32 characters.
    ZYKStatus setHint(const char* hint);
    ZYKStatus getZoneSizes(uint64_t& publicBytes, uint64_t& secureBytes);
    ZYKStatus getMinSecureSize(uint64_t& bytes);
    ZYKStatus getMaxSecureSize(uint64_t& bytes);
    ZYKStatus roundSecureSize(uint64_t bytes, uint64_t& rounded);
    ZYKStatus configure(const CDepositConfig& config, CProgressCallback* progress, CStatusCallback* status,
                        bool lockVolumes, bool* handedOn = nullptr);
    ZYKStatus configureAsync(const CDepositConfig& config, CProgressCallback* progress,
                             CStatusCallback* status, bool lockVolumes, bool* handedOn = nullptr);
    ZYKStatus remove(CProgressCallback* progress, CStatusCallback* status, bool lockVolumes,
                     bool* handedOn = nullptr);
    ZYKStatus removeAsync(CProgressCallback* progress, CStatusCallback* status, bool lockVolumes,
                          bool* handedOn = nullptr);
    // The 16-byte block of a password: its characters, then zeros. 100 for a null or empty
    // password or one of more than 16 characters (the block is then zeroed).
    static ZYKStatus makePasswordBlock(const char* password, BYTE* block16);

    // Sends 0x0042 with the block (zeros when null) by the secure command path on the open
    // handle; the session is made for `device`, or for this object's device when null.
    ZYKStatus switchSides(CDeviceHandle& handle, const BYTE* block16, CZYKImpl* device);
    // Zone present / logged in, from 0x0040 on a handle of their own: 0 or 200.
    ZYKStatus hasPrivacyZone(bool& present);
    ZYKStatus isLoggedIn(bool& loggedIn);
    // Login with a password block: 0 (also when already logged in), 100 for a missing or
    // all-zero block (that block would mean the Public Zone), 101 without a zone, 200, 202
    // when the volumes cannot be locked, 205 when no secure session opens.
    ZYKStatus enterSafePartition(const BYTE* block16, bool lockVolumes);
    // Logout: 0 (also when logged out already), 101, 200, 202, 205.
    ZYKStatus exitSafePartition(bool lockVolumes);

private:
    ZYKStatus zoneStatus(DWORD word, bool& set);
    ZYKStatus switchTo(const BYTE* block16, bool login, bool lockVolumes);
};

} // namespace zyk
