#include "AdvancedImpl.h"

#include "CryptoZYKCommands.h"
#include "DeviceHandle.h"
#include "DiskUtils.h"
#include "Logger.h"
#include "MemoryStreamBuf.h"
#include "SectorIO.h"
#include "PrivateCommands.h"
#include "Version.h"
#include "VersionFactory.h"
#include "WinFileStreamBuf.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <new>
#include <vector>

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Runs one command on a handle of its own.
bool runOnDevice(CZYKImpl& device, CPrivateCommand& command) {
    CDeviceParams params(device.snapshot());
    CDeviceHandle handle(&params, true, kAccess, kShare);
    if (handle.open(DEVICE_TYPE_ANY, -1) == INVALID_HANDLE_VALUE)
        return false;
    CZYKCommandSet* executor = CVersionFactory::Instance()->getCommandExecutor(handle);
    return executor != nullptr && executor->execute(handle, command);
}

struct LayoutRow {
    DWORD word;
    DWORD field2, field3, field4;
};

constexpr LayoutRow kLayouts[] = {
    {1, 1, 2, 1}, {2, 1, 1, 1}, {3, 1, 3, 1}, {4, 2, 1, 1}, {5, 2, 1, 2},
};

} // namespace

CAdvancedImpl::~CAdvancedImpl() = default;

CZYKAPIBase* CAdvancedImpl::clone() const {
    return new (std::nothrow) CAdvancedImpl(*this);
}

namespace {

// The volume of open mode 6 (the removable disk), opened and locked for the operation.
const int kVolumeMode = 6;

} // namespace

ZYKStatus CAdvancedImpl::writeImageFile(const char* path, DWORD firstSector) {
    if (path == nullptr || *path == 0)
        return ZYK_WRONG_PARAMETERS;
    CWinFileStreamBuf file;
    if (!file.open(path, CWinFileStreamBuf::READ))
        return ZYK_WRONG_PARAMETERS;
    std::istream stream(&file);
    return writeImage(stream, firstSector);
}

ZYKStatus CAdvancedImpl::writeImageMemory(const BYTE* buffer, DWORD length, DWORD firstSector) {
    if (buffer == nullptr || length == 0)
        return ZYK_WRONG_PARAMETERS;
    CMemoryStreamBuf memory(reinterpret_cast<const char*>(buffer), length);
    if (memory.length() != length)
        return ZYK_INTERNAL_ERROR;
    std::istream stream(&memory);
    return writeImage(stream, firstSector);
}

ZYKStatus CAdvancedImpl::writeImage(std::istream& stream, DWORD firstSector) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CDeviceParams params = device->snapshot();
    std::vector<BYTE> buffer(IMAGE_PIECE, 0);
    CDiskUtils volumes(true);
    volumes.openAll(params, kVolumeMode);
    CDeviceHandle* volume = volumes.findOpenVolume(kVolumeMode);
    if (volume == nullptr) {
        volumes.unlockAll(params);
        return ZYK_LOCK_FAILURE;
    }
    CSectorIO* io = CVersionFactory::Instance()->getSectorIO();
    ZYKStatus result = io != nullptr ? ZYK_OK : ZYK_NOT_SUPPORTED;
    DWORD sector = firstSector;
    bool first = true;
    while (result == ZYK_OK && !stream.eof()) {
        stream.read(reinterpret_cast<char*>(buffer.data()), IMAGE_PIECE);
        std::streamsize got = stream.gcount();
        if (stream.bad() || (stream.fail() && !stream.eof())) {
            ZYK_LOG_ERROR("CAdvancedImpl::writeImage - the image cannot be read");
            result = ZYK_COMM_FAILURE;
            break;
        }
        if (first && got < SECTOR) {
            result = ZYK_WRONG_PARAMETERS;
            break;
        }
        first = false;
        DWORD sectors = DWORD(got) / SECTOR;
        DWORD dropped = DWORD(got) % SECTOR;
        if (dropped != 0)
            ZYK_LOG_ERROR("CAdvancedImpl::writeImage - %u bytes after the last whole sector are dropped",
                          unsigned(dropped));
        if (sectors == 0)
            break;
        result = io->writeSectors(*volume, buffer.data(), sector, BYTE(sectors));
        if (result != ZYK_OK)
            break;
        sector += sectors;
    }
    volumes.unlockAll(params);
    if (result == ZYK_OK)
        result = device->openAndPulse() ? ZYK_OK : ZYK_COMM_FAILURE;
    volumes.unlockAll(params);
    return result;
}

