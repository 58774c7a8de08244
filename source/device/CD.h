// The public facade of the drive's CD area ("CD API"). 501 when the device has no CD area
// feature; otherwise the feature object's result unchanged. Sizes in bytes; host modulus and
// private exponent are 64 bytes each.
#pragma once

#include "StatusCallback.h"
#include "ZYK.h"
#include "ZYKStatus.h"

#include <cstdint>
#include <iosfwd>

namespace zyk {

class CCDImpl;

class CCD {
public:
    CCD() : m_pCD(nullptr) {}
    explicit CCD(const CZYK& device);
    CCD(const CCD& other) = default;
    CCD& operator=(const CCD& other);
    ~CCD() = default;

    ZYKStatus isCDEnabled(bool& enabled) const;
    ZYKStatus roundCDSize(uint64_t size, uint64_t& rounded) const;
    // Synchronous forms: without init flag 0x400 on this thread, with it asynchronously while
    // this thread dispatches its messages until the report.
    ZYKStatus configureCD(uint64_t size, bool secure, const unsigned char* modulus,
                          const unsigned char* exponent) const;
    ZYKStatus configureRemovableOnly(const unsigned char* modulus, const unsigned char* exponent) const;
    // The outcome comes through the callback. `handedOn` (when given) tells whether it will.
    ZYKStatus configureCDAsync(uint64_t size, bool secure, const unsigned char* modulus,
                               const unsigned char* exponent, CStatusCallback* callback,
                               bool* handedOn = nullptr) const;
    ZYKStatus configureRemovableOnlyAsync(const unsigned char* modulus, const unsigned char* exponent,
                                          CStatusCallback* callback, bool* handedOn = nullptr) const;
    // 64 bytes.
    ZYKStatus sendCDBlock(const unsigned char* block) const;
    ZYKStatus sendSecureCDCommands(const unsigned char* modulus, const unsigned char* exponent) const;
    ZYKStatus getCDDrive(char* buffer, unsigned int& size) const;
    ZYKStatus getCDSize(uint64_t& size) const;
    ZYKStatus getMinCDSize(uint64_t& size) const;
    ZYKStatus getMaxCDSize(uint64_t& size) const;
    ZYKStatus burnImageFromFile(const char* path) const;
    ZYKStatus burnImageFromMemory(const void* buffer) const;
    ZYKStatus burnImageFromStream(std::istream& in) const;
    ZYKStatus burnEncryptedImageFromFile(const char* path, const unsigned char* modulus,
                                         const unsigned char* exponent) const;
    ZYKStatus burnEncryptedImageFromMemory(const void* buffer, uint32_t length, const unsigned char* modulus,
                                           const unsigned char* exponent) const;
    ZYKStatus burnEncryptedImage(std::istream& in, const unsigned char* modulus,
                                 const unsigned char* exponent) const;

private:
    CCDImpl* m_pCD;
};

} // namespace zyk
