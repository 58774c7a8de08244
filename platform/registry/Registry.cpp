// Registry functions over the machine's registry store. An open key is a handle naming a
// root and a path; every call asks the service, so all processes see one registry.
#include "kernel/HandleTable.h"
#include "kernel/ServiceClient.h"
#include "win32/kernel.h"
#include "win32/registry.h"

#include <cstring>

namespace {

using qmsim::proto::Family;
using qmsim::proto::Reader;
using qmsim::proto::Writer;

class RegistryKey : public qmplat::KernelObject {
public:
    RegistryKey(uint32_t root, std::string path, REGSAM access)
        : root(root), path(std::move(path)), access(access) {}
    const char* typeName() const override { return "key"; }
    const uint32_t root;
    const std::string path;
    const REGSAM access;
};

struct KeyRef {
    uint32_t root = 0;
    std::string path;
    REGSAM access = KEY_ALL_ACCESS;
};

uint32_t predefinedRoot(HKEY key) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)); }

// Resolves a key handle (predefined or opened) to its root and path.
LONG resolve(HKEY key, KeyRef* out) {
    uint32_t value = predefinedRoot(key);
    uintptr_t raw = reinterpret_cast<uintptr_t>(key);
    if (raw == static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(value))) && (value & 0x80000000u)) {
        switch (value) {
        case 0x80000001: // HKEY_CURRENT_USER
        case 0x80000002: // HKEY_LOCAL_MACHINE
        case 0x80000006: // HKEY_DYN_DATA
            out->root = value;
            out->path.clear();
            return ERROR_SUCCESS;
        case 0x80000000: // HKEY_CLASSES_ROOT is a view of the machine's classes
            out->root = 0x80000002;
            out->path = "SOFTWARE\\Classes";
            return ERROR_SUCCESS;
        default:
            return ERROR_INVALID_HANDLE;
        }
    }
    auto k = qmplat::lookupHandleAs<RegistryKey>(key);
    if (!k)
        return ERROR_INVALID_HANDLE;
    out->root = k->root;
    out->path = k->path;
    out->access = k->access;
    return ERROR_SUCCESS;
}

std::string join(const std::string& base, LPCSTR sub) {
    if (!sub || !*sub)
        return base;
    return base.empty() ? std::string(sub) : base + "\\" + sub;
}

Writer keyRequest(uint32_t root, const std::string& path) {
    Writer w;
    w.u32(root).str(path);
    return w;
}

// One registry request to the service; its Win32 answer. A request too long for one frame
// holds a path or name far past the registry's limits: it is refused here as the service
// refuses those (ERROR_INVALID_PARAMETER), instead of the service dropping the connection.
LONG ask(uint16_t op, const Writer& request, std::string* response = nullptr) {
    constexpr size_t kRequestHeader = 5; // family, operation, flags
    if (request.data().size() > qmsim::proto::kMaxPayload - kRequestHeader)
        return ERROR_INVALID_PARAMETER;
    return static_cast<LONG>(qmplat::callService(Family::Registry, op, request, response));
}

// Opens (`op` kRegOpenKey) or creates (kRegCreateKey) the key `sub` below `key` and hands out
// a handle to it; `response` gets the service's reply.
LONG openKey(uint16_t op, HKEY key, LPCSTR sub, REGSAM access, PHKEY result, std::string* response) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyRef base;
    if (LONG e = resolve(key, &base))
        return e;
    std::string path = join(base.path, sub);
    Writer w = keyRequest(base.root, path);
    w.u32(access);
    if (LONG e = ask(op, w, response))
        return e;
    *result =
        reinterpret_cast<HKEY>(qmplat::insertHandle(std::make_shared<RegistryKey>(base.root, path, access)));
    return ERROR_SUCCESS;
}

// Asks for entry `index` of the key's subkeys (`op` kRegEnumKey) or values (kRegEnumValue).
LONG enumerate(uint16_t op, HKEY key, DWORD index, std::string* response) {
    KeyRef base;
    if (LONG e = resolve(key, &base))
        return e;
    Writer w = keyRequest(base.root, base.path);
    w.u32(index);
    return ask(op, w, response);
}

