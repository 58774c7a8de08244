/*
 * Forwards each call on the public handle to the CZYKImpl it points at and answers for a detached
 * handle itself. The handle keeps no state beyond that pointer, so copies of it act on the same
 * drive object. The methods are const because they leave the pointer alone; the drive behind it
 * may well change.
 */
#include "ZYK.h"

#include "SynchronousCall.h"
#include "ZYKImpl.h"

namespace zyk {

ZYKStatus CZYK::getStatus() const {
    return m_pImpl ? static_cast<ZYKStatus>(m_pImpl->getStatus()) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::getDeviceSize(uint64_t& bytes) const {
    return m_pImpl ? m_pImpl->getDeviceSize(bytes) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::getSerialNumber(char* buffer, unsigned int& length) const {
    return m_pImpl ? m_pImpl->getSerialNumber(buffer, length) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::getFirmwareVersion(char* buffer, unsigned int& length) const {
    return m_pImpl ? m_pImpl->getFirmwareVersion(buffer, length) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::getMountPoints(char* buffer, unsigned int& length) const {
    return m_pImpl ? m_pImpl->getMountPoints(buffer, length) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::getVolumeState(int& flags) const {
    return m_pImpl ? m_pImpl->getVolumeState(flags) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::getProductName(char* buffer, unsigned int& length) const {
    return m_pImpl ? m_pImpl->getProductName(buffer, length) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::getVendorName(char* buffer, unsigned int& length) const {
    return m_pImpl ? m_pImpl->getVendorName(buffer, length) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::getKind(int& kind) const {
    return m_pImpl ? m_pImpl->getKind(kind) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::getWriteProtection(bool& enabled) const {
    return m_pImpl ? m_pImpl->getWriteProtection(enabled) : ZYK_NOT_CONNECTED;
}

ZYKStatus CZYK::configureWriteProtection(bool enable, bool lock) const {
    CZYKImpl* impl = m_pImpl;
    if (impl == nullptr)
        return ZYK_NOT_CONNECTED;
    // The lambdas capture the arguments by reference, so they must not be kept beyond this call.
    // The first passes no callback, which leaves the return value as the only report; the second
    // passes sync as false and uses handedOn to tell whether a report will follow.
    return runSynchronously(
        nullptr,
        [&](CProgressCallback*) { return impl->configureWriteProtection(enable, nullptr, true, lock); },
        [&](CStatusCallback* callback, CProgressCallback*, bool* handedOn) {
            return impl->configureWriteProtection(enable, callback, false, lock, handedOn);
        });
}

ZYKStatus CZYK::configureWriteProtectionAsync(bool enable, CStatusCallback* callback, bool lock,
                                              bool* handedOn) const {
    if (m_pImpl == nullptr) {
        // The drive object clears this flag itself; without one it has to be cleared here, or the
        // caller would read whatever the variable held before.
        if (handedOn != nullptr)
            *handedOn = false;
        return ZYK_NOT_CONNECTED;
    }
    return m_pImpl->configureWriteProtection(enable, callback, false, lock, handedOn);
}

ZYKStatus CZYK::eject(bool& ejected) const {
    return m_pImpl ? m_pImpl->eject(ejected) : ZYK_NOT_CONNECTED;
}

// With only a bool to answer, false stands both for a detached handle and for a reconnection that
// was refused or could not start.
bool CZYK::reconnect(bool sync, bool commandFlag, CStatusCallback* callback) const {
    return m_pImpl ? m_pImpl->reconnect(sync, commandFlag, callback) : false;
}

bool CZYK::pulse() const {
    return m_pImpl ? m_pImpl->openAndPulse() : false;
}

} // namespace zyk
