/*
 * Requests ejection of one USB drive by matching device nodes against the registry. ejectDevice
 * walks the present nodes and hands each USB node's driver key to findUSBInstance, which searches
 * the maker's registry keys for the instance holding that key. The node is taken when the instance
 * name contains the device's serial. That ends the walk: the volumes are dismounted first where
 * required, then the eject is requested. All of it depends on the function pointers resolved in
 * the constructor.
 */
#include "DeviceEjectWin.h"

#include "DiskUtils.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "SDKUtils.h"
#include "ZYKImpl.h"

#include <cctype>
#include <cstring>
#include <memory>

namespace zyk {

namespace {

const char kVendorPrefix[] = "Vid_0a3f&Pid_";
const char kUsbEnum[] = "SYSTEM\\CurrentControlSet\\Enum\\USB";

// A text shorter than the prefix stops at its own terminator, which differs from the prefix
// character, so nothing past its end is read.
bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) !=
            std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

// A device property as a text that ends inside the buffer; false when it cannot be read.
template <class Fn>
bool readProperty(Fn get, HDEVINFO list, SP_DEVINFO_DATA& data, DWORD property, char* buffer, DWORD size) {
    // Registry text may lack a terminator. Clearing the buffer and offering one byte less than its
    // size guarantees one.
    std::memset(buffer, 0, size);
    if (!get(list, &data, property, nullptr, reinterpret_cast<PBYTE>(buffer), size - 1, nullptr))
        return false;
    buffer[size - 1] = '\0';
    return true;
}

} // namespace

