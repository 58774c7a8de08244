// GetVersionExA and GetVersion from the machine profile.
#include "kernel/MachineContext.h"
#include "win32/kernel.h"

#include "qmplatform/testing.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<bool> g_failVersion{false};
}

void qmplat::failVersionQueries(bool on) { g_failVersion = on; }

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (!lpVersionInformation || g_failVersion) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    qmsim::Profile p = qmplat::currentProfile();
    bool ex = size == sizeof(OSVERSIONINFOEXA);
    // Windows 9x and NT 4 before service pack 6 know only the basic structure.
    if ((size != sizeof(OSVERSIONINFOA) && !ex) || (ex && !p.supportsVersionInfoEx())) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    lpVersionInformation->dwMajorVersion = p.major;
    lpVersionInformation->dwMinorVersion = p.minor;
    lpVersionInformation->dwPlatformId = p.platformId;
    // Windows 9x put the version in the high word of the build number.
    lpVersionInformation->dwBuildNumber =
        p.isWindows9x() ? ((p.major & 0xFF) << 24) | ((p.minor & 0xFF) << 16) | (p.build & 0xFFFF) : p.build;
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof(lpVersionInformation->szCSDVersion));
    std::strncpy(lpVersionInformation->szCSDVersion, p.servicePack.c_str(),
                 sizeof(lpVersionInformation->szCSDVersion) - 1);
    if (ex) {
        auto* e = reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation);
        e->wServicePackMajor = p.servicePackMajor;
        e->wServicePackMinor = p.servicePackMinor;
        e->wSuiteMask = 0;
        e->wProductType = p.productType;
        e->wReserved = 0;
    }
    return TRUE;
}

DWORD WINAPI GetVersion(void) {
    qmsim::Profile p = qmplat::currentProfile();
    DWORD v = (p.major & 0xFF) | ((p.minor & 0xFF) << 8);
    if (p.isWindows9x())
        v |= 0x80000000u; // the high bit marks the Windows 9x family
    else
        v |= (p.build & 0x7FFF) << 16;
    return v;
}
