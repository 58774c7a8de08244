// Volume control on handles of "\\.\X:": the lock, unlock and dismount requests and the flush
// of a volume, carried to the machine service (which counts the open files of every process).
#include "devices/DeviceObject.h"
#include "kernel/ServiceClient.h"
#include "win32.h"

namespace qmplat {

namespace {

DWORD volumeRequest(const DeviceObject& device, uint16_t op) {
    qmsim::proto::Writer w;
    w.u8(static_cast<uint8_t>(device.binding().letter)).u64(device.volumeToken());
    std::string response;
    DWORD e = callService(qmsim::proto::Family::Volumes, op, w, &response, false);
    return e == ERROR_SERVICE_NOT_ACTIVE ? ERROR_NOT_READY : e;
}

} // namespace

uint64_t DeviceObject::nextVolumeToken() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

void DeviceObject::onLastHandleClosed() {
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
