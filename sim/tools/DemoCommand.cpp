// qmsim demo: the README's main job. Makes the default machine when it is missing, starts its
// service and prints the machine: profile, registry roots, drives as the bus shows them.
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cstdio>

namespace qmsim {

// Declared outside the unnamed namespace on purpose: inside it, this would name a different
// function, private to this file, and the call below would not link. The caller treats a result
// other than 0 as the exit code to end with.
int createMachine(const MachineFolder& machine, const std::string& osName, bool force);

namespace {

// Lists a root's subkeys; a root the machine's Windows lacks (HKEY_DYN_DATA on the NT family)
// says so in its place.
void printKeys(HKEY root, const char* name) {
    std::printf("  %s\n", name);
    HKEY key;
    // A null subkey opens the root itself, so no particular key has to exist below it.
    LONG e = RegOpenKeyExA(root, nullptr, 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS) {
        std::printf("    (%s)\n", systemMessage(static_cast<uint32_t>(e)).c_str());
        return;
    }
    for (DWORD i = 0;; ++i) {
        char sub[256];
        // The call overwrites `len` with the length of the name it found, so it has to be set to
        // the full buffer size again for each key. 256 characters hold the longest key name, 255,
        // and its terminator.
        DWORD len = sizeof(sub);
        e = RegEnumKeyExA(key, i, sub, &len, nullptr, nullptr, nullptr, nullptr);
        if (e != ERROR_SUCCESS) {
            // Running out of items is the normal end of the list. Other errors are printed among
            // the keys, and both ways lead to the RegCloseKey below.
            if (e != ERROR_NO_MORE_ITEMS)
                std::printf("    (%s)\n", systemMessage(static_cast<uint32_t>(e)).c_str());
            break;
        }
        std::printf("    %s\n", sub);
    }
    RegCloseKey(key);
}

// The order matters: the machine has to exist before its profile can be loaded, and the registry
// probe comes before the questions about version and drives.
int demoCommand(const Args& args) {
    if (!args.empty())
        return fail(kExitUsage, "demo: takes no arguments");
    MachineFolder machine = MachineFolder::fromEnvironment();
    if (!machine.exists()) {
        if (int rc = createMachine(machine, defaultProfileName(), false))
            return rc;
    }
    std::string error;
    auto profile = machine.loadProfile(&error);
    if (!profile)
        return fail(kExitFailed, error);

    // The first registry call starts the service when it isn't running.
    HKEY probe;
    // The key is opened just to see whether the service answers, and is closed again without being
    // read.
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &probe);
    if (e != ERROR_SUCCESS)
        return fail(kExitFailed,
                    "the machine's service did not start (see " + machine.serviceLog().string() + ")");
    RegCloseKey(probe);

    OSVERSIONINFOA v{};
    // GetVersionExA tells by this size which structure it was given, and fails when it isn't set.
    v.dwOSVersionInfoSize = sizeof(v);
    if (!GetVersionExA(&v))
        return fail(kExitFailed, "demo: GetVersionExA: " + systemMessage(GetLastError()));
    std::printf("Machine %s (service running)\n\n", machine.root().c_str());
    std::printf("Profile\n");
    // Windows 9x puts the major and minor version into the high word of the build number, so only
    // the low word is printed: 0x040A08AE gives build 2222.
    std::printf("  Windows        %s: platform %u, version %u.%u, build %u, \"%s\"\n",
                profile->osName.c_str(), v.dwPlatformId, v.dwMajorVersion, v.dwMinorVersion,
                v.dwBuildNumber & 0xFFFF, v.szCSDVersion);
    std::printf("  User           %s%s\n", profile->user.c_str(),
                profile->administrator ? " (administrator)" : "");
    // An empty domain is what marks a workgroup machine, and it picks both the word and the name.
    std::printf("  Computer       %s, %s %s\n", profile->computerName.c_str(),
                profile->domain.empty() ? "workgroup" : "domain",
                profile->domain.empty() ? profile->workgroup.c_str() : profile->domain.c_str());
    std::printf("  Access helper  %s\n", profile->accessHelper ? "installed" : "not installed");
    std::printf("  DPI            %u\n", profile->dpi);
    std::string langs;
    for (const auto& l : profile->installedLanguages)
        langs += (langs.empty() ? "" : ", ") + l;
    std::printf("  Languages      %s (default %s)\n", langs.c_str(), profile->defaultLanguage.c_str());
    for (const auto& a : profile->adapters)
        std::printf("  Network        %s, %s\n", a.description.c_str(), a.mac.c_str());
    std::printf("  Time scale     %s\n\n", profile->timeScaleText.c_str());

    std::printf("Registry roots\n");
    for (const auto& [root, name] :
         {std::pair{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
          std::pair{HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}, std::pair{HKEY_DYN_DATA, "HKEY_DYN_DATA"}})
        printKeys(root, name);

    std::printf("\nDrives\n");
    std::printf("  C:  %s\n", machine.driveC().c_str());
    std::vector<BusEntry> drives;
    std::string message;
    if (!readBus(&drives, &message))
        return fail(kExitFailed, "demo: " + message);
    // Drives that aren't plugged in are listed too, so "no simulated drives" means that the bus
    // has none at all.
    for (const auto& d : drives) {
        if (d.plugged)
            std::printf("  drive %s plugged: %s\n", d.name.c_str(), unitsText(d.units).c_str());
        else
            std::printf("  drive %s (not plugged in)\n", d.name.c_str());
    }
    if (drives.empty())
        std::printf("  no simulated drives\n");
    return 0;
}

CommandGroup g_demo("demo",
                    "  demo                                   make the default machine, start it, print it",
                    demoCommand);

} // namespace
} // namespace qmsim
