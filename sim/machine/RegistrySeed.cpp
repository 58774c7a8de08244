#include "sim/machine/RegistrySeed.h"

#include "sim/machine/StorageDriver.h"
#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

std::string sz(const std::string& s) { return s + std::string(1, '\0'); }

std::string productName(const Profile& p) {
    if (p.isWindows9x())
        return p.minor == 0 ? "Microsoft Windows 95" : p.minor == 10 ? "Microsoft Windows 98" : "Microsoft Windows ME";
    if (p.major == 4)
        return "Microsoft Windows NT";
    if (p.major == 5)
        return p.minor == 0 ? "Microsoft Windows 2000" : p.minor == 1 ? "Microsoft Windows XP" : "Microsoft Windows Server 2003";
    return p.minor == 0 ? "Windows Vista (TM)" : "Windows 7";
}

} // namespace

uint32_t seedRegistry(RegistryStore& store, const Profile& p) {
    uint32_t e = win::kSuccess;
    auto key = [&](uint32_t root, const std::string& path) {
        bool created;
        if (!e)
            e = store.createKey(root, path, &created);
    };
    auto value = [&](uint32_t root, const std::string& path, const std::string& name, const std::string& text) {
        key(root, path);
        if (!e)
            e = store.setValue(root, path, name, win::kRegSz, sz(text));
    };
    const uint32_t hklm = win::kHkeyLocalMachine, hkcu = win::kHkeyCurrentUser;
    std::string version = std::to_string(p.major) + "." + std::to_string(p.minor);
    if (p.isWindows9x()) {
        std::string cv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
        value(hklm, cv, "VersionNumber", version + "." + std::to_string(p.build));
        value(hklm, cv, "SubVersionNumber", p.servicePack);
        value(hklm, cv, "ProductName", productName(p));
        value(hklm, cv, "RegisteredOwner", p.user);
        key(win::kHkeyDynData, "Config Manager\\Enum");
        if (!e && hasStorageDriver(p))
            e = seedStorageDriverEntries(store);
    } else {
        std::string cv = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
        value(hklm, cv, "CurrentVersion", version);
        value(hklm, cv, "CurrentBuildNumber", std::to_string(p.build));
        value(hklm, cv, "ProductName", productName(p));
        value(hklm, cv, "RegisteredOwner", p.user);
        if (!p.servicePack.empty())
            value(hklm, cv, "CSDVersion", p.servicePack);
        key(hklm, "SYSTEM\\MountedDevices");
    }
    value(hklm, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", p.computerName);
    value(hkcu, "Control Panel\\International", "Locale", "0000" + p.defaultLanguage);
    const std::string shellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    value(hkcu, shellFolders, "Desktop", p.desktopFolder());
    value(hkcu, shellFolders, "AppData", p.appDataFolder());
    if (p.isWindows9x()) {
        // The network client's workgroup, where 9x programs read it.
        value(hklm, "SYSTEM\\CurrentControlSet\\Services\\VxD\\VNETSUP", "Workgroup", p.workgroup);
        value(hklm, "SYSTEM\\CurrentControlSet\\Services\\VxD\\VNETSUP", "ComputerName", p.computerName);
    }
    key(hkcu, "Software");
    return e;
}

} // namespace qmsim
