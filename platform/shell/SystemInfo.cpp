// What programs learn of the user, the computer and its network: the temporary folder, the
// user and computer names, the adapters, and the network modules ("NETAPI32.DLL" on the NT
// family, "SVRAPI.DLL" on 9x). All of it comes from the machine's profile.
#include "kernel/MachineContext.h"
#include "kernel/Modules.h"
#include "win32.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Parses "00-0C-29-3A-5B-7C" (or ':' separated) into six bytes; false when malformed.
bool parseMac(const std::string& text, BYTE out[6]) {
    unsigned v[6];
    char s1, s2, s3, s4, s5;
    int n = std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &v[0], &s1, &v[1], &s2, &v[2], &s3,
                        &v[3], &s4, &v[4], &s5, &v[5]);
    if (n != 11)
        return false;
    for (int i = 0; i < 6; ++i)
        out[i] = BYTE(v[i]);
    return true;
}

template <size_t N> void copyText(char (&to)[N], const std::string& from) {
    std::snprintf(to, N, "%s", from.c_str());
}

// NETAPI32 answers live in one block each; a header tells them from other memory.
constexpr uint32_t kNetBufferMagic = 0x4E425546; // "NBUF"
struct NetBufferHeader {
    uint32_t magic;
    uint32_t size;
};

void* netAllocate(size_t size) {
    auto* h = static_cast<NetBufferHeader*>(std::calloc(1, sizeof(NetBufferHeader) + size));
    if (!h)
        return nullptr;
    h->magic = kNetBufferMagic;
    h->size = uint32_t(size);
    return h + 1;
}

DWORD WINAPI NetApiBufferFree(LPVOID Buffer) {
    if (!Buffer)
        return NERR_Success;
    auto* h = static_cast<NetBufferHeader*>(Buffer) - 1;
    if (h->magic != kNetBufferMagic)
        return ERROR_INVALID_PARAMETER;
    h->magic = 0;
    std::free(h);
    return NERR_Success;
}

// The domain controller of the machine's domain; ERROR_NO_SUCH_DOMAIN in a workgroup. Only the
// local computer is known (a null or empty computer name).
DWORD WINAPI DsGetDcNameA(LPCSTR ComputerName, LPCSTR DomainName, GUID*, LPCSTR, ULONG,
                          PDOMAIN_CONTROLLER_INFOA* DomainControllerInfo) {
    if (!DomainControllerInfo)
        return ERROR_INVALID_PARAMETER;
    *DomainControllerInfo = nullptr;
    qmsim::Profile p = qmplat::currentProfile();
    if (ComputerName && *ComputerName && strcasecmp(ComputerName, p.computerName.c_str()) != 0)
        return ERROR_NO_SUCH_DOMAIN;
    if (p.domain.empty() || (DomainName && *DomainName && strcasecmp(DomainName, p.domain.c_str()) != 0))
        return ERROR_NO_SUCH_DOMAIN;
    std::string controller = "\\\\DC." + p.domain;
    std::string address = "\\\\192.168.0.1";
    size_t size = sizeof(DOMAIN_CONTROLLER_INFOA) + controller.size() + address.size() +
                  2 * (p.domain.size() + 1) + 2 * sizeof("Default-First-Site-Name") + 2;
    auto* info = static_cast<DOMAIN_CONTROLLER_INFOA*>(netAllocate(size));
    if (!info)
        return ERROR_NOT_ENOUGH_MEMORY;
    char* text = reinterpret_cast<char*>(info + 1);
    auto put = [&](const std::string& s) {
        char* at = text;
        std::memcpy(at, s.c_str(), s.size() + 1);
        text += s.size() + 1;
        return at;
    };
    info->DomainControllerName = put(controller);
    info->DomainControllerAddress = put(address);
    info->DomainControllerAddressType = 1; // DS_INET_ADDRESS
    info->DomainName = put(p.domain);
    info->DnsForestName = put(p.domain);
    info->DcSiteName = put("Default-First-Site-Name");
    info->ClientSiteName = put("Default-First-Site-Name");
    *DomainControllerInfo = info;
    return ERROR_SUCCESS;
}

// The simulated computer shares no folder.
DWORD WINAPI NetShareEnumNT(LPWSTR, DWORD level, LPBYTE* bufptr, DWORD, LPDWORD entriesread,
                            LPDWORD totalentries, LPDWORD resume_handle) {
    if (!bufptr || !entriesread || !totalentries)
        return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    if (level != 0 && level != 1 && level != 2 && level != 502)
        return ERROR_INVALID_LEVEL;
    *entriesread = 0;
    *totalentries = 0;
    if (resume_handle)
        *resume_handle = 0;
    return NERR_Success;
}

