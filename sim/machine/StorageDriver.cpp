/*
 * Puts a simulated USB storage driver on a machine in two independent halves: a file in the system
 * folder and entries in the registry. The file half parses the version text, encodes it as a
 * version record and writes that between two copies of a fixed text. The registry half creates two
 * class keys, and the second names the same file through STORAGE_DRIVER_FILE. Neither half calls
 * hasStorageDriver, so the caller has to ask it first.
 */
#include "sim/machine/StorageDriver.h"

#include "sim/machine/VersionRecord.h"
#include "sim/machine/WinCodes.h"

#include <fstream>

namespace qmsim {

// Platform 1 is the Windows 9x line, and both 98 and 98 SE report 4.10; Windows 95 (4.0) and Me
// (4.90) fail the minor test.
bool hasStorageDriver(const Profile& p) {
    return p.platformId == 1 && p.major == 4 && p.minor == 10;
}

std::filesystem::path storageDriverPath(const MachineFolder& machine) {
    return machine.driveC() / "WINDOWS" / "SYSTEM" / STORAGE_DRIVER_FILE;
}

// The version is parsed before the disk is touched, so a malformed one leaves an existing file as
// it was.
bool writeStorageDriverFile(const MachineFolder& machine, const std::string& version, std::string* error) {
    VersionRecord r;
    if (!parseVersionQuad(version, r.fileVersion)) {
        if (error)
            *error = "malformed driver version: " + version;
        return false;
    }
    std::copy(r.fileVersion, r.fileVersion + 4, r.productVersion);
    r.fileOS = 0x00000004; // VOS__WINDOWS32
    r.fileType = 3;        // VFT_DRV
    r.fileSubtype = 7;     // VFT2_DRV_SYSTEM
    r.setText("CompanyName", "QTronics");
    r.setText("FileDescription", "USB Mass Storage Driver");
    r.setText("FileVersion", version);
    r.setText("InternalName", "QTSTOR98");
    r.setText("OriginalFilename", STORAGE_DRIVER_FILE);
    r.setText("ProductName", "QTronics USB Storage");
    r.setText("ProductVersion", version);
    std::filesystem::path path = storageDriverPath(machine);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A driver body of its own around the record, so readers must find the record inside.
    static const char body[] = "QTSTOR98 simulated storage driver\n";
    std::vector<uint8_t> record = encodeVersionRecord(r);
    // sizeof counts the text's terminating zero, so a zero byte stands right before the record.
    out.write(body, sizeof body);
    out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    out.write(body, sizeof body);
    const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::filesystem::permissions(path, ownerOnly, ec);
    // The permissions call overwrites ec, so a folder that could not be created shows up here as a
    // stream that never opened.
    if (!out.flush() || ec) {
        if (error)
            *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

uint32_t seedStorageDriverEntries(RegistryStore& store) {
    uint32_t e = win::kSuccess;
    // The first failure stays in e and turns every later call into a no-op, so the caller gets the
    // original error and entries already written remain.
    auto entry = [&](const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) {
        bool created;
        if (!e)
            e = store.createKey(win::kHkeyLocalMachine, key, &created);
        for (const auto& [name, text] : values) {
            // A REG_SZ value is stored with its terminator: "USB" becomes four bytes.
            if (!e)
                e = store.setValue(win::kHkeyLocalMachine, key, name, win::kRegSz, text + std::string(1, '\0'));
        }
    };
    entry("System\\CurrentControlSet\\Services\\Class\\USB\\0000",
          {{"MatchingDeviceId", "USB\\ROOT_HUB"},
           {"DevLoader", "*ntkern"},
           {"DriverDate", "4-23-1999"},
           {"DriverDesc", "USB Root Hub"},
           {"EnumName", "USB"},
           {"InfPath", "USB.INF"},
           {"InfSection", "ROOTHUB.Dev"},
           {"KVRTDriver", "usbhub.sys"},
           {"ProviderName", "Microsoft"}});
    entry(STORAGE_DRIVER_CLASS_KEY, {{"MatchingDeviceId", "USB\\VID_0A3F&PID_0200"},
                                     {"DevLoader", "*ntkern"},
                                     {"DriverDate", "3-15-2004"},
                                     {"DriverDesc", "QTronics USB Mass Storage Device"},
                                     {"EnumName", "USB"},
                                     {"InfPath", "QTSTOR98.INF"},
                                     {"InfSection", "QTSTOR.Install"},
                                     {"KVRTDriver", STORAGE_DRIVER_FILE},
                                     {"ProviderName", "QTronics"}});
    return e;
}

} // namespace qmsim
