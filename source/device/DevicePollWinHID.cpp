/*
 * Turns Windows broadcasts, and a scan of the drives present, into arrival and removal events for
 * the base class to test and process. A broadcast passes through WndProc to handleMessage, which
 * picks the volume or the HID route. Arriving volumes are queued by drive letter with no look at
 * the drive beyond its type, while a HID interface is opened and identified before it is queued.
 * The window has to be created, pumped and destroyed on one thread.
 */
#include "DevicePollWinHID.h"

#include "DeviceEvent.h"
#include "DeviceHandle.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "PrivateCommands.h"
#include "SDKUtils.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace zyk {

namespace {

bool isHidGuid(const GUID& guid) {
    GUID hid;
    HidD_GetHidGuid(&hid);
    return std::memcmp(&guid, &hid, sizeof(GUID)) == 0;
}

// A UTF-16 text of at most `bytes` bytes, terminated or not, as ANSI text of at most `limit`
// characters; false when it does not convert or is longer.
bool convertHidText(const WCHAR* text, size_t bytes, size_t limit, std::string& out) {
    // The size is in bytes: 102 bytes give 51 units, and the scan stops there even when no
    // terminator was stored.
    size_t units = bytes / sizeof(WCHAR);
    size_t length = 0;
    while (length < units && text[length] != 0)
        ++length;
    // WideCharToMultiByte fails for a length of 0, so an empty text, which is valid, is answered
    // here.
    if (length == 0) {
        out.clear();
        return true;
    }
    char buffer[64];
    // Given an explicit length, the call writes no terminator, hence the assign by count. A text
    // whose ANSI form exceeds 64 bytes answers 0 and fails like one over the limit.
    int n = WideCharToMultiByte(CP_ACP, 0, text, int(length), buffer, int(sizeof(buffer)), nullptr, nullptr);
    if (n <= 0 || size_t(n) > limit)
        return false;
    out.assign(buffer, size_t(n));
    return true;
}

int deviceTypeOfRoot(const char* root) {
    UINT type = GetDriveTypeA(root);
    if (type == DRIVE_REMOVABLE)
        return DEVICE_TYPE_REMOVABLE;
    if (type == DRIVE_CDROM)
        return DEVICE_TYPE_CDROM;
    return DEVICE_TYPE_ANY;
}

} // namespace

std::string interfaceNameOf(const DEV_BROADCAST_DEVICEINTERFACE_A& broadcast) {
    size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    if (broadcast.dbcc_size <= offset)
        return std::string();
    // The name starts at offset 28, after three DWORDs and the GUID, so a size of 40 leaves at
    // most 12 characters to read.
    size_t room = broadcast.dbcc_size - offset;
    size_t length = 0;
    while (length < room && broadcast.dbcc_name[length] != 0)
        ++length;
    return std::string(broadcast.dbcc_name, length);
}

CDevicePollWin::CDevicePollWin() : m_hWnd(nullptr), m_hNotify(nullptr), m_bClassRegistered(false) {}

CDevicePollWin::~CDevicePollWin() {
    // Normally undone on the poll thread by stop; a window of another thread cannot be
    // destroyed from here, so only what is left is tried.
    destroyWindow();
}

void CDevicePollWin::start() {
    // Queues the drives already plugged in, for which no arrival broadcast will come; the first
    // poll then tests them.
    scanDrives();
    createWindow();
}

void CDevicePollWin::stop() {
    destroyWindow();
}

