/*
 * Forwards the twin operations of a device to its CTwinImpl, which the constructor looks up once.
 * Without that feature the calls return ZYK_NOT_SUPPORTED. The longer operations come in two
 * forms: a blocking one built on runSynchronously, and an Async one that takes the caller's
 * callback.
 */
#include "Twin.h"

#include "FacadeSupport.h"
#include "PasswordBlock.h"
#include "SynchronousCall.h"
#include "TwinImpl.h"

namespace zyk {

CTwin::CTwin(const CZYK& device) : m_pTwin(featureOf<CTwinImpl>(device, CTwinImpl::API_NAME)) {}

// The password is checked before the feature, so one that does not fit the block gives
// ZYK_WRONG_PARAMETERS even on a device without twin support.
ZYKStatus CTwin::getTwinData(const char* password, const unsigned char* pcId, unsigned char* twinData) const {
    CPasswordBlock block;
    if (!block.fill(password))
        return ZYK_WRONG_PARAMETERS;
    if (m_pTwin == nullptr)
        return ZYK_NOT_SUPPORTED;
    return m_pTwin->getTwinData(block.data(), pcId, twinData);
}

ZYKStatus CTwin::registerTwin(const unsigned char* pcId, const unsigned char* twinData) const {
    return m_pTwin ? m_pTwin->registerTwin(pcId, twinData) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CTwin::unregisterTwin() const {
    return m_pTwin ? m_pTwin->unregisterTwin() : ZYK_NOT_SUPPORTED;
}

// Without the feature neither output is written, so the caller should read them only after
// checking the status.
ZYKStatus CTwin::getPasswordAttempts(uint32_t& maximum, uint32_t& used) const {
    return m_pTwin ? m_pTwin->getPasswordAttempts(maximum, used) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CTwin::reconnectOrNotify() const {
    CTwinImpl* twin = m_pTwin;
    if (twin == nullptr)
        return ZYK_NOT_SUPPORTED;
    // The first lambda runs the operation without a callback, the second with one supplied by
    // runSynchronously. Both capture this frame's locals by reference, so neither may be kept
    // beyond the return.
    return runSynchronously(
        nullptr, [&](CProgressCallback*) { return twin->reconnectOrNotify(nullptr); },
        [&](CStatusCallback* callback, CProgressCallback*, bool* handedOn) {
            return twin->reconnectOrNotify(callback, handedOn);
        });
}

ZYKStatus CTwin::reopenDevice() const {
    CTwinImpl* twin = m_pTwin;
    if (twin == nullptr)
        return ZYK_NOT_SUPPORTED;
    return runSynchronously(
        nullptr, [&](CProgressCallback*) { return twin->reopenDevice(nullptr); },
        [&](CStatusCallback* callback, CProgressCallback*, bool* handedOn) {
            return twin->reopenDevice(callback, handedOn);
        });
}

ZYKStatus CTwin::configureSecure(bool secure, bool format) const {
    CTwinImpl* twin = m_pTwin;
    if (twin == nullptr)
        return ZYK_NOT_SUPPORTED;
    // The two ways lead to different methods here: configureSecure without a status callback,
    // configureSecureAsync with one.
    return runSynchronously(
        nullptr, [&](CProgressCallback*) { return twin->configureSecure(secure, format, nullptr); },
        [&](CStatusCallback* callback, CProgressCallback*, bool* handedOn) {
            return twin->configureSecureAsync(secure, format, callback, handedOn);
        });
}

ZYKStatus CTwin::reconnectOrNotifyAsync(CStatusCallback* callback, bool* handedOn) const {
    // Comes before the checks, so the early returns pass through it as well.
    notHandedOn(handedOn);
    if (m_pTwin == nullptr)
        return ZYK_NOT_SUPPORTED;
    if (callback == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return m_pTwin->reconnectOrNotify(callback, handedOn);
}

ZYKStatus CTwin::reopenDeviceAsync(CStatusCallback* callback, bool* handedOn) const {
    notHandedOn(handedOn);
    if (m_pTwin == nullptr)
        return ZYK_NOT_SUPPORTED;
    // A missing feature is reported ahead of a null callback: with both, the result is
    // ZYK_NOT_SUPPORTED.
    if (callback == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return m_pTwin->reopenDevice(callback, handedOn);
}

ZYKStatus CTwin::configureSecureAsync(bool secure, bool format, CStatusCallback* callback,
                                      bool* handedOn) const {
    notHandedOn(handedOn);
    if (m_pTwin == nullptr)
        return ZYK_NOT_SUPPORTED;
    // From here on handedOn is the implementation's to set.
    return m_pTwin->configureSecureAsync(secure, format, callback, handedOn);
}

} // namespace zyk
