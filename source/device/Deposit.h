// The public facade of the Privacy Zone: a value holding the device's "Deposit API",
// "Deposit Extension API" and "Twin API" objects (each may be missing). Every operation
// answers 501 when the object it needs is missing, after the facade's own argument checks
// (100), and otherwise returns the feature object's result unchanged. A facade built from a
// detached handle has no features. Build one for each use: the pointers go stale when the
// device's feature objects are rebuilt or the toolkit stops.
#pragma once

#include "StatusCallback.h"
#include "ZYK.h"
#include "ZYKStatus.h"

#include <cstdint>

namespace zyk {

class CDepositConfig;
class CDepositImpl;
class CDepositExtensionImpl;
class CTwinImpl;

class CDeposit {
public:
    CDeposit() : m_pDeposit(nullptr), m_pExtension(nullptr), m_pTwin(nullptr) {}
    explicit CDeposit(const CZYK& device);
    CDeposit(const CDeposit& other) = default;
    CDeposit& operator=(const CDeposit& other) = default;
    ~CDeposit() = default;

    ZYKStatus isSupported25(bool& supported) const;
    ZYKStatus isSupported30(bool& supported) const;
    // A buffer of at least 33 characters.
    ZYKStatus getHint(char* buffer) const;
    // At most 32 characters.
    ZYKStatus setHint(const char* hint) const;
    ZYKStatus getZoneSizes(uint64_t& publicBytes, uint64_t& secureBytes) const;
    ZYKStatus getMinSecureSize(uint64_t& bytes) const;
    ZYKStatus getMaxSecureSize(uint64_t& bytes) const;
    ZYKStatus isLoggedIn(bool& loggedIn) const;
    ZYKStatus hasPrivacyZone(bool& present) const;
    ZYKStatus roundSecureSize(uint64_t bytes, uint64_t& rounded) const;
    // Synchronous: without init flag 0x400 on this thread, with it asynchronously while this
    // thread dispatches its messages until the report (the record must stay alive until
    // then).
    ZYKStatus configure(const CDepositConfig& config, CProgressCallback* progress, bool lockVolumes) const;
    // The outcome comes through the callback. `handedOn` (when given) tells whether it will.
    ZYKStatus configureAsync(const CDepositConfig& config, CProgressCallback* progress,
                             CStatusCallback* callback, bool lockVolumes, bool* handedOn = nullptr) const;
    ZYKStatus remove(CProgressCallback* progress, bool lockVolumes) const;
    ZYKStatus removeAsync(CProgressCallback* progress, CStatusCallback* callback, bool lockVolumes,
                          bool* handedOn = nullptr) const;
    ZYKStatus changePassword(const char* oldPassword, const char* newPassword, const char* hint) const;
    // Login: a null or empty password or one over 16 characters gives 100.
    ZYKStatus enterSafePartition(const char* password, bool lockVolumes) const;
    // Logout.
    ZYKStatus exitSafePartition(bool lockVolumes) const;
    ZYKStatus getPasswordAttempts(uint32_t& maximum, uint32_t& used) const;
    ZYKStatus getTwinState(uint32_t& state) const;

private:
    CDepositImpl* m_pDeposit;
    CDepositExtensionImpl* m_pExtension;
    CTwinImpl* m_pTwin;
};

} // namespace zyk
