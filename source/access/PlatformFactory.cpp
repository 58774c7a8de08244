#include "PlatformFactory.h"

#include "SCSIExec.h"

#include "DevicePath.h"
#include "DriveHelper.h"
#include "Logger.h"
#include "win32.h"

#include <cstdio>
#include <cstring>

namespace zyk {

CPlatformFactory::CPlatformFactory()
    : m_pLock(new CWinCriticalSection), m_nPlatform(0), m_pSCSIExec(nullptr), m_pHIDExec(nullptr),
      m_pDriveHelper(nullptr), m_pDevicePath{} {
    detect();
}

// The executors' and helpers' complete types belong to their own files; their owners delete
// them through their virtual destructors once they exist. FIXME: delete the executors here
// once their classes are built (the creators answer null until then).
CPlatformFactory::~CPlatformFactory() {
    for (CDevicePath*& p : m_pDevicePath) {
        delete p;
        p = nullptr;
    }
    for (CDevicePath* p : m_retiredPaths)
        delete p;
    delete m_pDriveHelper;
    delete m_pSCSIExec;
    delete m_pLock;
}

int CPlatformFactory::platformByServicePack(int base) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return 6;
    char text[257] = {};
    DWORD size = 256;
    LONG e = RegQueryValueExA(key, "CSDVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS)
        return 6;
    text[size < 256 ? size : 256] = '\0'; // the value need not carry its terminator
    int servicePack = 0;
    if (std::sscanf(text, "Service Pack %d", &servicePack) != 1) {
        ZYK_ASSERT_TEXT(false, "0");
        return 0;
    }
    if (base == 6)
        return servicePack == 1 || servicePack == 2 ? 6 : servicePack == 3 ? 7 : 8;
    return servicePack == 2 ? 11 : 10;
}

void CPlatformFactory::detect() {
    OSVERSIONINFOEXA info;
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) {
        std::memset(&info, 0, sizeof(info));
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)))
            info.dwPlatformId = 0xFFFFFFFFu; // no version: platform 0, without a log line
    }
    if (info.dwPlatformId == 0xFFFFFFFFu) {
        setPlatform(0);
        return;
    }
    int platform = 0;
    switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32_WINDOWS:
        if (info.dwMajorVersion == 4) {
            if (info.dwMinorVersion == 10)
                platform = info.szCSDVersion[1] == 'A' ? 3 : 2;
            else if (info.dwMinorVersion == 90)
                platform = 4;
        }
        break;
    case VER_PLATFORM_WIN32_NT:
        if (info.dwMajorVersion <= 4)
            platform = 5;
        else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0)
            platform = platformByServicePack(6);
        else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 1)
            platform = platformByServicePack(10);
        else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 2)
            platform = 9;
        else if (info.dwMajorVersion == 6 && info.dwMinorVersion == 0)
            platform = 12;
        else {
            ZYK_LOG_TRACE("CPlatformFactory::detect - unknown windows type, setting to WinXP");
            platform = 10;
        }
        break;
    default:
        break;
    }
    setPlatform(platform);
    ZYK_LOG_TRACE("CPlatformFactory::detected - platform %d", m_nPlatform);
}

void CPlatformFactory::setPlatform(int platform) {
    if (platform != m_nPlatform) {
        // Detected again on another machine (tests): path providers of the old platform are
        // kept alive for callers still holding them, but no longer handed out.
        CWinCriticalSectionLock guard(*m_pLock);
        for (CDevicePath*& p : m_pDevicePath) {
            if (p != nullptr)
                m_retiredPaths.push_back(p);
            p = nullptr;
        }
    }
    m_nPlatform = platform;
}

bool CPlatformFactory::isWin98SEor2000SP3Plus() const {
    return m_nPlatform == 3 || (m_nPlatform >= 7 && m_nPlatform <= 12);
}

bool CPlatformFactory::isNT() const {
    return !(m_nPlatform >= 1 && m_nPlatform <= 4);
}

SCSIExecKind CPlatformFactory::scsiExecKindFor(int platform) {
    if (platform == 2 || platform == 3)
        return SCSIExecKind::Win98;
    if (platform == 4)
        return SCSIExecKind::WinMe;
    return SCSIExecKind::WinNT;
}

int CPlatformFactory::devicePathKindFor(int platform) {
    if (platform == 2 || platform == 3)
        return 1;
    if (platform == 4)
        return 2;
    return 0;
}

ConnectEventKind CPlatformFactory::connectEventKindFor(int platform, int* parameter) {
    *parameter = 0;
    if (platform == 2 || platform == 3)
        return ConnectEventKind::Win;
    if (platform == 4)
        return ConnectEventKind::WinMe;
    if (platform >= 6 && platform <= 9) {
        *parameter = 6;
        return ConnectEventKind::Win;
    }
    if (platform >= 10 && platform <= 12) {
        *parameter = 8;
        return ConnectEventKind::Win;
    }
    return ConnectEventKind::None;
}

CSCSIExec* CPlatformFactory::getSCSIExec() {
    if (m_pSCSIExec == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (m_pSCSIExec == nullptr)
            m_pSCSIExec = newSCSIExec(scsiExecKindFor(m_nPlatform));
    }
    return m_pSCSIExec;
}

CHIDExec* CPlatformFactory::getHIDExec() {
    if (m_pHIDExec == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (m_pHIDExec == nullptr)
            m_pHIDExec = newHIDExec();
    }
    return m_pHIDExec;
}

CDriveHelper* CPlatformFactory::getDriveHelper() {
    if (m_pDriveHelper == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (m_pDriveHelper == nullptr)
            m_pDriveHelper = new CDriveHelper;
    }
    return m_pDriveHelper;
}

CDevicePath* CPlatformFactory::getDevicePath(int mode) {
    if (mode < 0 || mode > 6)
        return nullptr;
    if (m_pDevicePath[mode] == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (m_pDevicePath[mode] == nullptr) {
            switch (devicePathKindFor(m_nPlatform)) {
            case 1:
                m_pDevicePath[mode] = new CDevicePathWin9x(mode);
                break;
            case 2:
                m_pDevicePath[mode] = new CDevicePathNone(mode);
                break;
            default:
                m_pDevicePath[mode] = new CDevicePathNT(mode);
                break;
            }
        }
    }
    return m_pDevicePath[mode];
}

CDevicePollImpl* CPlatformFactory::CreateHIDPollImpl() {
    bool familiar = (m_nPlatform >= 2 && m_nPlatform <= 4) || (m_nPlatform >= 6 && m_nPlatform <= 12);
    if (!familiar)
        ZYK_LOG_TRACE(
            "CPlatformFactory::CreateHIDPollImpl - not familiar with windows type, still continue ...");
    return newDevicePollImpl();
}

CDeviceEvent* CPlatformFactory::createConnectEvent() {
    int parameter = 0;
    ConnectEventKind kind = connectEventKindFor(m_nPlatform, &parameter);
    if (kind == ConnectEventKind::None) {
        ZYK_ASSERT_TEXT(false, "false");
        return nullptr;
    }
    return newConnectEvent(kind, parameter);
}

CDeviceEvent* CPlatformFactory::createDisconnectEvent() {
    return newDisconnectEvent();
}
CDeviceEject* CPlatformFactory::createDeviceEject() {
    return newDeviceEject();
}
CDeviceIdentifier* CPlatformFactory::createHIDIdentifier() {
    return newIdentifier(IdentifierKind::HID);
}

} // namespace zyk
