// Volume control on handles of "\\.\X:": the lock, unlock and dismount requests and the flush
// of a volume, carried to the machine service (which counts the open files of every process).
#include "devices/DeviceObject.h"
#include "devices/ScsiTransport.h"
#include "kernel/ServiceClient.h"
#include "win32.h"

#include <algorithm>
#include <cstring>

namespace qmplat {

namespace {

// Each request carries the drive letter followed by the device's token, in that order. The final
// false turns retry off, and an inactive service is reported as a drive that is not ready.
DWORD volumeRequest(const DeviceObject& device, uint16_t op) {
    qmsim::proto::Writer w;
    w.u8(static_cast<uint8_t>(device.binding().letter)).u64(device.volumeToken());
    std::string response;
    DWORD e = callService(qmsim::proto::Family::Volumes, op, w, &response, false);
    return e == ERROR_SERVICE_NOT_ACTIVE ? ERROR_NOT_READY : e;
}

} // namespace

uint64_t DeviceObject::nextVolumeToken() {
    // Atomic, so devices created on different threads draw different tokens. Counting starts at 1.
    static std::atomic<uint64_t> next{1};
    return next++;
}

void DeviceObject::onLastHandleClosed() {
    // The exchange reads and clears the flag in one step, so a lock is given back once even if two
    // threads arrive here. The result is dropped, since no caller is left to receive it.
    if (holdsVolumeLock.exchange(false))
        volumeRequest(*this, qmsim::proto::kVolUnlock);
}

DWORD volumeControl(DeviceObject& device, DWORD code) {
    DWORD e = device.checkPresent();
    if (e != ERROR_SUCCESS)
        return e;
    // C: carries the running system: it cannot be locked or dismounted.
    if (device.isFixedDisk())
        return ERROR_ACCESS_DENIED;
    // holdsVolumeLock follows the service's answer, not the request. A refused lock leaves it
    // clear, so closing sends no unlock; a failed unlock leaves it set, so onLastHandleClosed
    // tries again.
    switch (code) {
    case FSCTL_LOCK_VOLUME:
        e = volumeRequest(device, qmsim::proto::kVolLock);
        if (e == ERROR_SUCCESS)
            device.holdsVolumeLock = true;
        return e;
    case FSCTL_UNLOCK_VOLUME:
        e = volumeRequest(device, qmsim::proto::kVolUnlock);
        if (e == ERROR_SUCCESS)
            device.holdsVolumeLock = false;
        return e;
    case FSCTL_DISMOUNT_VOLUME:
        return volumeRequest(device, qmsim::proto::kVolDismount);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

namespace {

constexpr DWORD kSector = 512;
// At 512 bytes a sector this limits one command to 64 KiB.
constexpr uint32_t kSectorsPerCommand = 128;
constexpr uint32_t kCommandTimeoutMs = 10000;

// One READ(10) or WRITE(10) of `count` sectors at `lba` of the unit.
DWORD transferSectors(qmplat::ScsiTarget& target, uint32_t lba, uint32_t count, uint8_t* data, bool write) {
    // The block address and the count are big-endian in the command: lba 0x00012345 becomes 00 01
    // 23 45, and a count of 128 becomes 00 80. The count field has 16 bits, which
    // kSectorsPerCommand stays well below.
    uint8_t cdb[10] = {uint8_t(write ? 0x2A : 0x28), 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                       uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count), 0};
    qmsim::ScsiRequest request;
    request.cdb = cdb;
    request.cdbLength = sizeof cdb;
    request.direction = write ? qmsim::DataDirection::Out : qmsim::DataDirection::In;
    request.data = data;
    request.dataLength = size_t(count) * kSector;
    qmsim::ScsiResult result;
    DWORD e = target.tryExecuteScsi(request, &result);
    if (e != ERROR_SUCCESS)
        return e;
    if (!qmplat::waitForAnswer(result.delayMs, kCommandTimeoutMs))
        return ERROR_SEM_TIMEOUT;
    if (!result.good())
        return result.sense.key == 0x07 ? ERROR_WRITE_PROTECT : ERROR_IO_DEVICE; // 7: data protect
    // A short transfer is an error even with good status, because volumeSectors credits the caller
    // with the whole piece on success.
    return result.transferred == request.dataLength ? ERROR_SUCCESS : ERROR_IO_DEVICE;
}

// The first sector of the volume: the first partition's start when sector 0 holds a
// partition table, else 0 (the file system starts at sector 0).
DWORD partitionStart(qmplat::ScsiTarget& target, uint32_t* start) {
    uint8_t s[kSector];
    DWORD e = transferSectors(target, 0, 1, s, false);
    if (e != ERROR_SUCCESS)
        return e;
    *start = 0;
    // A FAT boot sector starts with an x86 jump (EB or E9) and also ends in 55 AA, so the
    // signature alone cannot tell it from a partition table. Without the jump test, boot code at
    // 0x1BE could be taken for a partition entry. In that entry, byte 4 is the type, zero when
    // unused, and bytes 8 to 11 hold the start sector.
    bool bootSector = s[0] == 0xEB || s[0] == 0xE9;
    if (!bootSector && s[510] == 0x55 && s[511] == 0xAA && s[0x1BE + 4] != 0)
        std::memcpy(start, s + 0x1BE + 8, 4); // little-endian, as the host
    return ERROR_SUCCESS;
}

// volumeSectors sends this twice around a write: with written false before touching the medium,
// and with written true once sectors have changed.
DWORD sectorRequest(const DeviceObject& device, bool written) {
    qmsim::proto::Writer w;
    w.u8(static_cast<uint8_t>(device.binding().letter)).u64(device.volumeToken()).u8(written ? 1 : 0);
    std::string response;
    DWORD e = callService(qmsim::proto::Family::Volumes, qmsim::proto::kVolSectors, w, &response, false);
    return e == ERROR_SERVICE_NOT_ACTIVE ? ERROR_NOT_READY : e;
}

} // namespace

DWORD volumeSectors(DeviceObject& device, HANDLE handle, void* data, DWORD length, bool write, DWORD* done) {
    *done = 0;
    DWORD e = device.checkPresent();
    if (e != ERROR_SUCCESS)
        return e;
    if (device.isFixedDisk())
        return ERROR_ACCESS_DENIED;
    if (device.binding().kind != qmsim::UnitKind::Removable)
        return ERROR_INVALID_FUNCTION;
    if (data == nullptr || length == 0 || length % kSector != 0)
        return ERROR_INVALID_PARAMETER;
    if ((device.access() & (write ? GENERIC_WRITE : GENERIC_READ)) == 0)
        return ERROR_ACCESS_DENIED;
    // Asked before the first command goes to the unit, so a refusal from the service leaves the
    // medium untouched.
    e = sectorRequest(device, false);
    if (e != ERROR_SUCCESS)
        return e;
    std::shared_ptr<ScsiTarget> target = busScsiTargetOf(handle);
    if (!target)
        return ERROR_INVALID_HANDLE;
    uint32_t start = 0;
    e = partitionStart(*target, &start);
    if (e != ERROR_SUCCESS)
        return e;
    // The position counts bytes from the start of the volume, while the unit addresses sectors
    // from the start of the medium. With a partition at sector 63, position 1024 gives sector 65.
    const uint64_t first = start + device.position.load() / kSector;
    const uint32_t count = length / kSector;
    // The sum is taken in 64 bits so it cannot wrap before the test; transferSectors takes only a
    // 32-bit address.
    if (first + count > UINT32_MAX)
        return ERROR_INVALID_PARAMETER;
    auto* bytes = static_cast<uint8_t*>(data);
    // A request of 300 sectors goes out as 128, 128 and 44. If the last piece fails, *done stays
    // at 131072, the bytes of the two that succeeded.
    for (uint32_t at = 0; at < count;) {
        uint32_t n = std::min(kSectorsPerCommand, count - at);
        e = transferSectors(*target, uint32_t(first + at), n, bytes + size_t(at) * kSector, write);
        if (e != ERROR_SUCCESS)
            break;
        at += n;
        *done = at * kSector;
    }
    // The position moves by what was transferred, also when a later piece failed.
    device.position += *done;
    // The service is told of a partial write too, since the medium has changed. An error from the
    // transfer takes precedence over one from this request.
    if (write && *done > 0) {
        DWORD reread = sectorRequest(device, true);
        if (e == ERROR_SUCCESS)
            e = reread;
    }
    return e;
}

// Unlike the other volume requests, this one sends only the letter, without the device's token,
// and lets the service call retry.
DWORD flushVolume(DeviceObject& device) {
    qmsim::proto::Writer w;
    w.u8(static_cast<uint8_t>(device.binding().letter));
    std::string response;
    DWORD e = callService(qmsim::proto::Family::Volumes, qmsim::proto::kVolFlush, w, &response, true);
    // A unit without medium or file system has nothing cached.
    return e == ERROR_NOT_READY || e == ERROR_UNRECOGNIZED_VOLUME || e == ERROR_SERVICE_NOT_ACTIVE
               ? ERROR_SUCCESS
               : e;
}

} // namespace qmplat
