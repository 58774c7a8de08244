/*
 * Finds the name of the domain or workgroup the computer belongs to. The constructor determines
 * the platform and loads the matching network library at run time, keeping the entry points it
 * finds. GetDomainName then asks the domain locator on the NT family, or reads the registry on
 * Windows 9x. Callers share one object obtained through Instance, and a pointer to it is invalid
 * after ReleaseInstance.
 */
#include "NetShare.h"

#include "AppLog.h"
#include "SystemUtils.h"

#include <cstdlib>
#include <cstring>
#include <new>

CNetShare* CNetShare::s_instance = nullptr;

namespace {

CString readWorkgroup(LPCSTR subKey)
{
    return CSystemUtils::ReadRegistryText(HKEY_LOCAL_MACHINE, subKey, "Workgroup", FALSE);
}

} // namespace

CNetShare::CNetShare()
    : m_ntPlatform(FALSE), m_library(nullptr), m_shareEnum(nullptr), m_getDcName(nullptr),
      m_bufferFree(nullptr)
{
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    // GetVersionEx fails unless the structure states its own size.
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version))
        m_ntPlatform = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    if (m_ntPlatform) {
        m_library = LoadLibraryA("NETAPI32.DLL");
        if (m_library) {
            m_shareEnum = GetProcAddress(m_library, "NetShareEnum");
            m_getDcName = GetProcAddress(m_library, "DsGetDcNameA");
            m_bufferFree = GetProcAddress(m_library, "NetApiBufferFree");
        }
    } else {
        m_library = LoadLibraryA("SVRAPI.DLL");
        if (m_library)
            m_shareEnum = GetProcAddress(m_library, "NetShareEnum");
    }
}

CNetShare::~CNetShare()
{
    // The stored entry points lie inside this library and are dead once it is unloaded.
    if (m_library)
        FreeLibrary(m_library);
}

void CNetShare::ReleaseInstance()
{
    delete s_instance;
    // Clearing the pointer makes a second release harmless, such as the one at exit after an
    // explicit call.
    s_instance = nullptr;
}

CNetShare* CNetShare::Instance()
{
    if (!s_instance) {
        // The flag outlives the object, so an instance made again after a release does not
        // register the exit handler twice.
        static bool releaseAtExit = false;
        s_instance = new (std::nothrow) CNetShare();
        if (s_instance && !releaseAtExit) {
            releaseAtExit = true;
            std::atexit(&CNetShare::ReleaseInstance);
        }
    }
    return s_instance;
}

CString CNetShare::GetWorkgroup9x()
{
    CString name = readWorkgroup("SYSTEM\\CurrentControlSet\\Services\\MSNP32\\NetworkProvider");
    // The second key is read only when the first yields no name.
    if (name.IsEmpty())
        name = readWorkgroup("SYSTEM\\CurrentControlSet\\Services\\VxD\\VNETSUP");
    return name;
}

CString CNetShare::GetDomainName()
{
    if (!m_ntPlatform)
        return GetWorkgroup9x();
    CString domain;
    if (!m_getDcName) {
        APP_LOG_ERROR("GetAccountID - DsGetDomainNameProc == NULL");
        return domain;
    }
    PDOMAIN_CONTROLLER_INFOA info = nullptr;
    // The null arguments ask about the local computer and its own domain; the flag requests the
    // DNS form of the name.
    DWORD result = reinterpret_cast<PFN_DsGetDcNameA>(m_getDcName)(nullptr, nullptr, nullptr, nullptr,
                                                                   DS_RETURN_DNS_NAME, &info);
    if (result != NERR_Success)
        APP_LOG_ERROR("GetAccountID - no domain name");
    if (info) {
        if (result == NERR_Success && info->DomainName)
            domain = info->DomainName;
        // The locator allocates the info block, and it must go back through NetApiBufferFree,
        // after the name has been copied.
        if (m_bufferFree)
            reinterpret_cast<PFN_NetApiBufferFree>(m_bufferFree)(info);
    }
    return domain;
}