void CDevicePollWin::createWindow() {
    if (m_hNotify != nullptr)
        ZYK_ASSERT_TEXT(false, "m_hNotify == NULL");
    if (m_hWnd != nullptr)
        ZYK_ASSERT_TEXT(false, "m_hWnd == NULL");

    WNDCLASSA wc;
    std::memset(&wc, 0, sizeof(wc));
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &CDevicePollWin::WndProc;
    wc.lpszClassName = CLASS_NAME;
    // A failure does not end the setup, since the class may exist already. The flag records only a
    // registration made here, so destroyWindow leaves any other alone.
    if (RegisterClassA(&wc) != 0)
        m_bClassRegistered = true;
    else
        ZYK_LOG_ERROR("CDevicePollWin::createWindow - RegisterClassA failed, error %u", GetLastError());

    // A top-level window, not a message-only one: volume and power broadcasts reach top-level
    // windows only.
    m_hWnd = CreateWindowExA(WS_EX_NOPARENTNOTIFY, CLASS_NAME, "", WS_BORDER, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    if (m_hWnd == nullptr) {
        ZYK_LOG_ERROR("CDevicePollWin::createWindow - CreateWindowExA failed, error %u", GetLastError());
        return;
    }
    // Set only after creation, so messages sent during it find no object and get the default
    // handling.
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    // Volume broadcasts come unasked; those for HID interfaces are sent only to a window
    // registered for their class.
    if (CPlatformFactory::Instance()->isNT()) {
        DEV_BROADCAST_DEVICEINTERFACE_A filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.dbcc_size = 32;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        HidD_GetHidGuid(&filter.dbcc_classguid);
        m_hNotify = RegisterDeviceNotificationA(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (m_hNotify == nullptr)
            ZYK_LOG_ERROR("CDevicePollWin::createWindow - RegisterDeviceNotificationA failed, error %u",
                          GetLastError());
    }
}

void CDevicePollWin::destroyWindow() {
    if (m_hNotify != nullptr) {
        if (!UnregisterDeviceNotification(m_hNotify))
            ZYK_LOG_ERROR("CDevicePollWin - UnregisterDeviceNotification failed, error %u", GetLastError());
        m_hNotify = nullptr;
    }
    if (m_hWnd != nullptr) {
        // DestroyWindow sends messages to WndProc; with the pointer cleared they no longer reach
        // this object.
        SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
        if (!DestroyWindow(m_hWnd))
            ZYK_LOG_ERROR("CDevicePollWin - DestroyWindow failed, error %u", GetLastError());
        m_hWnd = nullptr;
    }
    // The class can be unregistered only when no window of it is left, so this comes last. The
    // members are reset even after a failure, which makes a second call, from the destructor, do
    // nothing.
    if (m_bClassRegistered) {
        if (!UnregisterClassA(CLASS_NAME, nullptr))
            ZYK_LOG_ERROR("CDevicePollWin - UnregisterClassA failed, error %u", GetLastError());
        m_bClassRegistered = false;
    }
}

void CDevicePollWin::pump() {
    MSG msg;
    // Does not wait. A posted message is removed and not dispatched; device and power broadcasts
    // are sent messages, which reach WndProc inside the call.
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
}

LRESULT CALLBACK CDevicePollWin::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CDevicePollWin*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self != nullptr)
        self->handleMessage(hwnd, message, wParam, lParam);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CDevicePollWin::handleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_POWERBROADCAST && wParam == 7) {
        ZYK_LOG_DEBUG("CDevicePollWin::WndProc - System is back from suspend, handle connected devices");
        scanDrives();
        return 0;
    }
    // Some device-change messages carry no data block; a null lParam must not be read as a header
    // below.
    if (message != WM_DEVICECHANGE || lParam == 0)
        return 0;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (wParam == DBT_DEVICEARRIVAL) {
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
            if (isHidGuid(iface->dbcc_classguid)) {
                std::string name = interfaceNameOf(*iface);
                ZYK_LOG_DEBUG("CDevicePollWin::WndProc - HID arrival: %s", name.c_str());
                deviceArrivel(name.c_str());
            }
        } else if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
            const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
            // Only bits 0 to 25, the letters A to Z, may be set. Windows sets flags for a medium
            // change or a network volume, and such arrivals are ignored.
            if (volume->dbcv_unitmask < (1u << 26) && volume->dbcv_flags == 0) {
                ZYK_LOG_DEBUG("CDevicePollWin::WndProc - Volume arrival: %d,%d,%d,%d,%d,%d",
                              int(volume->dbcv_unitmask), int(volume->dbcv_size),
                              int(volume->dbcv_devicetype), int(volume->dbcv_reserved),
                              int(volume->dbcv_unitmask), int(volume->dbcv_flags));
                deviceArrivel(volume->dbcv_unitmask);
            }
        }
    } else if (wParam == DBT_DEVICEREMOVECOMPLETE) {
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
            if (isHidGuid(iface->dbcc_classguid)) {
                std::string name = interfaceNameOf(*iface);
                ZYK_LOG_DEBUG("CDevicePollWin::WndProc - HID removal: %s", name.c_str());
                interfaceRemoval(name.c_str());
            }
        } else if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
            const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
            ZYK_LOG_DEBUG("CDevicePollWin::WndProc - Volume removal: %d", int(volume->dbcv_unitmask));
            deviceRemoval(volume->dbcv_unitmask);
        }
    }
    return 0;
}

void CDevicePollWin::deviceArrivel(DWORD unitMask) {
    // Each letter gets its own event: mask 24 has bits 4 and 3, so E: is queued with mask 16, then
    // D: with mask 8.
    for (int bit = 25; bit >= 0; --bit) {
        DWORD value = 1u << bit;
        if ((unitMask & value) == 0)
            continue;
        std::unique_ptr<CDeviceEvent> event(CPlatformFactory::Instance()->createConnectEvent());
        if (!event)
            continue; // no connect event on this platform: the arrival is dropped
        char root[4] = {char('A' + bit), ':', '\\', 0};
        event->params().m_nDriveMask = value;
        event->params().m_nDeviceType = deviceTypeOfRoot(root);
        ZYK_LOG_DEBUG("CDevicePollWin::deviceArrivel - %d arrived, type %d", int(value),
                      event->params().m_nDeviceType);
        RegisterEvent(*event);
    }
}

void CDevicePollWin::deviceRemoval(DWORD unitMask) {
    for (int bit = 25; bit >= 0; --bit) {
        DWORD value = 1u << bit;
        if ((unitMask & value) == 0)
            continue;
        char root[4] = {char('A' + bit), ':', '\\', 0};
        UINT type = GetDriveTypeA(root);
        // A letter that still has a root is not gone: a CD drive that only lost its medium still
        // answers DRIVE_CDROM and gives no removal event.
        if (type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR)
            continue;
        std::unique_ptr<CDeviceEvent> event(CPlatformFactory::Instance()->createDisconnectEvent());
        if (!event)
            continue;
        event->params().m_nDriveMask = value;
        event->params().m_nDeviceType = DEVICE_TYPE_ANY;
        ZYK_LOG_DEBUG("CDevicePollWin::deviceRemoval - %d removed", int(value));
        RegisterRemoval(*event);
    }
}

