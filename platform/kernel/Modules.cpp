#include "kernel/Modules.h"

#include "kernel/KernelObject.h"
#include "kernel/MachineContext.h"
#include "user/Resources.h"

#include <algorithm>
#include <cstring>
#include <cctype>
#include <memory>

namespace qmplat {

namespace {

struct LoadedModule {
    SystemModule module;
    unsigned references = 0;
};

// Module records live as long as the process, so a handle is never reused for another module.
std::vector<std::unique_ptr<LoadedModule>>& table() {
    static auto* t = [] {
        auto* v = new std::vector<std::unique_ptr<LoadedModule>>;
        for (SystemModule (*make)() :
             {&wtsapi32Module, &wnaspi32Module, &netapi32Module, &svrapiModule, &hotplugModule})
            v->push_back(std::make_unique<LoadedModule>(LoadedModule{make(), 0}));
        return v;
    }();
    return *t;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The module's file name when `name` denotes a file of the system folder: a bare name ("x.dll",
// "x", "x."), or the full path inside the system folder. Anything else names a file elsewhere.
bool systemFileName(const std::string& name, const std::string& systemDir, std::string* file) {
    std::string n = lower(name);
    std::replace(n.begin(), n.end(), '/', '\\');
    size_t slash = n.find_last_of('\\');
    if (slash != std::string::npos) {
        if (n.substr(0, slash) != lower(systemDir))
            return false;
        n = n.substr(slash + 1);
    } else if (n.find(':') != std::string::npos) {
        return false; // "C:x.dll" is relative to a drive's current folder
    }
    if (n.empty())
        return false;
    // A trailing dot means "no extension"; without one ".dll" is implied.
    if (n.back() == '.')
        n.pop_back();
    else if (n.find('.') == std::string::npos)
        n += ".dll";
    *file = n;
    return true;
}

LoadedModule* fromHandle(HMODULE h) {
    for (auto& m : table())
        if (reinterpret_cast<HMODULE>(m.get()) == h)
            return m.get();
    return nullptr;
}

} // namespace

std::string systemDirectory(const qmsim::Profile& profile) {
    if (profile.isWindows9x())
        return "C:\\WINDOWS\\SYSTEM";
    if (profile.major < 5 || (profile.major == 5 && profile.minor == 0))
        return "C:\\WINNT\\system32";
    return "C:\\WINDOWS\\system32";
}

} // namespace qmplat

using namespace qmplat;

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    qmsim::Profile profile = currentProfile();
    std::string file;
    if (!systemFileName(lpLibFileName, systemDirectory(profile), &file)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    LoadedModule* loaded = nullptr;
    bool first = false;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        for (auto& m : table()) {
            if (m->module.fileName != file)
                continue;
            if (m->module.available && !m->module.available(profile))
                break;
            first = m->references++ == 0;
            loaded = m.get();
            break;
        }
    }
    if (!loaded) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE handle = reinterpret_cast<HMODULE>(loaded);
    // Resources follow the machine the module is loaded on (its captions are localised).
    if (first && loaded->module.resources)
        setModuleResources(handle, loaded->module.resources(profile));
    return handle;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::mutex> g(kernelMutex());
    LoadedModule* m = fromHandle(hLibModule);
    if (!m || m->references == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --m->references;
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    std::lock_guard<std::mutex> g(kernelMutex());
    LoadedModule* m = fromHandle(hModule);
    if (!m || m->references == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Exports by ordinal are not offered.
    if (!lpProcName || (reinterpret_cast<uintptr_t>(lpProcName) >> 16) == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    for (const auto& [name, proc] : m->module.exports)
        if (name == lpProcName)
            return proc;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    std::string dir = systemDirectory(currentProfile());
    if (!lpBuffer || uSize <= dir.size())
        return UINT(dir.size() + 1);
    std::memcpy(lpBuffer, dir.c_str(), dir.size() + 1);
    return UINT(dir.size());
}
