/*
 * Decides when a Windows device arrival has settled enough to be announced. Each merged event
 * restarts a time window and raises a count; TestReady weighs both, together with an existing
 * registry entry, validates the device and records it in the registry before it answers true. An
 * invalid device uses up its tries through giveUp. The Windows Me variant instead probes the SCSI
 * adapters' paths and looks up the drive letter in the registry.
 */
#include "DeviceEventWin.h"

#include "Logger.h"
#include "PlatformFactory.h"
#include "RegistryHandler.h"
#include "SCSIExecWinMe.h"
#include "SDKUtils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zyk {

namespace {

// The returned string ends at the first zero byte, so anything behind it in the buffer is dropped.
// A failed conversion gives an empty string, which driveLetterMatches tests for.
std::string firstRoot(const CDeviceParams& params) {
    char buffer[128];
    unsigned int size = sizeof(buffer);
    if (CSDKUtils::driveMaskToPaths(params.m_nDriveMask, buffer, size) != ZYK_OK)
        return std::string();
    return std::string(buffer);
}

} // namespace

CDeviceEventConnectWin::CDeviceEventConnectWin(int windowBase)
    : m_dwTick(GetTickCount()), m_nWindowBase(windowBase), m_nState(STATE_VALIDATE) {}

// A copy keeps the start time and window of the source but not its validation result, so a clone
// validates the device again.
CDeviceEventConnectWin::CDeviceEventConnectWin(const CDeviceEventConnectWin& other)
    : CDeviceEventConnect(other), m_dwTick(other.m_dwTick), m_nWindowBase(other.m_nWindowBase),
      m_nState(STATE_VALIDATE) {}

CDeviceEvent* CDeviceEventConnectWin::clone() const {
    return new CDeviceEventConnectWin(*this);
}

bool CDeviceEventConnectWin::isSameEvent(const CDeviceEvent& other) const {
    return isSameWinDevice(m_params, other.params());
}

bool CDeviceEventDisconnectWin::isSameEvent(const CDeviceEvent& other) const {
    return isSameWinDevice(m_params, other.params());
}

// Once a removal has been counted, arrivals count as well. For arrival, removal, arrival merged
// into this event, the first is ignored and the count ends at 2.
void CDeviceEventConnectWin::onEvent(const CDeviceEvent& other) {
    // A repeated arrival broadcast before any removal changes nothing.
    if (m_nCount == 0 && other.isConnect())
        return;
    CDeviceEvent::onEvent(other);
}

// Restarting the clock makes the window measure the quiet time since the last counted event. The
// count is already raised here, so the window doubles once, at the second event: a removable drive
// with base 2 goes from 3000 to 6000 ms.
void CDeviceEventConnectWin::onRepeat(const CDeviceEvent&) {
    m_dwTick = GetTickCount();
    if (m_nCount == 2)
        m_nWindowBase *= 2;
}

// The number of counted events after which TestReady stops waiting for the time window.
int CDeviceEventConnectWin::threshold() const {
    switch (m_params.m_nDeviceType) {
    case DEVICE_TYPE_CDROM:
    case DEVICE_TYPE_HID:
        return 2;
    case DEVICE_TYPE_REMOVABLE:
        return 4;
    default:
        ZYK_ASSERT_TEXT(false, "false");
        return 4;
    }
}

// In milliseconds, since the result is compared with GetTickCount differences. A base of 1 gives
// 750 for a CD-ROM, 1000 for HID and 1500 for a removable drive.
DWORD CDeviceEventConnectWin::timeWindow() const {
    DWORD base = DWORD(m_nWindowBase);
    switch (m_params.m_nDeviceType) {
    case DEVICE_TYPE_CDROM:
        return base * 750;
    case DEVICE_TYPE_HID:
        return base * 1000;
    case DEVICE_TYPE_REMOVABLE:
        return base * 1500;
    default:
        ZYK_ASSERT_TEXT(false, "false");
        return base;
    }
}