ZYKStatus CAdvancedImpl::readImageFile(const char* path, DWORD /*unused*/) {
    if (path == nullptr || *path == 0)
        return ZYK_WRONG_PARAMETERS;
    CWinFileStreamBuf file;
    if (!file.open(path, CWinFileStreamBuf::WRITE))
        return ZYK_WRONG_PARAMETERS;
    std::ostream stream(&file);
    ZYKStatus result = readImage(stream);
    if (!file.close() && result == ZYK_OK) {
        ZYK_LOG_ERROR("CAdvancedImpl::readImageFile - the image file cannot be completed");
        result = ZYK_COMM_FAILURE;
    }
    return result;
}

ZYKStatus CAdvancedImpl::readImage(std::ostream& stream) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    uint64_t size = 0;
    if (device->getDeviceSize(size) != ZYK_OK)
        return ZYK_COMM_FAILURE;
    CDeviceParams params = device->snapshot();
    CDiskUtils volumes(true);
    volumes.openAll(params, kVolumeMode);
    CDeviceHandle* volume = volumes.findOpenVolume(kVolumeMode);
    if (volume == nullptr) {
        volumes.unlockAll(params);
        return ZYK_LOCK_FAILURE;
    }
    CSectorIO* io = CVersionFactory::Instance()->getSectorIO();
    ZYKStatus result = io != nullptr ? ZYK_OK : ZYK_NOT_SUPPORTED;
    std::vector<BYTE> buffer(IMAGE_PIECE, 0);
    const DWORD total = DWORD(size / SECTOR);
    const DWORD perPiece = IMAGE_PIECE / SECTOR;
    for (DWORD offset = 0; result == ZYK_OK && offset < total; offset += perPiece) {
        DWORD count = std::min(perPiece, total - offset);
        result = io->readSectors(*volume, buffer.data(), offset, BYTE(count));
        if (result != ZYK_OK)
            break;
        stream.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(count) * SECTOR);
        if (!stream.good()) {
            // A full disk or another failing output: the image would be incomplete.
            ZYK_LOG_ERROR("CAdvancedImpl::readImage - the image cannot be written out");
            result = ZYK_COMM_FAILURE;
        }
    }
    volumes.unlockAll(params);
    return result;
}

ZYKStatus CAdvancedImpl::checkGeneration5() {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    int kind = 0;
    if (device->getKind(kind) == ZYK_OK && kind == KIND_CD_ONLY)
        return ZYK_NOT_SUPPORTED;
    CVersion version;
    if (device->getVersion(version) != ZYK_OK || version.getGeneration() != 5)
        return ZYK_NOT_SUPPORTED;
    return ZYK_OK;
}

ZYKStatus CAdvancedImpl::getLayoutInfo(ZYKLayoutInfo& info) {
    ZYKStatus result = checkGeneration5();
    if (result != ZYK_OK)
        return result;
    CPrivateCommand0410 layout;
    if (!runOnDevice(*getDevice(), layout))
        return ZYK_COMM_FAILURE;
    DWORD word = layout.getDword(1);
    for (const LayoutRow& row : kLayouts) {
        if (row.word == word) {
            info.field2 = row.field2;
            info.field3 = row.field3;
            info.field4 = row.field4;
            return ZYK_OK;
        }
    }
    return ZYK_COMM_FAILURE;
}

ZYKStatus CAdvancedImpl::getModeInfo(DWORD& value) {
    ZYKStatus result = checkGeneration5();
    if (result != ZYK_OK)
        return result;
    CPrivateCommand0114 info;
    if (!runOnDevice(*getDevice(), info))
        return ZYK_COMM_FAILURE;
    DWORD flags = info.modeFlags();
    value = (flags & (1u << 8)) != 0 || (flags & (1u << 16)) != 0 ? 2 : 1;
    return ZYK_OK;
}

} // namespace zyk
