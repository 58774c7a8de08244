// The hidden area's page commands on a drive: 0x0130, 0x0131, 0x0132 and 0x0101 through the
// command executor on one device handle (opened for a command when it is closed).
#pragma once

#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "HAPage.h"

namespace zyk {

class CZYKImpl;
class CPrivateCommand;

class CHADevicePageIO : public CHAPageIO {
public:
    explicit CHADevicePageIO(CZYKImpl* device);
    ~CHADevicePageIO() override;

    // Takes the device's current paths and opens the handle (mode 0); false when it cannot.
    bool open();
    void close();

    bool writePage(WORD page, const BYTE* page512) override;
    bool readPage(WORD page, DWORD mode, BYTE* page512) override;
    bool readProtectedPage(WORD page, BYTE* page512) override;
    bool readPublicModulus(BYTE* modulus64) override;
    int deviceStatus() const override;

private:
    bool run(CPrivateCommand& command);

    CZYKImpl* m_pDevice;
    CDeviceParams m_params;
    CDeviceHandle m_handle;
};

} // namespace zyk