DWORD WINAPI NetShareEnum9x(const char*, short sLevel, char*, unsigned short, unsigned short* pcEntriesRead,
                            unsigned short* pcTotalAvail) {
    if (!pcEntriesRead || !pcTotalAvail)
        return ERROR_INVALID_PARAMETER;
    if (sLevel != 1 && sLevel != 50)
        return ERROR_INVALID_LEVEL;
    *pcEntriesRead = 0;
    *pcTotalAvail = 0;
    return NERR_Success;
}

} // namespace

namespace qmplat {

SystemModule netapi32Module() {
    SystemModule m;
    m.fileName = "netapi32.dll";
    m.exports = {{"DsGetDcNameA", exportOf(&DsGetDcNameA)},
                 {"NetApiBufferFree", exportOf(&NetApiBufferFree)},
                 {"NetShareEnum", exportOf(&NetShareEnumNT)}};
    m.available = [](const qmsim::Profile& p) { return !p.isWindows9x(); };
    return m;
}

SystemModule svrapiModule() {
    SystemModule m;
    m.fileName = "svrapi.dll";
    m.exports = {{"NetShareEnum", exportOf(&NetShareEnum9x)}};
    m.available = [](const qmsim::Profile& p) { return p.isWindows9x(); };
    return m;
}

} // namespace qmplat

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string path = qmplat::currentProfile().tempFolder() + "\\";
    if (!lpBuffer || nBufferLength <= path.size())
        return DWORD(path.size() + 1);
    std::memcpy(lpBuffer, path.c_str(), path.size() + 1);
    return DWORD(path.size());
}

BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
    if (!pcbBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string user = qmplat::currentProfile().user;
    DWORD needed = DWORD(user.size() + 1);
    if (!lpBuffer || *pcbBuffer < needed) {
        *pcbBuffer = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpBuffer, user.c_str(), needed);
    *pcbBuffer = needed;
    return TRUE;
}

BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = qmplat::currentProfile().computerName;
    if (name.size() > MAX_COMPUTERNAME_LENGTH)
        name.resize(MAX_COMPUTERNAME_LENGTH);
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!lpBuffer || *nSize < name.size() + 1) {
        *nSize = DWORD(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
    *nSize = DWORD(name.size());
    return TRUE;
}

ULONG WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG pOutBufLen) {
    if (!pOutBufLen)
        return ERROR_INVALID_PARAMETER;
    qmsim::Profile p = qmplat::currentProfile();
    if (p.adapters.empty())
        return ERROR_NO_DATA;
    ULONG needed = ULONG(p.adapters.size() * sizeof(IP_ADAPTER_INFO));
    if (!pAdapterInfo || *pOutBufLen < needed) {
        *pOutBufLen = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(pAdapterInfo, 0, needed);
    for (size_t i = 0; i < p.adapters.size(); ++i) {
        IP_ADAPTER_INFO& a = pAdapterInfo[i];
        a.Next = i + 1 < p.adapters.size() ? &pAdapterInfo[i + 1] : nullptr;
        a.ComboIndex = DWORD(i + 1);
        char name[64];
        std::snprintf(name, sizeof name, "{51D1B0A0-0000-4000-8000-%012zX}", i + 1);
        copyText(a.AdapterName, name);
        copyText(a.Description, p.adapters[i].description);
        if (parseMac(p.adapters[i].mac, a.Address))
            a.AddressLength = 6;
        a.Index = DWORD(i + 1);
        a.Type = MIB_IF_TYPE_ETHERNET;
        a.DhcpEnabled = 1;
        a.CurrentIpAddress = &a.IpAddressList;
        copyText(a.IpAddressList.IpAddress.String, "192.168.0." + std::to_string(10 + i));
        copyText(a.IpAddressList.IpMask.String, "255.255.255.0");
        copyText(a.GatewayList.IpAddress.String, "192.168.0.1");
        copyText(a.GatewayList.IpMask.String, "255.255.255.255");
        copyText(a.DhcpServer.IpAddress.String, "192.168.0.1");
        copyText(a.DhcpServer.IpMask.String, "255.255.255.255");
    }
    return ERROR_SUCCESS;
}