// Copies a name into a caller's character buffer (size in characters, with its terminator).
LONG copyName(const std::string& name, LPSTR buffer, LPDWORD chars) {
    if (!chars)
        return ERROR_INVALID_PARAMETER;
    if (!buffer || *chars <= name.size())
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value data: a null buffer asks for the size; a short buffer gets ERROR_MORE_DATA and
// the size needed.
LONG copyData(const std::string& data, LPBYTE buffer, LPDWORD size) {
    if (!size)
        return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD given = *size;
    *size = static_cast<DWORD>(data.size());
    if (!buffer)
        return ERROR_SUCCESS;
    if (given < data.size())
        return ERROR_MORE_DATA;
    std::memcpy(buffer, data.data(), data.size());
    return ERROR_SUCCESS;
}

} // namespace

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return openKey(qmsim::proto::kRegOpenKey, hKey, lpSubKey, samDesired, phkResult, nullptr);
}

LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return RegOpenKeyExA(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                            LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    std::string response;
    if (LONG e = openKey(qmsim::proto::kRegCreateKey, hKey, lpSubKey, samDesired, phkResult, &response))
        return e;
    if (lpdwDisposition)
        *lpdwDisposition = Reader(response).u8() ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return RegCreateKeyExA(hKey, lpSubKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, phkResult, nullptr);
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    KeyRef base;
    if (LONG e = resolve(hKey, &base))
        return e;
    Writer w = keyRequest(base.root, join(base.path, lpSubKey));
    w.u8(0);
    return ask(qmsim::proto::kRegDeleteKey, w);
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    KeyRef base;
    if (LONG e = resolve(hKey, &base))
        return e;
    if (!(base.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    Writer w = keyRequest(base.root, base.path);
    w.str(lpValueName ? lpValueName : "");
    return ask(qmsim::proto::kRegDeleteValue, w);
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                          LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    std::string response;
    if (LONG e = enumerate(qmsim::proto::kRegEnumKey, hKey, dwIndex, &response))
        return e;
    if (lpClass && lpcchClass && *lpcchClass > 0) {
        lpClass[0] = '\0';
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        GetSystemTimeAsFileTime(lpftLastWriteTime);
    return copyName(Reader(response).str(), lpName, lpcchName);
}

LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    return RegEnumKeyExA(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    std::string response;
    if (LONG e = enumerate(qmsim::proto::kRegEnumValue, hKey, dwIndex, &response))
        return e;
    Reader r(response);
    std::string name = r.str();
    DWORD type = r.u32();
    std::string data = r.str();
    if (lpType)
        *lpType = type;
    LONG nameResult = copyName(name, lpValueName, lpcchValueName);
    LONG dataResult = copyData(data, lpData, lpcbData);
    return nameResult != ERROR_SUCCESS ? nameResult : dataResult;
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    KeyRef base;
    if (LONG e = resolve(hKey, &base))
        return e;
    Writer w = keyRequest(base.root, base.path);
    w.str(lpValueName ? lpValueName : "");
    std::string response;
    if (LONG e = ask(qmsim::proto::kRegQueryValue, w, &response))
        return e;
    Reader r(response);
    DWORD type = r.u32();
    std::string data = r.str();
    if (lpType)
        *lpType = type;
    return copyData(data, lpData, lpcbData);
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData > 0)
        return ERROR_NOACCESS;
    KeyRef base;
    if (LONG e = resolve(hKey, &base))
        return e;
    if (!(base.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    if (dwType == REG_DWORD && cbData != 4)
        return ERROR_INVALID_PARAMETER;
    Writer w = keyRequest(base.root, base.path);
    w.str(lpValueName ? lpValueName : "").u32(dwType).bytes(lpData, cbData);
    return ask(qmsim::proto::kRegSetValue, w);
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    KeyRef ref;
    if (resolve(hKey, &ref) != ERROR_SUCCESS)
        return ERROR_INVALID_HANDLE;
    if (!qmplat::lookupHandleAs<RegistryKey>(hKey))
        return ERROR_SUCCESS; // a predefined key
    qmplat::closeHandle(hKey);
    return ERROR_SUCCESS;
}
