// The table of the system's modules behind LoadLibraryA: each module has a file name, exports
// its functions by name and says on which machines it exists. Modules are found in the system
// folder only, never in the current folder or the program's folder.
#pragma once

#include "qmplatform/resources.h"
#include "sim/machine/Profile.h"
#include "win32/modules.h"

#include <string>
#include <utility>
#include <vector>

namespace qmplat {

struct SystemModule {
    std::string fileName; // lower case, "wtsapi32.dll"
    std::vector<std::pair<std::string, FARPROC>> exports;
    // Whether the machine with this profile has the module.
    bool (*available)(const qmsim::Profile& profile) = nullptr;
    // The module's resources on the machine with this profile, read each time it is loaded.
    std::vector<ResourceData> (*resources)(const qmsim::Profile& profile) = nullptr;
};

template <class F> FARPROC exportOf(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

// The system folder of the machine's Windows version ("C:\WINDOWS\system32", "C:\WINNT\system32",
// "C:\WINDOWS\SYSTEM").
std::string systemDirectory(const qmsim::Profile& profile);

// Modules of the platform layer; each returns its table entry. Add a module by adding its
// function here and to the list in Modules.cpp.
SystemModule wtsapi32Module();
SystemModule wnaspi32Module();
SystemModule netapi32Module(); // NT family
SystemModule svrapiModule();   // 9x
SystemModule hotplugModule();  // NT 5 and later: resources only

} // namespace qmplat
