/*
 * Carries out sector reads, writes and size queries as SCSI commands, with a second implementation
 * that refuses them all. The class methods fetch the platform's executor and pass it to the free
 * functions in sectorio, which build one command each and turn its outcome into a status or a
 * number. Read and write use the raw handle they are given, while geometry and the capacity
 * queries open a closed device for the call.
 */
#include "SectorIO.h"

#include "DeviceHandle.h"
#include "PlatformFactory.h"
#include "SCSICommands.h"
#include "SectorIOSCSIOps.h"

namespace zyk {

namespace sectorio {

ZYKStatus write(CSCSIExec& executor, HANDLE handle, const BYTE* data, DWORD firstSector, BYTE count) {
    CSCSIWrite10 command(const_cast<BYTE*>(data), firstSector, count);
    return executor.run(handle, command) ? ZYK_OK : ZYK_COMM_FAILURE;
}

ZYKStatus read(CSCSIExec& executor, HANDLE handle, BYTE* data, DWORD firstSector, BYTE count) {
    CSCSIRead10 command(data, firstSector, count);
    return executor.run(handle, command) ? ZYK_OK : ZYK_COMM_FAILURE;
}

// The outputs are assigned only after the command succeeded, so a failure leaves the caller's
// values alone.
ZYKStatus geometry(CSCSIExec& executor, HANDLE handle, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads) {
    CSCSIModeSense10 command;
    if (!executor.run(handle, command)) {
        return ZYK_COMM_FAILURE;
    }
    sectorsPerTrack = command.getSectorsPerTrack();
    cylinders = command.getCylinders();
    heads = command.getHeads();
    return ZYK_OK;
}

// The drive reports its last address, counted from 0, so 7 means 8 sectors. A last address of
// 0xFFFFFFFF wraps to 0, the same answer as a failure.
DWORD sectorCount(CSCSIExec& executor, HANDLE handle) {
    CSCSIReadCapacity10 command;
    if (!executor.run(handle, command)) {
        return 0;
    }
    return command.getLastLBA() + 1;
}

DWORD capacityKB(CSCSIExec& executor, HANDLE handle) {
    CSCSIReadCapacity10 command;
    if (!executor.run(handle, command)) {
        return 0;
    }
    // Two 512-byte sectors make one KB, and an odd sector is dropped: last address 8 gives 9 / 2 =
    // 4. The 64-bit sum keeps 0xFFFFFFFF from wrapping, giving 2147483648.
    return DWORD((uint64_t(command.getLastLBA()) + 1) / 2);
}

} // namespace sectorio

namespace {

// Runs an operation on the device with the platform's executor, opening a closed handle
// with mode 0 for the call.
template <class Op> auto onDevice(CDeviceHandle& device, Op op, decltype(op(*(CSCSIExec*)nullptr, HANDLE())) failed) {
    // The null dereference in the signature sits inside decltype and is never evaluated; it only
    // gives failed the operation's own result type. A missing executor and a failed open both
    // return failed.
    CSCSIExec* executor = CPlatformFactory::Instance()->getSCSIExec();
    if (executor == nullptr)
        return failed;
    bool opened = false;
    if (!device.isOpen()) {
        if (device.open(0, -1) == INVALID_HANDLE_VALUE)
            return failed;
        opened = true;
    }
    auto result = op(*executor, device.handle());
    // Closes only what this call opened, so a caller's open handle survives.
    if (opened)
        device.close();
    return result;
}

} // namespace

ZYKStatus CSectorIOSCSI::write(HANDLE handle, const BYTE* data, DWORD firstSector, BYTE count) {
    CSCSIExec* executor = CPlatformFactory::Instance()->getSCSIExec();
    return executor ? sectorio::write(*executor, handle, data, firstSector, count) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CSectorIOSCSI::read(HANDLE handle, BYTE* data, DWORD firstSector, BYTE count) {
    CSCSIExec* executor = CPlatformFactory::Instance()->getSCSIExec();
    return executor ? sectorio::read(*executor, handle, data, firstSector, count) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CSectorIOSCSI::geometry(CDeviceHandle& device, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads) {
    return onDevice(
        device,
        [&](CSCSIExec& e, HANDLE h) { return sectorio::geometry(e, h, sectorsPerTrack, cylinders, heads); },
        ZYKStatus(ZYK_COMM_FAILURE));
}

DWORD CSectorIOSCSI::capacityKB(CDeviceHandle& device) {
    return onDevice(device, [](CSCSIExec& e, HANDLE h) { return sectorio::capacityKB(e, h); }, DWORD(0));
}

DWORD CSectorIOSCSI::sectorCount(CDeviceHandle& device) {
    return onDevice(device, [](CSCSIExec& e, HANDLE h) { return sectorio::sectorCount(e, h); }, DWORD(0));
}

ZYKStatus CSectorIONone::write(HANDLE, const BYTE*, DWORD, BYTE) {
    return ZYK_NOT_SUPPORTED;
}
ZYKStatus CSectorIONone::read(HANDLE, BYTE*, DWORD, BYTE) {
    return ZYK_NOT_SUPPORTED;
}
ZYKStatus CSectorIONone::geometry(CDeviceHandle&, BYTE&, WORD&, BYTE&) {
    return ZYK_NOT_SUPPORTED;
}
DWORD CSectorIONone::capacityKB(CDeviceHandle&) {
    return 0;
}
DWORD CSectorIONone::sectorCount(CDeviceHandle&) {
    return 0;
}

} // namespace zyk