bool CDeviceEventConnectWin::TestReady() {
    DWORD now = GetTickCount();
    // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFB to 5 is 10
    // ms. A start time slightly ahead of now gives its distance, so -50 counts as 50. Negating in
    // 64 bits avoids overflow at the lowest int.
    int diff = int(now - m_dwTick);
    DWORD elapsed = DWORD(diff < 0 ? -static_cast<long long>(diff) : diff);
    std::string root = firstRoot(m_params);
    DWORD window = timeWindow();
    int limit = threshold();

    // Any of the three conditions puts the state back to STATE_VALIDATE, so a device validated on
    // an earlier try is validated afresh before it is announced. Until then a validated state is
    // kept and the check is not repeated.
    if (CRegistryHandler::exists(m_params)) {
        m_nState = STATE_VALIDATE;
        ZYK_LOG_DEBUG("CDeviceEventConnectWin::TestReady - %s, ready due to registry", root.c_str());
    } else if (elapsed >= window) {
        m_nState = STATE_VALIDATE;
    } else if (m_nCount >= limit) {
        m_nState = STATE_VALIDATE;
        ZYK_LOG_DEBUG("CDeviceEventConnectWin::TestReady - %s ready due to counter", root.c_str());
    }

    bool ready = false;
    if (m_nState != STATE_VALIDATED)
        m_nState = CSDKUtils::validateDevice(m_params);
    if (m_nState == STATE_VALIDATED) {
        bool marked = false;
        // Without privileged access a removable drive is ready as soon as it validates, with no
        // wait. Setting marked keeps the registry write below from being tried.
        if (!CSDKUtils::isPrivilegedAccess() && m_params.m_nDeviceType == DEVICE_TYPE_REMOVABLE) {
            ready = true;
            marked = true;
        } else {
            marked = CRegistryHandler::exists(m_params);
            // A validated device still waits here until it has a registry entry, its window has
            // passed or enough events have been counted.
            ready = marked || elapsed >= window || m_nCount >= limit;
        }
        if (ready && !marked) {
            ZYK_LOG_DEBUG(
                "CDeviceEventConnectWin::TestReady - writing device info into the registry, %d events "
                "received",
                m_nCount);
            CRegistryHandler::create(m_params);
            // A new HID entry replaces the CD-ROM and removable entries made from the same
            // parameters. The type is changed on a copy, so the event itself stays HID.
            if (m_params.m_nDeviceType == DEVICE_TYPE_HID) {
                CDeviceParams other(m_params);
                other.m_nDeviceType = DEVICE_TYPE_CDROM;
                CRegistryHandler::remove(other);
                other.m_nDeviceType = DEVICE_TYPE_REMOVABLE;
                CRegistryHandler::remove(other);
            }
        }
    }
    if (m_nState == STATE_INVALID) {
        ZYK_LOG_DEBUG("CDeviceEventConnectWin::TestReady - %s invalid device", root.c_str());
        giveUp();
    }
    return ready;
}

// The base of 0 is harmless because this class's TestReady uses no time window. The executor is
// shut down and started again for the new arrival; when the platform has another executor type,
// the cast gives null and this is skipped.
CDeviceEventConnectWinMe::CDeviceEventConnectWinMe() : CDeviceEventConnectWin(0) {
    auto* exec = dynamic_cast<CSCSIExecWinMe*>(CPlatformFactory::Instance()->getSCSIExec());
    if (exec != nullptr) {
        exec->fini();
        exec->init();
    }
}

bool CDeviceEventConnectWinMe::TestReady() {
    auto* exec = dynamic_cast<CSCSIExecWinMe*>(CPlatformFactory::Instance()->getSCSIExec());
    // The low byte holds the adapter count, so at most 255 paths are probed, and none without the
    // executor. Adapter 7 becomes "000007".
    unsigned adapters = exec != nullptr ? unsigned(exec->supportInfo() & 0xFF) : 0;
    for (unsigned a = 1; a <= adapters; ++a) {
        char path[16];
        std::snprintf(path, sizeof(path), "000%03u", a);
        // The path is stored in m_params before validation, so on a match the event keeps the path
        // of the adapter that was found.
        m_params.setPath(path, m_params.m_nDeviceType, -1);
        m_params.setPath(path, DEVICE_TYPE_ANY, -1);
        int answer = CSDKUtils::validateDevice(m_params);
        if (answer == 0) {
            ZYK_LOG_DEBUG("CDeviceEventConnectWinMe::TestReady - this seems like a Pocketron");
            if (driveLetterMatches(m_params)) {
                ZYK_LOG_DEBUG(
                    "CDeviceEventConnectWinMe::TestReady - not only this is a Pocketron, it has the same "
                    "drive letter assignment we are looking for - BINGO!");
                return true;
            }
        } else if (answer == 1) {
            // The loop goes on after this, so a later adapter can still match within the same
            // call; otherwise no further try is allowed.
            giveUp();
        }
    }
    return false;
}

