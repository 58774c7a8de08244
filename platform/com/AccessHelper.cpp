// The privileged device-access helper, present when the machine's profile says it is
// installed. It opens a device path on behalf of the process that asks and leaves the handle
// in that process. It serves only the calling process, and only device paths of units of
// the machine's plugged drives: the fixed disk, files and anything else are refused.
#include "com/ComClasses.h"
#include "devices/DeviceObject.h"
#include "kernel/MachineContext.h"
#include "win32/devices.h"
#include "win32/nls.h"

#include <string>

namespace {

const CLSID CLSID_DeviceAccessHelper = {
    0x7D41B2E9, 0x3C58, 0x4F0A, {0x9B, 0x16, 0x52, 0xE8, 0xC0, 0xA4, 0xD7, 0xF3}};
const IID IID_IDeviceAccessHelper = {
    0xE6A09C34, 0x71BD, 0x4E82, {0x8F, 0x5C, 0x0D, 0x9B, 0x3A, 0x62, 0x17, 0xC8}};

// Function table: the three IUnknown entries, four entries of the helper's own, then the open
// call at index 7 (the position callers rely on).
struct IDeviceAccessHelper : IUnknown {
    virtual HRESULT GetVersion(DWORD* version) = 0;
    virtual HRESULT IsDeviceSupported(BSTR* path, BOOL* supported) = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    // *result: a device handle of process *pid, or -1 when refused.
    virtual HRESULT OpenDevice(BSTR* path, LONG* result, DWORD* pid) = 0;
};

// The device target after "\\.\", or empty when the text is no device path.
std::string deviceTarget(BSTR path) {
    if (!path)
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(SysStringLen(path)), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0)
        return {};
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(SysStringLen(path)), text.data(), n, nullptr,
                        nullptr);
    if (text.compare(0, 4, "\\\\.\\") != 0 || text.size() == 4 || text.find('\0') != std::string::npos)
        return {};
    return text.substr(4);
}

class DeviceAccessHelper : public qmplat::ComObject<IDeviceAccessHelper> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDeviceAccessHelper)) {
            AddRef();
            *ppv = static_cast<IDeviceAccessHelper*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetVersion(DWORD* version) override {
        if (!version)
            return E_POINTER;
        *version = 0x00010000;
        return S_OK;
    }
    HRESULT IsDeviceSupported(BSTR* path, BOOL* supported) override {
        if (!path || !supported)
            return E_POINTER;
        std::string target = deviceTarget(*path);
        *supported = !target.empty() && target != "C:" && target != "c:";
        return S_OK;
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT OpenDevice(BSTR* path, LONG* result, DWORD* pid) override {
        if (!path || !result || !pid)
            return E_POINTER;
        *result = -1;
        // An in-process helper can only make handles of its own process.
        if (*pid != GetCurrentProcessId())
            return E_ACCESSDENIED;
        std::string target = deviceTarget(*path);
        if (target.empty())
            return E_INVALIDARG;
        HANDLE h = qmplat::openDevicePath(target, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, true, *pid);
        if (h == INVALID_HANDLE_VALUE)
            return E_ACCESSDENIED;
        *result = static_cast<LONG>(reinterpret_cast<intptr_t>(h));
        return S_OK;
    }
};

} // namespace

qmplat::ComClass qmplat::deviceAccessHelperClass() {
    return {
        CLSID_DeviceAccessHelper,
        CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
        [] { return qmplat::currentProfile().accessHelper; },
        []() -> IUnknown* { return new (std::nothrow) DeviceAccessHelper; },
    };
}
