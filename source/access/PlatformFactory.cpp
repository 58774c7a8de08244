/*
 * Construction reads the Windows version and turns it into one platform number, and the later
 * choices are lookups on that number. The getters create their object on the first call under
 * m_pLock and keep it in an atomic slot, so later calls read the slot without the lock. The create
 * functions keep nothing and ask for an object on each call. Running detect again with a different
 * result moves the cached path providers to a retired list, which the destructor frees along with
 * the slots.
 */
#include "PlatformFactory.h"

#include "DevicePath.h"
#include "DriveHelper.h"
#include "HIDExec.h"
#include "Logger.h"
#include "SCSIExec.h"
#include "win32.h"

#include <cstdio>
#include <cstring>

namespace zyk {

CPlatformFactory::CPlatformFactory()
    : m_pLock(new CWinCriticalSection), m_nPlatform(0), m_pSCSIExec{nullptr, nullptr, nullptr},
      m_pHIDExec(nullptr), m_pDriveHelper(nullptr), m_pDevicePath{} {
    // detect may take m_pLock through setPlatform, so the lock has to exist by now; the
    // initialiser list has created it.
    detect();
}

CPlatformFactory::~CPlatformFactory() {
    // A pointer sits either in a slot or in m_retiredPaths, since setPlatform empties the slot as
    // it retires the provider, so nothing here is deleted twice. Pointers that callers got from
    // the getters end with the factory.
    for (auto& exec : m_pSCSIExec)
        delete exec.exchange(nullptr);
    delete m_pHIDExec.exchange(nullptr);
    for (auto& p : m_pDevicePath)
        delete p.exchange(nullptr);
    for (CDevicePath* p : m_retiredPaths)
        delete p;
    delete m_pDriveHelper.exchange(nullptr);
    delete m_pLock;
}

int CPlatformFactory::platformByServicePack(int base) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return 6;
    // One byte more than the size offered to the registry call, so index 256 is free for the
    // terminator even when the value fills all 256 bytes.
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
    // The base is the family's first number, and the service pack moves up from it. With base 6,
    // pack 2 gives 6, pack 3 gives 7 and pack 4 gives 8; with base 10, pack 2 gives 11 and another
    // pack gives 10.
    if (base == 6)
        return servicePack == 1 || servicePack == 2 ? 6 : servicePack == 3 ? 7 : 8;
    return servicePack == 2 ? 11 : 10;
}

void CPlatformFactory::detect() {
    OSVERSIONINFOEXA info;
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    // The extended structure is tried first. A system that refuses its size gets a second call
    // with the size of the plain one, whose fields lie at the same offsets, so the code below
    // reads either result alike.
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
            // Version 4.10 is Windows 98, where an A in the second character of the service pack
            // text marks the Second Edition; 4.90 is Windows Me. Another 4.x version on this
            // branch stays 0.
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
            // Versions above 6.0 land here too: 6.1, for example, becomes platform 10 and gets the
            // variants of that number.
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
    // Executors stay in their slots because these are indexed by family, while a path slot is
    // indexed by mode alone and would hand out a provider of the old platform.
    if (platform != m_nPlatform) {
        // Detected again on another machine (tests): path providers of the old platform are
        // kept alive for callers still holding them, but no longer handed out.
        CWinCriticalSectionLock guard(*m_pLock);
        for (auto& p : m_pDevicePath) {
            if (CDevicePath* old = p.exchange(nullptr))
                m_retiredPaths.push_back(old);
        }
    }
    m_nPlatform = platform;
}

bool CPlatformFactory::isWin98SEor2000SP3Plus() const {
    // The range starts at 7 because platformByServicePack gives 6 for packs 1 and 2; platforms 4
    // and 5 are also left out.
    return m_nPlatform == 3 || (m_nPlatform >= 7 && m_nPlatform <= 12);
}

bool CPlatformFactory::isNT() const {
    // Defined by exclusion, so an undetected platform 0 counts as NT, in line with the variant
    // lookups below, which give 0 their NT kinds.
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
    // The parameter goes to newConnectEvent together with the kind. Platform 7 gives Win with 6
    // and platform 11 gives Win with 8, while 0, 1 and 5 reach the end and give None.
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
    SCSIExecKind kind = scsiExecKindFor(m_nPlatform);
    std::atomic<CSCSIExec*>& slot = m_pSCSIExec[static_cast<int>(kind)];
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object.
    CSCSIExec* exec = slot.load(std::memory_order_acquire);
    if (exec == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        // Another thread may have filled the slot while this one waited for the lock, and without
        // the second look two executors would be made and one lost.
        exec = slot.load(std::memory_order_relaxed);
        if (exec == nullptr) {
            exec = newSCSIExec(kind);
            slot.store(exec, std::memory_order_release);
        }
    }
    return exec;
}

CHIDExec* CPlatformFactory::getHIDExec() {
    CHIDExec* exec = m_pHIDExec.load(std::memory_order_acquire);
    if (exec == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        exec = m_pHIDExec.load(std::memory_order_relaxed);
        if (exec == nullptr) {
            exec = newHIDExec();
            m_pHIDExec.store(exec, std::memory_order_release);
        }
    }
    return exec;
}

CDriveHelper* CPlatformFactory::getDriveHelper() {
    if (m_pDriveHelper.load() == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (m_pDriveHelper.load() == nullptr)
            m_pDriveHelper = new CDriveHelper;
    }
    return m_pDriveHelper.load();
}

CDevicePath* CPlatformFactory::getDevicePath(int mode) {
    // This check keeps the index within the seven slots of m_pDevicePath.
    if (mode < 0 || mode > 6)
        return nullptr;
    if (m_pDevicePath[mode].load() == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (m_pDevicePath[mode].load() == nullptr) {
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
    return m_pDevicePath[mode].load();
}

CDevicePollImpl* CPlatformFactory::CreateHIDPollImpl() {
    bool familiar = (m_nPlatform >= 2 && m_nPlatform <= 4) || (m_nPlatform >= 6 && m_nPlatform <= 12);
    // Platforms 0, 1 and 5 just add a log line; the object is requested the same way for every
    // platform.
    if (!familiar)
        ZYK_LOG_TRACE(
            "CPlatformFactory::CreateHIDPollImpl - not familiar with windows type, still continue ...");
    return newDevicePollImpl();
}

CDeviceEvent* CPlatformFactory::createConnectEvent() {
    int parameter = 0;
    ConnectEventKind kind = connectEventKindFor(m_nPlatform, &parameter);
    // The failed check logs and carries on, so callers have to expect null on platforms without a
    // connect event.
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
