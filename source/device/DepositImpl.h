// The feature object "Deposit API": the Privacy Zone: login and logout, creation and removal, sizes and hint.
#pragma once

#include "ZYKAPIBase.h"
#include "StatusCallback.h"
#include "ZYKStatus.h"
#include "win32.h"

#include <cstdint>

namespace zyk {

class CDepositConfig;
class CDeviceHandle;
class CFormatParams;

class CDepositImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Deposit API";
    enum { PASSWORD_BLOCK = 16 };

    CDepositImpl() : CZYKAPIBase(API_NAME) {}
    explicit CDepositImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CDepositImpl(const CDepositImpl& other) = default;
    ~CDepositImpl() override;

    CZYKAPIBase* clone() const override;

    // Privacy Zone operations. Sizes in bytes, computed in 64 bits; requests of 2^32 bytes or
    // more are refused (100), as the configuration record holds 32 bits. `handedOn` (when
    // given) tells whether a report to the status callback was made or is on its way.
    ZYKStatus isSupported25(bool& supported);
    ZYKStatus isSupported30(bool& supported);
    // At least 33 characters.
    ZYKStatus getHint(char* buffer);
    // At most 32 characters.
    ZYKStatus setHint(const char* hint);
    ZYKStatus getZoneSizes(uint64_t& publicBytes, uint64_t& secureBytes);
    ZYKStatus getMinSecureSize(uint64_t& bytes);
    ZYKStatus getMaxSecureSize(uint64_t& bytes);
    // Below generation 5 the rounding is the volume utilities' zone split, searched in
    // direction 0 (the zone grows while a geometry fit is searched); from generation 5 the
    // firmware's 0x0414. 0 gives 0.
    ZYKStatus roundSecureSize(uint64_t bytes, uint64_t& rounded);
    // New split and fresh file systems for both zones; size 0 removes the Privacy Zone. One
    // configuration per drive at a time (all processes): another one answers 101 at once, as
    // do login and logout of the drive while it runs. The asynchronous forms copy the record
    // and need a status callback (100 without one); the outcome then arrives only there.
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
    // Sends the record's split (0x0041) on the open handle: 100 for a non-zero size below one
    // allocation unit or an empty password with a size, 200 when the unit reads as 0 or a
    // command fails, 205 when no secure session opens.
    ZYKStatus configureDeposit(CDeviceHandle& handle, const CDepositConfig& config, CZYKImpl* device);
    // Formats the visible zone: the Privacy Zone with progress 0-49 (0-100 when mask bit 0 is
    // set), the Public Zone with 50-100 (nothing when mask bit 0 is set).
    ZYKStatus formatSafeArea(int mask, CDeviceHandle& handle, CFormatParams& params,
                             CProgressCallback* progress);
    ZYKStatus formatPublicArea(int mask, CDeviceHandle& handle, CFormatParams& params,
                               CProgressCallback* progress);
    // True while a configuration of the device runs in any process.
    static bool configurationRunning(const CZYKImpl& device);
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
    ZYKStatus configureLocked(const CDepositConfig& config, CProgressCallback* progress,
                              CStatusCallback* status, bool lockVolumes);
    ZYKStatus runConfigure(const CDepositConfig& config, CProgressCallback* progress, CStatusCallback& status,
                           bool lockVolumes);
    ZYKStatus startConfigure(const CDepositConfig& config, CProgressCallback* progress,
                             CStatusCallback* status, bool lockVolumes, bool* handedOn);
};

} // namespace zyk