void CDevicePollWin::deviceArrivel(const char* interfaceName) {
    std::unique_ptr<CDeviceEvent> event(CPlatformFactory::Instance()->createConnectEvent());
    if (!event)
        return;
    event->params().setPath(interfaceName, DEVICE_TYPE_ANY, -1);
    // A device that cannot be opened, identified or validated is dropped here and does not become
    // a pending event, so it gets no retries.
    if (readHIDParams(event->params())) {
        ZYK_LOG_DEBUG("CDevicePollWin::deviceArrivel - %s arrived", interfaceName);
        RegisterEvent(*event);
    }
}

void CDevicePollWin::interfaceRemoval(const char* interfaceName) {
    std::unique_ptr<CDeviceEvent> event(CPlatformFactory::Instance()->createDisconnectEvent());
    if (!event)
        return;
    // The interface is gone and can no longer be opened to read its identity, so the path is what
    // the event carries.
    event->params().setPath(interfaceName, DEVICE_TYPE_ANY, -1);
    event->params().m_nDriveMask = 0;
    event->params().m_nDeviceType = DEVICE_TYPE_ANY;
    RegisterRemoval(*event);
}

bool CDevicePollWin::readHIDParams(CDeviceParams& params) {
    CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle.open(DEVICE_TYPE_ANY, -1) == INVALID_HANDLE_VALUE)
        return false;
    bool ok = false;
    // A one-pass loop: each failed step breaks out to the single close below.
    do {
        HIDD_ATTRIBUTES attributes;
        std::memset(&attributes, 0, sizeof(attributes));
        attributes.Size = sizeof(attributes);
        WCHAR product[51];
        WCHAR serial[51];
        WCHAR maker[27];
        std::memset(product, 0, sizeof(product));
        std::memset(serial, 0, sizeof(serial));
        std::memset(maker, 0, sizeof(maker));
        if (!HidD_GetAttributes(handle.handle(), &attributes) ||
            !HidD_GetProductString(handle.handle(), product, 102) ||
            !HidD_GetSerialNumberString(handle.handle(), serial, 102) ||
            !HidD_GetManufacturerString(handle.handle(), maker, 54))
            break;
        std::string productText, serialText, makerText;
        if (!convertHidText(product, 102, CDeviceParams::PRODUCT_LEN, productText) ||
            !convertHidText(serial, 102, CDeviceParams::SERIAL_LEN, serialText) ||
            !convertHidText(maker, 54, CDeviceParams::VENDOR_LEN, makerText))
            break;
        params.m_nUsbVendorId = attributes.VendorID;
        params.m_nUsbProductId = attributes.ProductID;
        params.setVendorString(makerText.c_str());
        params.setProductString(productText.c_str());
        params.setSerialNumber(serialText.c_str());
        params.m_nDeviceType = DEVICE_TYPE_HID;
        // The validator sees the identity just filled in, and a device it refuses is sent no
        // private command. On failure params may be partly filled, so the caller must look at the
        // result first.
        if (CSDKUtils::runValidator(handle, params) != 0)
            break;
        CPrivateCommand0007 command;
        CZYKCommandSet* commands = CVersionFactory::Instance()->getCommandExecutor(handle);
        if (commands == nullptr || !commands->execute(handle, command))
            break;
        params.m_firmwareVersion = command.getVersion();
        ok = true;
    } while (false);
    handle.close();
    return ok;
}

void CDevicePollWin::scanDrives() {
    // Each root takes 4 bytes with its terminator, so 26 letters need 104 and a final zero; 128 is
    // enough.
    char buffer[128];
    std::memset(buffer, 0, sizeof(buffer));
    DWORD n = GetLogicalDriveStringsA(sizeof(buffer), buffer);
    // An answer above 128 is the size needed, not a count of characters written, so it is cut to
    // 127 to keep the walk inside the buffer.
    if (n == 0 || n > sizeof(buffer)) {
        ZYK_LOG_ERROR("CDevicePollWin::scanDrives - GetLogicalDriveStringsA failed, answer %u, error %u", n,
                      GetLastError());
        if (n == 0)
            return;
        n = sizeof(buffer) - 1;
    }
    buffer[sizeof(buffer) - 1] = 0;
    for (const char* root = buffer; root < buffer + n && *root != 0; root += std::strlen(root) + 1) {
        char letter = char(std::toupper(static_cast<unsigned char>(root[0])));
        if (letter < 'C' || letter > 'Z')
            continue;
        UINT type = GetDriveTypeA(root);
        // Fixed and network drives are left out. Letter E gives 1 << 4, so mask 16.
        if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM)
            deviceArrivel(DWORD(1u << (letter - 'A')));
    }
}

} // namespace zyk
