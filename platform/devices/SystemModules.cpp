// The system's module table, as far as the device layer needs it: wnaspi32.dll on Windows Me.
// FIXME: to be folded into the kernel's module table (a registration of the ASPI exports)
// once that exists.
#include "devices/AspiModule.h"
#include "kernel/MachineContext.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace {

struct Export {
    const char* name;
    FARPROC proc;
};

// A load takes effect only when present accepts the running profile, and references counts the
// loads not yet freed. A handle resolves only while that count is above zero.
struct Module {
    const char* name;
    bool (*present)(const qmsim::Profile&);
    std::vector<Export> exports;
    int references = 0;
};

bool isWindowsMe(const qmsim::Profile& p) {
    return p.platformId == 1 && p.major == 4 && p.minor == 90;
}

// Guards the reference counts. moduleOf does not take it, so whoever calls moduleOf must already
// hold it and keep it while using the returned pointer.
std::mutex g_lock;

std::vector<Module>& modules() {
    // Built on first use and not resized afterwards, which keeps both the index-based handles and
    // the Module pointers valid.
    static std::vector<Module> table = {
        {qmplat::ASPI_MODULE_NAME,
         isWindowsMe,
         {{"GetASPI32SupportInfo", reinterpret_cast<FARPROC>(&qmplat::aspiGetSupportInfo)},
          {"SendASPI32Command", reinterpret_cast<FARPROC>(&qmplat::aspiSendCommand)}}},
    };
    return table;
}

// Module handles are the table index plus one, as a pointer that names no memory.
HMODULE handleOf(size_t index) {
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7A000000u + index + 1));
}
Module* moduleOf(HMODULE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    // With one entry in the table only 0x7A000001 passes. The bare base value and everything past
    // the last index are refused before the table is indexed.
    if (v <= 0x7A000000u || v > 0x7A000000u + modules().size()) {
        return nullptr;
    }
    Module& m = modules()[v - 0x7A000000u - 1];
    return m.references > 0 ? &m : nullptr;
}

std::string systemDirectory(const qmsim::Profile& p) {
    if (p.platformId == 1) {
        return "C:\\WINDOWS\\SYSTEM";
    }
    // Versions below 5.1 use the WINNT folder: 4.0 and 5.0 take it, while 5.1 falls through to
    // C:\WINDOWS\system32.
    if (p.major < 5 || (p.major == 5 && p.minor == 0)) {
        return "C:\\WINNT\\system32";
    }
    return "C:\\WINDOWS\\system32";
}

} // namespace

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    qmsim::Profile profile = qmplat::currentProfile();
    std::string name = lpLibFileName;
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) {
        // Only the system folder holds modules; a module is never taken from elsewhere.
        std::string folder = name.substr(0, slash);
        if (strcasecmp(folder.c_str(), systemDirectory(profile).c_str()) != 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        name = name.substr(slash + 1);
    }
    // A name without a dot gets the default extension, so WNASPI32 becomes WNASPI32.dll, and the
    // comparison below ignores case.
    if (name.find('.') == std::string::npos) {
        name += ".dll";
    }
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < modules().size(); ++i) {
        Module& m = modules()[i];
        if (strcasecmp(m.name, name.c_str()) == 0 && m.present(profile)) {
            ++m.references;
            return handleOf(i);
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    std::lock_guard<std::mutex> g(g_lock);
    Module* m = moduleOf(hModule);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Values up to 0xFFFF are ordinals, not string addresses, and must not be dereferenced. The
    // table has no ordinals, so they end as ERROR_PROC_NOT_FOUND.
    if (lpProcName && reinterpret_cast<uintptr_t>(lpProcName) > 0xFFFF) {
        for (const Export& e : m->exports) {
            if (std::strcmp(e.name, lpProcName) == 0) {
                return e.proc;
            }
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::mutex> g(g_lock);
    Module* m = moduleOf(hLibModule);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // At zero the handle stops resolving, and further calls with it fail until a new load, which
    // yields the same value again.
    --m->references;
    return TRUE;
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    std::string dir = systemDirectory(qmplat::currentProfile());
    // A missing or short buffer is left untouched and the needed size is returned with the
    // terminator. For the 17 characters of C:\WINDOWS\SYSTEM, a buffer of 17 returns 18, and one
    // of 18 is filled and returns 17.
    if (!lpBuffer || uSize <= dir.size()) {
        return UINT(dir.size() + 1);
    }
    std::memcpy(lpBuffer, dir.c_str(), dir.size() + 1);
    return UINT(dir.size());
}
