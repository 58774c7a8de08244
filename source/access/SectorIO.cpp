#include "SectorIO.h"

#include "DeviceHandle.h"

namespace zyk {

ZYKStatus CSectorIO::writeSectors(CDeviceHandle& device, const BYTE* data, DWORD firstSector, BYTE count) {
    return write(device.handle(), data, firstSector, count);
}

ZYKStatus CSectorIO::readSectors(CDeviceHandle& device, BYTE* data, DWORD firstSector, BYTE count) {
    return read(device.handle(), data, firstSector, count);
}

} // namespace zyk
