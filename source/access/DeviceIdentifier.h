// Abstract bases of the device identifiers and the ejector; the concrete classes belong to
// the device model.
#pragma once

#include "ZYKStatus.h"
#include "win32.h"

namespace zyk {

class CDeviceHandle;
class CDeviceParams;
class CZYKImpl;

class CDeviceIdentifier {
public:
    enum { IDENTIFIED = 0, NOT_THIS_DEVICE = 1, HANDLE_NOT_OPEN = 2 };

    virtual ~CDeviceIdentifier() = default;
    // 2 when the handle is not open, else identifyImpl.
    virtual int identify(CDeviceHandle& handle, CDeviceParams& params);

protected:
    virtual int identifyImpl(CDeviceHandle& handle, CDeviceParams& params) = 0;
};

// HID interfaces: identified by the counts and usage pages of their capabilities.
class CDeviceIdentifierHIDBase : public CDeviceIdentifier {
public:
    struct Caps {
        unsigned inputDataIndices = 0;
        unsigned outputDataIndices = 0;
        unsigned inputValueUsagePages[3] = {0, 0, 0};
    };

protected:
    int identifyImpl(CDeviceHandle& handle, CDeviceParams& params) override;
    // Reads the capabilities of the HID interface open on `handle`; false when it cannot.
    virtual bool queryCaps(HANDLE handle, Caps& caps) = 0;
};

// Asks the system to eject a drive as a whole.
class CDeviceEject {
public:
    virtual ~CDeviceEject() = default;
    // 0 when the request was made (`ejected` tells whether it was accepted), 104 when it could
    // not be made (the flag is not written), 202 when a volume cannot be dismounted.
    virtual ZYKStatus ejectDevice(CZYKImpl& device, bool& ejected) = 0;
};

} // namespace zyk
