// CCDImpl: writing the CD area's image. The plain operations send one raw 2352-byte CD sector
// (0xAA); the encrypted ones write whole 2048-byte sectors one by one (0x3B), enciphered with
// AES-128 inside a secure session when the CD area is secure (0x0360 word 4 = 0), each with a
// sector key of its own from the drive on firmware generation 5 (0x0400).
#include "CDImpl.h"
#include "LocalHandle.h"

#include "CDCommands.h"
#include "DeviceHandle.h"
#include "Logger.h"
#include "MemoryStreamBuf.h"
#include "PlatformFactory.h"
#include "PrivateCommand0BB8.h"
#include "PrivateCommands.h"
#include "Rijndeal.h"
#include "SCSIExec.h"
#include "SecureSession.h"
#include "SecureWipe.h"
#include "Version.h"
#include "ZYKImpl.h"

#include <cstring>
#include <fstream>
#include <istream>

namespace zyk {

namespace {

const DWORD kImageSector = 2048;
const DWORD kRawSector = 2352;
const DWORD kKeyBytes = 16;

bool runScsi(CDeviceHandle& handle, CSCSICommand& command) {
    CSCSIExec* exec = CPlatformFactory::Instance()->getSCSIExec();
    return exec != nullptr && exec->execute(handle, command);
}

// 0x0360 on the handle: secure when word 4 is 0. False when the query fails.
bool querySecureCD(CDeviceHandle& handle, bool& secure) {
    CPrivateCommand0360 answer;
    if (!runPrivateCommand(handle, answer))
        return false;
    secure = answer.getDword(4) == 0;
    return true;
}

// Reads up to `size` bytes; false when the stream failed other than by reaching its end.
bool readPiece(std::istream& in, BYTE* buffer, DWORD size, DWORD& got) {
    in.read(reinterpret_cast<char*>(buffer), std::streamsize(size));
    got = DWORD(in.gcount());
    return !in.bad() && (got == size || in.eof());
}

// True while the stream has more bytes; `failed` is set when it broke instead of ending.
bool moreToRead(std::istream& in, bool& failed) {
    failed = false;
    if (in.peek() != std::istream::traits_type::eof())
        return true;
    failed = in.bad() || !in.eof();
    return false;
}

// Generation 5: a sector key from the drive (0x0400, enciphered under the session key),
// then the sector enciphered under it and deciphered under the session key.
bool cipherWithSectorKey(CDeviceHandle& handle, CRijndeal& session, BYTE* sector) {
    CPrivateCommand0400 keyCommand;
    if (!runPrivateCommand(handle, keyCommand)) {
        ZYK_LOG_ERROR("CCDImpl::burnImage - the drive gave no sector key");
        return false;
    }
    BYTE sectorKey[kKeyBytes];
    bool ok = session.decrypt(keyCommand.data(), sectorKey, kKeyBytes);
    if (ok) {
        CRijndeal piece;
        piece.setKey(sectorKey);
        ok = piece.encrypt(sector, sector, kImageSector) && session.decrypt(sector, sector, kImageSector);
    }
    secureWipe(sectorKey, sizeof sectorKey);
    return ok;
}

// Writes the stream sector by sector with 0x3B from sector 0; with a key every sector is
// enciphered. A last piece shorter than a sector is not written (and logged).
ZYKStatus burnImage(CZYKImpl* device, CDeviceHandle& handle, std::istream& in, const BYTE* key) {
    int generation = 0;
    if (key != nullptr) {
        CVersion version;
        if (device == nullptr || device->getVersion(version) != ZYK_OK)
            return ZYK_COMM_FAILURE;
        generation = version.getGeneration();
    }
    CSCSIWriteCommand command(0, 1);
    BYTE* sector = command.dataBuffer();
    if (sector == nullptr || command.dataLength() != kImageSector)
        return ZYK_COMM_FAILURE;
    CRijndeal cipher;
    if (key != nullptr)
        cipher.setKey(key);
    uint64_t total = 0;
    DWORD index = 0;
    ZYKStatus result = ZYK_OK;
    bool failed = false;
    while (moreToRead(in, failed)) {
        DWORD got = 0;
        if (!readPiece(in, sector, kImageSector, got)) {
            failed = true;
            break;
        }
        total += got;
        if (got < kImageSector) {
            ZYK_LOG_INFO("CCDImpl::burnImage - %u bytes dropped: the last piece is shorter than a sector",
                         got);
            break;
        }
        if (key != nullptr) {
            bool ciphered = generation == 5 ? cipherWithSectorKey(handle, cipher, sector)
                                            : cipher.encrypt(sector, sector, kImageSector);
            if (!ciphered) {
                result = ZYK_COMM_FAILURE;
                break;
            }
        }
        command.setAddress(index);
        if (!runScsi(handle, command)) {
            ZYK_LOG_ERROR("CCDImpl::burnImage - sector %u could not be burnt", index);
            result = ZYK_COMM_FAILURE;
            break;
        }
        ++index;
    }
    secureWipe(sector, kImageSector);
    if (failed) {
        ZYK_LOG_ERROR("CCDImpl::burnImage - the image could not be read after %llu bytes",
                      static_cast<unsigned long long>(total));
        return ZYK_COMM_FAILURE;
    }
    if (result != ZYK_OK)
        return result;
    ZYK_LOG_INFO("CCDImpl::burnImage - The total number of burning bytes is: %llu",
                 static_cast<unsigned long long>(total));
    return ZYK_OK;
}

} // namespace

ZYKStatus CCDImpl::burnImageFromStream(std::istream& in) {
    CSCSIDataCommand command;
    BYTE* block = command.dataBuffer();
    if (block == nullptr || command.dataLength() != kRawSector)
        return ZYK_COMM_FAILURE;
    DWORD got = 0;
    if (!readPiece(in, block, kRawSector, got)) {
        ZYK_LOG_ERROR("CCDImpl::burnImageFromStream - the block could not be read");
        return ZYK_COMM_FAILURE;
    }
    if (got < kRawSector)
        return ZYK_BUFFER_TOO_SMALL;
    std::optional<CLocalHandle> local;
    if (!openLocalHandle(getDevice(), local))
        return ZYK_COMM_FAILURE;
    return runScsi(local->handle(), command) ? ZYK_OK : ZYK_COMM_FAILURE;
}

ZYKStatus CCDImpl::burnImageFromMemory(const void* buffer) {
    if (buffer == nullptr)
        return ZYK_WRONG_PARAMETERS;
    // The buffer holds a whole raw sector: its first 2352 bytes are the block.
    CMemoryStreamBuf bytes(static_cast<const char*>(buffer), kRawSector);
    std::istream in(&bytes);
    return burnImageFromStream(in);
}

ZYKStatus CCDImpl::burnImageFromFile(const char* path) {
    if (path == nullptr || *path == '\0')
        return ZYK_WRONG_PARAMETERS;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return ZYK_WRONG_PARAMETERS;
    return burnImageFromStream(file);
}

ZYKStatus CCDImpl::burnEncryptedImage(std::istream& in, const unsigned char* modulus,
                                      const unsigned char* exponent) {
    CZYKImpl* device = getDevice();
    std::optional<CLocalHandle> local;
    if (!openLocalHandle(device, local))
        return ZYK_COMM_FAILURE;
    bool secure = false;
    if (!querySecureCD(local->handle(), secure))
        return ZYK_COMM_FAILURE;
    if (!secure)
        return burnImage(device, local->handle(), in, nullptr);
    if (modulus == nullptr || exponent == nullptr)
        return ZYK_WRONG_PARAMETERS;
    CSecureSession session(device, modulus, exponent);
    CPrivateCommand0BB8 start;
    // The handshake and 0x0BB8 on this handle; the guard closes the session at the end.
    CSecureSessionGuard guard(&session, local->handle(), start);
    if (!guard.isOpen() || session.sessionSecret() == nullptr) {
        ZYK_LOG_ERROR("CCDImpl::burnEncryptedImage - no secure session for the CD area");
        return ZYK_COMM_FAILURE;
    }
    BYTE key[kKeyBytes];
    std::memcpy(key, session.sessionSecret(), kKeyBytes);
    ZYKStatus result = burnImage(device, local->handle(), in, key);
    secureWipe(key, sizeof key);
    return result;
}

ZYKStatus CCDImpl::burnEncryptedImageFromMemory(const void* buffer, uint32_t length,
                                                const unsigned char* modulus, const unsigned char* exponent) {
    if (buffer == nullptr || length % kImageSector != 0)
        return ZYK_WRONG_PARAMETERS;
    CMemoryStreamBuf bytes(static_cast<const char*>(buffer), length);
    std::istream in(&bytes);
    return burnEncryptedImage(in, modulus, exponent);
}

ZYKStatus CCDImpl::burnEncryptedImageFromFile(const char* path, const unsigned char* modulus,
                                              const unsigned char* exponent) {
    if (path == nullptr || *path == '\0')
        return ZYK_WRONG_PARAMETERS;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return ZYK_WRONG_PARAMETERS;
    return burnEncryptedImage(file, modulus, exponent);
}

} // namespace zyk