namespace {

// Trailing blanks must go before the inner ones become underscores, or padding would end up in the
// key: "Flash Disk  " gives "FLASH_DISK". Null gives an empty string.
std::string keyText(const char* text) {
    std::string out(text != nullptr ? text : "");
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    for (char& c : out)
        if (c == ' ')
            c = '_';
    return out;
}

// Bit 0 stands for A, so "E" matches a mask of 0x10. Characters other than letters are skipped.
bool letterInMask(const char* value, DWORD length, unsigned int mask) {
    for (DWORD i = 0; i < length && value[i] != 0; ++i) {
        char c = char(std::toupper(static_cast<unsigned char>(value[i])));
        if (c >= 'A' && c <= 'Z' && (mask & (1u << (c - 'A'))) != 0)
            return true;
    }
    return false;
}

} // namespace

// Searches two levels below Enum\SCSI: first a key naming the vendor or product, then a subkey
// containing the full instance text. The revision has two decimals, so 2.5 is looked for as
// "REV_2.50".
bool CDeviceEventConnectWinMe::driveLetterMatches(const CDeviceParams& params) {
    std::string root = firstRoot(params);
    const char* kind = (!root.empty() && GetDriveTypeA(root.c_str()) == DRIVE_CDROM) ? "CDROM" : "DISK";
    std::string vendor = keyText(params.vendorString());
    std::string product = keyText(params.productString());
    char instance[160];
    std::snprintf(instance, sizeof(instance), "USBSTOR&%s&VEN_%s&PROD_%s&REV_%.2f&%s&", kind, vendor.c_str(),
                  product.c_str(), params.m_firmwareVersion.getNumber(), params.serialNumber());

    HKEY scsi = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum\\SCSI", 0, KEY_READ, &scsi) != ERROR_SUCCESS)
        return false;
    bool match = false;
    bool done = false;
    for (DWORD i = 0; !done; ++i) {
        char name[256];
        DWORD nameLength = sizeof(name);
        if (RegEnumKeyExA(scsi, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        name[sizeof(name) - 1] = 0;
        // The empty tests matter because strstr finds an empty string in every name, which would
        // let unrelated keys through.
        bool named = (!vendor.empty() && std::strstr(name, vendor.c_str()) != nullptr) ||
                     (!product.empty() && std::strstr(name, product.c_str()) != nullptr);
        if (!named)
            continue;
        HKEY device = nullptr;
        if (RegOpenKeyExA(scsi, name, 0, KEY_READ, &device) != ERROR_SUCCESS)
            break;
        for (DWORD j = 0;; ++j) {
            char sub[256];
            DWORD subLength = sizeof(sub);
            if (RegEnumKeyExA(device, j, sub, &subLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            sub[sizeof(sub) - 1] = 0;
            if (std::strstr(sub, instance) == nullptr)
                continue;
            HKEY unit = nullptr;
            if (RegOpenKeyExA(device, sub, 0, KEY_READ, &unit) != ERROR_SUCCESS)
                break;
            char value[64];
            // One byte is held back for a closing zero, since a registry string may be stored
            // without one.
            DWORD valueLength = sizeof(value) - 1;
            DWORD type = 0;
            LONG read = RegQueryValueExA(unit, "CurrentDriveLetterAssignment", nullptr, &type,
                                         reinterpret_cast<LPBYTE>(value), &valueLength);
            RegCloseKey(unit);
            if (read != ERROR_SUCCESS)
                continue;
            if (valueLength > sizeof(value) - 1)
                valueLength = sizeof(value) - 1;
            value[valueLength] = 0;
            match = letterInMask(value, valueLength, params.m_nDriveMask);
            // The first matching subkey with a readable assignment settles the answer, even when
            // its letter is not in the mask. An unreadable value only moves the search on.
            done = true;
            break;
        }
        // The breaks of the inner loop all lead here, so the device key is closed on each of those
        // paths.
        RegCloseKey(device);
    }
    RegCloseKey(scsi);
    return match;
}

} // namespace zyk
