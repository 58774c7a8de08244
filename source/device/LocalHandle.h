// A device handle on a private copy of a drive's descriptor (read and write, shared both ways,
// closed when it goes), and a private command run on a handle by the drive's command set.
#pragma once

#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "PrivateCommand.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"
#include "win32.h"

#include <optional>

namespace zyk {

class CLocalHandle {
public:
    explicit CLocalHandle(const CDeviceParams& params)
        : m_params(params),
          m_handle(&m_params, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE) {}
    explicit CLocalHandle(const CZYKImpl& device) : CLocalHandle(device.snapshot()) {}
    CLocalHandle(const CLocalHandle&) = delete;
    CLocalHandle& operator=(const CLocalHandle&) = delete;

    bool open() { return m_handle.open(DEVICE_TYPE_ANY, -1) != INVALID_HANDLE_VALUE; }
    CDeviceHandle& handle() { return m_handle; }
    const CDeviceParams& params() const { return m_params; }
    CDeviceParams* mutableParams() { return &m_params; }

private:
    CDeviceParams m_params;
    CDeviceHandle m_handle;
};

// Opens a private handle on the device's drive in `local`; false when there is no device or the
// handle cannot be opened.
inline bool openLocalHandle(const CZYKImpl* device, std::optional<CLocalHandle>& local) {
    if (device == nullptr)
        return false;
    local.emplace(*device);
    return local->open();
}

// True when the drive's command set ran the command and it succeeded.
inline bool runPrivateCommand(CDeviceHandle& handle, CPrivateCommand& command) {
    CZYKCommandSet* executor = CVersionFactory::Instance()->getCommandExecutor(handle);
    return executor != nullptr && executor->execute(handle, command);
}

} // namespace zyk
