#include "SectorIO.h"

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
    return DWORD((uint64_t(command.getLastLBA()) + 1) / 2);
}

} // namespace sectorio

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
