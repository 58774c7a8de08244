#include "SDKUtils.h"

#include "AccessHelperIds.h"
#include "DeviceParams.h"
#include "DeviceHandle.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "SDKInitFlags.h"
#include "win32.h"

#include <atomic>
#include <cstring>

namespace zyk {

namespace {
// 0 unknown, 1 yes, 2 no. Every writer stores the same answer, so no lock.
std::atomic<int> g_privileged{0};

bool store(bool yes) {
    g_privileged.store(yes ? 1 : 2);
    return yes;
}
} // namespace

bool CSDKUtils::isPrivilegedAccess() {
    int platform = CPlatformFactory::Instance()->platform();
    if (platform == 12)
        return store(true);
    int known = g_privileged.load();
    if (known != 0)
        return known == 1;
    if (sdkInitFlags() & INIT_FLAG_NO_RAW_ACCESS)
        return store(false);
    if (platform == 4 || platform == 3)
        return store(true);
    HANDLE h = CreateFileA("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return store(true);
    }
    CDeviceHandle::ComInitForThread();
    IUnknown* helper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ZYKAccessHelper, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  IID_IZYKAccessHelper, reinterpret_cast<void**>(&helper));
    if (helper != nullptr)
        helper->Release();
    return store(SUCCEEDED(hr) && helper != nullptr);
}

void CSDKUtils::resetPrivilegedAccess() { g_privileged.store(0); }

ZYKStatus CSDKUtils::driveMaskToPaths(unsigned int mask, char* buffer, unsigned int& size) {
    if (buffer != nullptr)
        std::memset(buffer, 0, size);
    mask &= (1u << 26) - 1; // bits above Z name no drive
    if (mask == 0)
        return ZYK_PATH_ERROR;
    unsigned int needed = 1;
    unsigned int used = 0;
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i)))
            continue;
        needed += 4;
        if (buffer != nullptr && used + 4 <= size) {
            buffer[used] = static_cast<char>('A' + i);
            buffer[used + 1] = ':';
            buffer[used + 2] = '\\';
            buffer[used + 3] = '\0';
            used += 4;
        }
    }
    if (buffer == nullptr || needed > size) {
        size = needed;
        return ZYK_BUFFER_TOO_SMALL;
    }
    return ZYK_OK;
}

unsigned int CSDKUtils::driveLetterToBit(const char* text) {
    if (text == nullptr)
        return 0;
    int index = text[0] - 'A';
    // Outside A..Z the shift would be undefined.
    return index >= 0 && index < 26 ? 1u << index : 0;
}

namespace {
int deviceTypeOfText(const char* text) {
    if (std::strcmp(text, "REMOVABLE") == 0)
        return DEVICE_TYPE_REMOVABLE;
    if (std::strcmp(text, "CDROM") == 0)
        return DEVICE_TYPE_CDROM;
    return DEVICE_TYPE_ANY;
}
} // namespace

int CSDKUtils::deviceTypeOfDrive(int driveIndex) {
    if (driveIndex < 0 || driveIndex >= 26)
        return DEVICE_TYPE_ANY;
    return deviceTypeOfText(CDeviceHandle::driveTypeTextOfLetter(driveIndex));
}

int CSDKUtils::deviceTypeOfMountPoint(const char* mountPoint) {
    ZYK_ASSERT_TEXT(mountPoint != nullptr, "szMountPoint");
    if (mountPoint == nullptr)
        return DEVICE_TYPE_ANY;
    return deviceTypeOfText(CDeviceHandle::driveTypeText(mountPoint));
}

} // namespace zyk
