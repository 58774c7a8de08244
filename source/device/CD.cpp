#include "CD.h"

#include "CDImpl.h"
#include "FacadeSupport.h"
#include "SynchronousCall.h"

namespace zyk {

CCD::CCD(const CZYK& device) : m_pCD(featureOf<CCDImpl>(device, CCDImpl::API_NAME)) {}

CCD& CCD::operator=(const CCD& other) {
    if (this != &other)
        m_pCD = other.m_pCD;
    return *this;
}

ZYKStatus CCD::isCDEnabled(bool& enabled) const {
    return m_pCD ? m_pCD->isCDEnabled(enabled) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::roundCDSize(uint64_t size, uint64_t& rounded) const {
    return m_pCD ? m_pCD->roundCDSize(size, rounded) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::configureCD(uint64_t size, bool secure, const unsigned char* modulus,
                           const unsigned char* exponent) const {
    CCDImpl* cd = m_pCD;
    if (cd == nullptr)
        return ZYK_NOT_SUPPORTED;
    return runSynchronously(
        nullptr,
        [&](CProgressCallback*) { return cd->configureCD(size, secure, modulus, exponent, nullptr); },
        [&](CStatusCallback* callback, CProgressCallback*, bool* handedOn) {
            return cd->configureCD(size, secure, modulus, exponent, callback, handedOn);
        });
}

ZYKStatus CCD::configureRemovableOnly(const unsigned char* modulus, const unsigned char* exponent) const {
    CCDImpl* cd = m_pCD;
    if (cd == nullptr)
        return ZYK_NOT_SUPPORTED;
    return runSynchronously(
        nullptr, [&](CProgressCallback*) { return cd->configureRemovableOnly(modulus, exponent, nullptr); },
        [&](CStatusCallback* callback, CProgressCallback*, bool* handedOn) {
            return cd->configureRemovableOnly(modulus, exponent, callback, handedOn);
        });
}

ZYKStatus CCD::configureCDAsync(uint64_t size, bool secure, const unsigned char* modulus,
                                const unsigned char* exponent, CStatusCallback* callback,
                                bool* handedOn) const {
    if (m_pCD == nullptr) {
        notHandedOn(handedOn);
        return ZYK_NOT_SUPPORTED;
    }
    return m_pCD->configureCD(size, secure, modulus, exponent, callback, handedOn);
}

ZYKStatus CCD::configureRemovableOnlyAsync(const unsigned char* modulus, const unsigned char* exponent,
                                           CStatusCallback* callback, bool* handedOn) const {
    if (m_pCD == nullptr) {
        notHandedOn(handedOn);
        return ZYK_NOT_SUPPORTED;
    }
    return m_pCD->configureRemovableOnly(modulus, exponent, callback, handedOn);
}

ZYKStatus CCD::sendCDBlock(const unsigned char* block) const {
    return m_pCD ? m_pCD->sendCDBlock(block) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::sendSecureCDCommands(const unsigned char* modulus, const unsigned char* exponent) const {
    return m_pCD ? m_pCD->sendSecureCDCommands(modulus, exponent) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::getCDDrive(char* buffer, unsigned int& size) const {
    return m_pCD ? m_pCD->getCDDrive(buffer, size) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::getCDSize(uint64_t& size) const {
    return m_pCD ? m_pCD->getCDSize(size) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::getMinCDSize(uint64_t& size) const {
    return m_pCD ? m_pCD->getMinCDSize(size) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::getMaxCDSize(uint64_t& size) const {
    return m_pCD ? m_pCD->getMaxCDSize(size) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::burnImageFromFile(const char* path) const {
    return m_pCD ? m_pCD->burnImageFromFile(path) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::burnImageFromMemory(const void* buffer) const {
    return m_pCD ? m_pCD->burnImageFromMemory(buffer) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::burnImageFromStream(std::istream& in) const {
    return m_pCD ? m_pCD->burnImageFromStream(in) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::burnEncryptedImageFromFile(const char* path, const unsigned char* modulus,
                                          const unsigned char* exponent) const {
    return m_pCD ? m_pCD->burnEncryptedImageFromFile(path, modulus, exponent) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::burnEncryptedImageFromMemory(const void* buffer, uint32_t length, const unsigned char* modulus,
                                            const unsigned char* exponent) const {
    return m_pCD ? m_pCD->burnEncryptedImageFromMemory(buffer, length, modulus, exponent) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCD::burnEncryptedImage(std::istream& in, const unsigned char* modulus,
                                  const unsigned char* exponent) const {
    return m_pCD ? m_pCD->burnEncryptedImage(in, modulus, exponent) : ZYK_NOT_SUPPORTED;
}

} // namespace zyk
