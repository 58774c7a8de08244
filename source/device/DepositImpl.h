// The feature object "Deposit API": the Privacy Zone: login and logout, creation and removal, sizes, hint and
// password.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"
#include "StatusCallback.h"
#include "ZYKStatus.h"

#include <cstdint>

namespace zyk {

class CDepositConfig;

class CDepositImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Deposit API";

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
    ZYKStatus isLoggedIn(bool& loggedIn);
    ZYKStatus hasPrivacyZone(bool& present);
    ZYKStatus configure(const CDepositConfig& config, CProgressCallback* progress, CStatusCallback* status,
                        bool lockVolumes, bool* handedOn = nullptr);
    ZYKStatus configureAsync(const CDepositConfig& config, CProgressCallback* progress,
                             CStatusCallback* status, bool lockVolumes, bool* handedOn = nullptr);
    ZYKStatus remove(CProgressCallback* progress, CStatusCallback* status, bool lockVolumes,
                     bool* handedOn = nullptr);
    ZYKStatus removeAsync(CProgressCallback* progress, CStatusCallback* status, bool lockVolumes,
                          bool* handedOn = nullptr);
    ZYKStatus enterSafePartition(const unsigned char* passwordBlock, bool lockVolumes);
    ZYKStatus exitSafePartition(bool lockVolumes);
};

} // namespace zyk
