/*
 * Decides whether an open handle leads to a device of the wanted kind: identify turns away closed
 * handles, then identifyImpl compares what the device reports.
 */
#include "DeviceIdentifier.h"

#include "DeviceHandle.h"

namespace zyk {

int CDeviceIdentifier::identify(CDeviceHandle& handle, CDeviceParams& params) {
    if (!handle.isOpen())
        return HANDLE_NOT_OPEN;
    return identifyImpl(handle, params);
}

int CDeviceIdentifierHIDBase::identifyImpl(CDeviceHandle& handle, CDeviceParams&) {
    Caps caps;
    if (!queryCaps(handle.handle(), caps))
        return NOT_THIS_DEVICE;
    // The order of the pages counts: the same three values in other positions do not match.
    bool match = caps.inputDataIndices == 5 && caps.outputDataIndices == 69 &&
                 caps.inputValueUsagePages[0] == 0xFF00 && caps.inputValueUsagePages[1] == 0xFE00 &&
                 caps.inputValueUsagePages[2] == 0xFD00;
    return match ? IDENTIFIED : NOT_THIS_DEVICE;
}

} // namespace zyk
