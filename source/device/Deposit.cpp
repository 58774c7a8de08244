/*
 * Passes each call on to the feature object that does the work and answers ZYK_NOT_SUPPORTED when
 * that object is missing. The constructor looks the objects up once and keeps plain pointers,
 * which the later calls only test and follow. Configuration and removal come in two forms: the
 * plain one gives runSynchronously both a direct and an asynchronous way to do the job, the other
 * starts it and leaves the outcome to a callback. Nothing in the facade changes after
 * construction, so its methods are const although several of them change the drive.
 */
#include "Deposit.h"

#include "DepositExtensionImpl.h"
#include "DepositImpl.h"
#include "FacadeSupport.h"
#include "PasswordBlock.h"
#include "SynchronousCall.h"
#include "TwinImpl.h"

namespace zyk {

// Each lookup can come back null without the others, so a method tests only the pointer it uses.
CDeposit::CDeposit(const CZYK& device)
    : m_pDeposit(featureOf<CDepositImpl>(device, CDepositImpl::API_NAME)),
      m_pExtension(featureOf<CDepositExtensionImpl>(device, CDepositExtensionImpl::API_NAME)),
      m_pTwin(featureOf<CTwinImpl>(device, CTwinImpl::API_NAME)) {}

ZYKStatus CDeposit::isSupported25(bool& supported) const {
    return m_pDeposit ? m_pDeposit->isSupported25(supported) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::isSupported30(bool& supported) const {
    return m_pDeposit ? m_pDeposit->isSupported30(supported) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::getHint(char* buffer) const {
    return m_pDeposit ? m_pDeposit->getHint(buffer) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::setHint(const char* hint) const {
    return m_pDeposit ? m_pDeposit->setHint(hint) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::getZoneSizes(uint64_t& publicBytes, uint64_t& secureBytes) const {
    return m_pDeposit ? m_pDeposit->getZoneSizes(publicBytes, secureBytes) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::getMinSecureSize(uint64_t& bytes) const {
    return m_pDeposit ? m_pDeposit->getMinSecureSize(bytes) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::getMaxSecureSize(uint64_t& bytes) const {
    return m_pDeposit ? m_pDeposit->getMaxSecureSize(bytes) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::isLoggedIn(bool& loggedIn) const {
    return m_pDeposit ? m_pDeposit->isLoggedIn(loggedIn) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::hasPrivacyZone(bool& present) const {
    return m_pDeposit ? m_pDeposit->hasPrivacyZone(present) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::roundSecureSize(uint64_t bytes, uint64_t& rounded) const {
    return m_pDeposit ? m_pDeposit->roundSecureSize(bytes, rounded) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::configure(const CDepositConfig& config, CProgressCallback* progress,
                              bool lockVolumes) const {
    CDepositImpl* deposit = m_pDeposit;
    if (deposit == nullptr)
        return ZYK_NOT_SUPPORTED;
    // The first way passes no status callback, as the return value carries the outcome; the second
    // reports through the callback that runSynchronously supplies. Both capture by reference, so
    // the arguments must stay valid until the job has reported.
    return runSynchronously(
        progress, [&](CProgressCallback* p) { return deposit->configure(config, p, nullptr, lockVolumes); },
        [&](CStatusCallback* callback, CProgressCallback* p, bool* handedOn) {
            return deposit->configureAsync(config, p, callback, lockVolumes, handedOn);
        });
}

ZYKStatus CDeposit::configureAsync(const CDepositConfig& config, CProgressCallback* progress,
                                   CStatusCallback* callback, bool lockVolumes, bool* handedOn) const {
    if (m_pDeposit == nullptr) {
        // No job starts on this path, so the callback will not come; the flag has to say so here
        // too.
        notHandedOn(handedOn);
        return ZYK_NOT_SUPPORTED;
    }
    return m_pDeposit->configureAsync(config, progress, callback, lockVolumes, handedOn);
}

ZYKStatus CDeposit::remove(CProgressCallback* progress, bool lockVolumes) const {
    CDepositImpl* deposit = m_pDeposit;
    if (deposit == nullptr)
        return ZYK_NOT_SUPPORTED;
    // Works like configure, but there is no record to keep alive: the feature object builds its
    // own with size 0.
    return runSynchronously(
        progress, [&](CProgressCallback* p) { return deposit->remove(p, nullptr, lockVolumes); },
        [&](CStatusCallback* callback, CProgressCallback* p, bool* handedOn) {
            return deposit->removeAsync(p, callback, lockVolumes, handedOn);
        });
}

ZYKStatus CDeposit::removeAsync(CProgressCallback* progress, CStatusCallback* callback, bool lockVolumes,
                                bool* handedOn) const {
    if (m_pDeposit == nullptr) {
        notHandedOn(handedOn);
        return ZYK_NOT_SUPPORTED;
    }
    return m_pDeposit->removeAsync(progress, callback, lockVolumes, handedOn);
}

ZYKStatus CDeposit::changePassword(const char* oldPassword, const char* newPassword, const char* hint) const {
    return m_pExtension ? m_pExtension->changePassword(oldPassword, newPassword, hint) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::enterSafePartition(const char* password, bool lockVolumes) const {
    CPasswordBlock block;
    // The text is checked before the feature pointer, so a bad password gives 100 even on a drive
    // without the feature.
    if (!block.fill(password))
        return ZYK_WRONG_PARAMETERS;
    if (m_pDeposit == nullptr)
        return ZYK_NOT_SUPPORTED;
    return m_pDeposit->enterSafePartition(block.data(), lockVolumes);
}

ZYKStatus CDeposit::exitSafePartition(bool lockVolumes) const {
    return m_pDeposit ? m_pDeposit->exitSafePartition(lockVolumes) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::getPasswordAttempts(uint32_t& maximum, uint32_t& used) const {
    // The counters come from the Twin object and can be read even when the Deposit object is
    // missing.
    return m_pTwin ? m_pTwin->getPasswordAttempts(maximum, used) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CDeposit::getTwinState(uint32_t& state) const {
    return m_pTwin ? m_pTwin->getTwinState(state) : ZYK_NOT_SUPPORTED;
}

} // namespace zyk