CDeviceEjectWin::CDeviceEjectWin()
    : m_hModule(LoadLibraryA("setupapi.dll")), m_pGetClassDevs(nullptr), m_pEnumDeviceInfo(nullptr),
      m_pGetProperty(nullptr), m_pEject(nullptr) {
    if (m_hModule == nullptr)
        return;
    m_pGetClassDevs = reinterpret_cast<GetClassDevsFn>(GetProcAddress(m_hModule, "SetupDiGetClassDevsA"));
    m_pEnumDeviceInfo =
        reinterpret_cast<EnumDeviceInfoFn>(GetProcAddress(m_hModule, "SetupDiEnumDeviceInfo"));
    m_pGetProperty =
        reinterpret_cast<GetPropertyFn>(GetProcAddress(m_hModule, "SetupDiGetDeviceRegistryPropertyA"));
    m_pEject = reinterpret_cast<EjectFn>(GetProcAddress(m_hModule, "CM_Request_Device_EjectA"));
    // One missing function unloads the module, so a non-null m_hModule means that every pointer
    // can be called. ejectDevice and loaded() rely on this.
    if (m_pGetClassDevs == nullptr || m_pEnumDeviceInfo == nullptr || m_pGetProperty == nullptr ||
        m_pEject == nullptr) {
        FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
}

CDeviceEjectWin::~CDeviceEjectWin() {
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
}

ZYKStatus CDeviceEjectWin::ejectDevice(CZYKImpl& device, bool& ejected) {
    if (m_hModule == nullptr)
        return ZYK_ERROR_OCCURED;
    const std::string serial = device.serialNumber();
    // An empty serial is in every instance name: it names no drive.
    if (serial.empty())
        return ZYK_ERROR_OCCURED;
    ZYKStatus result = ZYK_ERROR_OCCURED;
    // No class is named, so nodes of all classes are listed, limited to devices now present.
    HDEVINFO list = m_pGetClassDevs(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (list == INVALID_HANDLE_VALUE)
        return ZYK_ERROR_OCCURED;
    SP_DEVINFO_DATA data;
    std::memset(&data, 0, sizeof(data));
    // SetupDiEnumDeviceInfo refuses a structure whose cbSize is not set.
    data.cbSize = sizeof(SP_DEVINFO_DATA);
    char buffer[512];
    for (DWORD index = 0; m_pEnumDeviceInfo(list, index, &data); ++index) {
        if (!readProperty(m_pGetProperty, list, data, SPDRP_DEVICEDESC, buffer, sizeof(buffer)) ||
            std::strstr(buffer, "USB") == nullptr)
            continue;
        // The buffer is reused: the description has been tested and the driver key now replaces
        // it.
        if (!readProperty(m_pGetProperty, list, data, SPDRP_DRIVER, buffer, sizeof(buffer)))
            continue;
        std::string instance;
        if (!findUSBInstance(buffer, instance) || instance.find(serial) == std::string::npos)
            continue;
        const int platform = CPlatformFactory::Instance()->platform();
        // Dismounting needs both conditions: platform 9 goes straight to the request, as does
        // platform 10 without privileged access.
        if (CSDKUtils::isPrivilegedAccess() && platform >= 10) {
            CDeviceParams params = device.snapshot();
            std::unique_ptr<CDiskUtils> volumes(new CDiskUtils(true));
            if (!volumes->dismountAll(params, false)) {
                ZYK_LOG_ERROR("ejectDevice: unable to lock the device\n");
                // No request is made here, and `ejected` keeps the caller's value.
                result = ZYK_LOCK_FAILURE;
                break;
            }
            // Unlocked and closed before the request.
            volumes.reset();
        }
        // ZYK_OK means that the request was made. A veto by Windows shows only as `ejected` being
        // false.
        result = ZYK_OK;
        PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
        char vetoName[260] = {};
        ejected = m_pEject(data.DevInst, &veto, vetoName, sizeof(vetoName), 0) == CR_SUCCESS;
        break;
    }
    // Every way out of the loop passes here, so the list is released once.
    SetupDiDestroyDeviceInfoList(list);
    return result;
}

bool CDeviceEjectWin::findUSBInstance(const char* driverKey, std::string& instance) {
    if (driverKey == nullptr)
        return false;
    const size_t driverLength = std::strlen(driverKey);
    CRegKeyCloser usb;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUsbEnum, 0, KEY_READ, usb.receive()) != ERROR_SUCCESS)
        return false;
    // The prefix has 13 characters and the product id 4, so names of 17 pass. "Vid_0a3f&Pid_1234"
    // fits; the same name followed by "&MI_00" has 23 and is skipped.
    const size_t nameLength = std::strlen(kVendorPrefix) + 4;
    for (DWORD index = 0;; ++index) {
        char name[256] = {};
        // RegEnumKeyExA overwrites the size with the name's length, so it is set anew for each
        // key.
        DWORD size = sizeof(name);
        LONG r = RegEnumKeyExA(usb.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA)
            continue; // a name cut to the buffer is not the one looked for
        if (r != ERROR_SUCCESS)
            break;
        name[sizeof(name) - 1] = '\0';
        if (!startsWithNoCase(name, kVendorPrefix) || std::strlen(name) != nameLength)
            continue;
        CRegKeyCloser product;
        if (RegOpenKeyExA(usb.get(), name, 0, KEY_READ, product.receive()) != ERROR_SUCCESS)
            continue;
        for (DWORD i = 0;; ++i) {
            char instanceName[256] = {};
            DWORD instanceSize = sizeof(instanceName);
            LONG e = RegEnumKeyExA(product.get(), i, instanceName, &instanceSize, nullptr, nullptr, nullptr,
                                   nullptr);
            if (e == ERROR_MORE_DATA)
                continue;
            if (e != ERROR_SUCCESS)
                break;
            instanceName[sizeof(instanceName) - 1] = '\0';
            CRegKeyCloser key;
            if (RegOpenKeyExA(product.get(), instanceName, 0, KEY_READ, key.receive()) != ERROR_SUCCESS)
                continue;
            char value[256] = {};
            DWORD valueSize = sizeof(value) - 1;
            DWORD type = 0;
            // An instance without a readable "Driver" is skipped; its siblings are still looked at.
            if (RegQueryValueExA(key.get(), "Driver", nullptr, &type, reinterpret_cast<BYTE*>(value),
                                 &valueSize) != ERROR_SUCCESS)
                continue;
            // The stored size usually counts the terminator: a 43-character key may be reported as
            // 44 bytes. Trailing nulls are dropped so that the lengths can be compared, and the
            // bytes must then match exactly.
            size_t length = std::min<size_t>(valueSize, sizeof(value) - 1);
            while (length > 0 && value[length - 1] == '\0')
                --length;
            if (length == driverLength && std::memcmp(value, driverKey, length) == 0) {
                instance = instanceName;
                return true;
            }
        }
    }
    return false;
}

} // namespace zyk
