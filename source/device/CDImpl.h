// The feature object "CD API": the CD area.
#pragma once

#include "ZYKAPIBase.h"
#include "StatusCallback.h"
#include "ZYKStatus.h"

#include <cstdint>
#include <iosfwd>

namespace zyk {

class CCDImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "CD API";

    CCDImpl() : CZYKAPIBase(API_NAME) {}
    explicit CCDImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CCDImpl(const CCDImpl& other) = default;
    ~CCDImpl() override;

    CZYKAPIBase* clone() const override;

    // The CD area. Sizes in bytes; host modulus and private exponent 64 bytes each.
    // `handedOn` (when given) tells whether a report to the status callback was made or is on
    // its way.
    // getCDSize: 64-bit bytes; 101 without a CD area, the size written anyway. sendCDBlock: 101
    // in mode 3 or on a secure CD area. configureCD: 1 when the drive has that mode and size
    // already, 0 once the change is made and the drive came back (with a callback: once the
    // reconnection runs, which reports), 300 when it did not come back. getMinCDSize and
    // getMaxCDSize: 501 before firmware generation 5. FIXME: the burning operations are not
    // built yet; each answers 501 (Command is not supported) and reports nothing.
    ZYKStatus isCDEnabled(bool& enabled);
    ZYKStatus roundCDSize(uint64_t size, uint64_t& rounded);
    ZYKStatus configureCD(uint64_t size, bool secure, const unsigned char* modulus,
                          const unsigned char* exponent, CStatusCallback* callback, bool* handedOn = nullptr);
    ZYKStatus configureRemovableOnly(const unsigned char* modulus, const unsigned char* exponent,
                                     CStatusCallback* callback, bool* handedOn = nullptr);
    // 64 bytes.
    ZYKStatus sendCDBlock(const unsigned char* block);
    ZYKStatus sendSecureCDCommands(const unsigned char* modulus, const unsigned char* exponent);
    ZYKStatus getCDDrive(char* buffer, unsigned int& size);
    ZYKStatus getCDSize(uint64_t& size);
    ZYKStatus getMinCDSize(uint64_t& size);
    ZYKStatus getMaxCDSize(uint64_t& size);
    // Burning (built): the plain operations send one raw 2352-byte CD sector (0, 100, 200,
    // 500 for fewer than 2352 bytes; from memory the buffer must hold 2352 bytes); the encrypted
    // ones write whole 2048-byte sectors from sector 0, in a session when the CD area is secure
    // (0, 100, 200; a last piece shorter than a sector is left out and logged).
    ZYKStatus burnImageFromFile(const char* path);
    ZYKStatus burnImageFromMemory(const void* buffer);
    ZYKStatus burnImageFromStream(std::istream& in);
    ZYKStatus burnEncryptedImageFromFile(const char* path, const unsigned char* modulus,
                                         const unsigned char* exponent);
    ZYKStatus burnEncryptedImageFromMemory(const void* buffer, uint32_t length, const unsigned char* modulus,
                                           const unsigned char* exponent);
    ZYKStatus burnEncryptedImage(std::istream& in, const unsigned char* modulus,
                                 const unsigned char* exponent);
};

} // namespace zyk
