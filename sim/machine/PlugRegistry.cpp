/*
 * Builds registry paths and values from a drive's profile and writes them to a RegistryStore when
 * the drive is plugged, taking part of them back when it leaves. Names come from pure text
 * helpers, so the same drive and unit give the same keys at plug, at unplug and in later lookups;
 * no state is kept here. writePlugEntries branches on the machine's family, while
 * removePlugEntries clears both. Writes go through Steps, which stops at the first error and
 * leaves earlier writes in place. driveSeenBefore looks for a key that writePlugEntries creates,
 * so it has to be asked before the entries are written.
 */
#include "sim/machine/PlugRegistry.h"

#include "sim/machine/DriveBus.h"
#include "sim/machine/WinCodes.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace qmsim {

namespace {

constexpr uint32_t hklm = win::kHkeyLocalMachine;
constexpr const char* kMountedDevices = "SYSTEM\\MountedDevices";
constexpr const char* kUsbStor = "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR";
constexpr const char* kUsb = "SYSTEM\\CurrentControlSet\\Enum\\USB";
constexpr const char* kDiskClassGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kVolumeGuid = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kCdClassGuid = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kUsbClassGuid = "{36fc9e60-c465-11cf-8056-444553540000}";

// 32-bit FNV-1a: the byte is mixed in before the multiplication, and unsigned overflow wraps as
// the hash needs. Key names are derived from the result, so changing it would orphan keys already
// in a store; an empty text yields the starting value.
uint32_t fnv1a(const std::string& text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string sz(const std::string& s) {
    return s + std::string(1, '\0');
}

// Widens ASCII to little-endian UTF-16 without a terminator: "E:" becomes 45 00 3A 00. It holds
// for ASCII only, which enumKeyText ensures for the parts the drive supplies.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string hex4(unsigned v, bool upper) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), upper ? "%04X" : "%04x", v & 0xFFFF);
    return buf;
}

std::string dosDevice(char letter) {
    return std::string("\\DosDevices\\") + letter + ":";
}

// The fields are cut to 8, 16 and 4 characters, the widths of a SCSI inquiry, before enumKeyText
// replaces characters one for one; trailing blanks in them thus survive as '_'.
std::string usbStorDevice(const DriveProfile& d, bool cd) {
    return std::string(cd ? "CdRom" : "Disk") + "&Ven_" + enumKeyText(d.vendor.substr(0, 8)) + "&Prod_" +
           enumKeyText(d.product.substr(0, 16)) + "&Rev_" + enumKeyText(d.firmware.substr(0, 4));
}

std::string usbStorInstance(const DriveProfile& d, unsigned unit) {
    return enumKeyText(d.serial) + "&" + std::to_string(unit);
}

// The vendor id is spelt out here in upper case and in usbDeviceKey and usbInstanceId in lower
// case; a change to kFamilyVendorId reaches none of them.
std::string usbIds(const DriveProfile& d) {
    return "VID_0A3F&PID_" + hex4(d.hidProductId, true);
}

// The configuration manager's dynamic key of a unit: a stable number per drive and unit.
std::string configManagerKey(const DriveProfile& d, unsigned unit) {
    // The mask leaves 28 bits, which fill the seven digits after the 'C'. Adding the unit after
    // hashing gives neighbouring units consecutive keys, wrapping from FFFFFFF to 0000000.
    char buf[16];
    std::snprintf(buf, sizeof(buf), "C%07X", (fnv1a(d.serial) + unit) & 0x0FFFFFFF);
    return std::string("Config Manager\\Enum\\") + buf;
}

// The first failure of a sequence of store calls.
struct Steps {
    uint32_t error = win::kSuccess;
    RegistryStore& store;
    void key(uint32_t root, const std::string& path) {
        bool created;
        if (!error)
            error = store.createKey(root, path, &created);
    }
    void value(uint32_t root, const std::string& path, const std::string& name, uint32_t type,
               const std::string& data) {
        key(root, path);
        if (!error)
            error = store.setValue(root, path, name, type, data);
    }
};

// Holds the GUID of kUsbClassGuid as well: a "Driver" text of GUID, backslash and instance is a
// path below the Class key, so the two must agree.
constexpr const char* kUsbClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}";

std::string usbDeviceKey(const DriveProfile& d) {
    return std::string(kUsb) + "\\Vid_0a3f&Pid_" + hex4(d.hidProductId, false) + "\\" + enumKeyText(d.serial);
}

// The driver key of a drive's USB node: the one it was given when first installed, else the
// lowest instance of the USB class not given to another device yet (0000 is the root hub's).
uint32_t assignDriverKey(RegistryStore& store, const DriveProfile& d, std::string* driver) {
    RegistryValue existing;
    // A value of one byte is only the terminator and counts as empty. The text is reused only when
    // it starts with the USB class GUID; otherwise a new instance is taken.
    if (store.queryValue(hklm, usbDeviceKey(d), "Driver", &existing) == win::kSuccess &&
        existing.type == win::kRegSz && existing.data.size() > 1) {
        std::string text = existing.data;
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        if (text.rfind(kUsbClassGuid, 0) == 0) {
            *driver = text;
            return win::kSuccess;
        }
    }
    // The first number whose class key cannot be opened is free. With 0001 and 0002 present the
    // drive gets 0003, and writing DriverDesc creates the key, which claims the number for the
    // next search.
    for (unsigned n = 1; n <= 9999; ++n) {
        char number[8];
        std::snprintf(number, sizeof(number), "%04u", n);
        const std::string instance = number;
        const std::string classKey = std::string(kUsbClassKey) + "\\" + instance;
        if (store.openKey(hklm, classKey) == win::kSuccess)
            continue;
        Steps s{win::kSuccess, store};
        s.value(hklm, classKey, "DriverDesc", win::kRegSz, sz("USB Mass Storage Device"));
        if (s.error)
            return s.error;
        *driver = std::string(kUsbClassGuid) + "\\" + instance;
        return win::kSuccess;
    }
    return win::kInvalidParameter; // ten thousand drives installed: no instance left
}

// Windows Me's SCSI enumeration key of a unit, as the USB storage driver names it there:
// "Enum\SCSI\<VENDOR>\USBSTOR&DISK&VEN_<VENDOR>&PROD_<PRODUCT>&REV_<n.nn>&<serial>&<unit>"
// (CDROM for the CD-ROM unit), texts upper-cased with blanks made '_'.
std::string winMeScsiKey(const DriveProfile& d, unsigned unit, bool cd) {
    // Trailing blanks go before the others become '_', so "Disk " gives DISK here where
    // usbStorDevice gives Disk_.
    auto upper = [](std::string t) {
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        for (char& c : t)
            c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return enumKeyText(t);
    };
    const std::string vendor = upper(d.vendor.substr(0, 8));
    const std::string product = upper(d.product.substr(0, 16));
    char rev[16];
    // The revision is the firmware text's leading number with two decimals: "2.5" gives 2.50, and
    // a text without a leading number gives 0.00.
    std::snprintf(rev, sizeof(rev), "%.2f", std::strtod(d.firmware.c_str(), nullptr));
    return "Enum\\SCSI\\" + vendor + "\\USBSTOR&" + (cd ? "CDROM" : "DISK") + "&VEN_" + vendor + "&PROD_" +
           product + "&REV_" + rev + "&" + enumKeyText(d.serial) + "&" + std::to_string(unit);
}

bool isWindowsMe(const Profile& machine) {
    return machine.isWindows9x() && machine.major == 4 && machine.minor == 90;
}

} // namespace

std::string usbDriverKeyOf(const RegistryStore& store, const DriveProfile& drive) {
    RegistryValue v;
    if (store.queryValue(hklm, usbDeviceKey(drive), "Driver", &v) != win::kSuccess || v.type != win::kRegSz)
        return {};
    std::string text = v.data;
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// This is usbDeviceKey without its leading "SYSTEM\CurrentControlSet\Enum\", so the two must be
// changed together.
std::string usbInstanceId(const DriveProfile& drive) {
    return "USB\\Vid_0a3f&Pid_" + hex4(drive.hidProductId, false) + "\\" + enumKeyText(drive.serial);
}

// The '#' keeps serial and unit apart: serial "A1" unit 0 hashes "A1#0" and serial "A" unit 10
// hashes "A#10", where plain joining would give "A10" for both.
std::string parentIdPrefix(const std::string& serial, unsigned unit) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "7&%08x&0", fnv1a(serial + "#" + std::to_string(unit)));
    return buf;
}

// One character comes out for each one in, so lengths and offsets hold: "AB 1\2" becomes "AB_1_2".
std::string enumKeyText(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        out.push_back(c > ' ' && c < 0x7F && c != '\\' ? static_cast<char>(c) : '_');
    return out;
}

std::string win9xHardwareKey(const DriveProfile& d, unsigned unit) {
    // 31 characters of device id, then the instance: 26 characters up to offset 57, the USB
    // ids (17 characters), a separator and the serial at offset 75.
    std::string device =
        unit == 0 ? "ESDI\\QTRONICSUSB_DISK_________\\" : "SCSI\\QTRONICSUSB_CDROM________\\";
    return device + "USB&" + usbIds(d) + "&USB&" + usbIds(d) + "&" + d.serial;
}

uint32_t writeFixedDiskEntry(RegistryStore& store) {
    Steps s{win::kSuccess, store};
    RegistryValue existing;
    if (store.queryValue(hklm, kMountedDevices, dosDevice('C'), &existing) == win::kSuccess)
        return win::kSuccess;
    // Disk signature, then the partition's byte offset (63 sectors), little-endian.
    const unsigned char fixed[12] = {0x51, 0x4D, 0x43, 0x44, 0x00, 0x7E, 0, 0, 0, 0, 0, 0};
    s.value(hklm, kMountedDevices, dosDevice('C'), win::kRegBinary,
            std::string(reinterpret_cast<const char*>(fixed), sizeof(fixed)));
    return s.error;
}

// On the NT family the key asked for is that of unit 0 as a disk. removePlugEntries leaves the key
// in place, so the answer stays true after an unplug.
bool driveSeenBefore(const RegistryStore& store, const Profile& machine, const DriveProfile& d) {
    const std::string serial = enumKeyText(d.serial);
    std::string key;
    if (machine.isWindows9x())
        key = std::string("Enum\\USB\\") + usbIds(d) + "\\" + serial;
    else
        key = std::string(kUsbStor) + "\\" + usbStorDevice(d, false) + "\\" + usbStorInstance(d, 0);
    return store.openKey(hklm, key) == win::kSuccess;
}

uint32_t writePlugEntries(RegistryStore& store, const Profile& machine, const DriveProfile& d,
                          const std::vector<BusUnit>& units) {
    Steps s{win::kSuccess, store};
    const std::string serial = enumKeyText(d.serial);
    if (machine.isWindows9x()) {
        const std::string usbKey = std::string("Enum\\USB\\") + usbIds(d) + "\\" + serial;
        s.value(hklm, usbKey, "SymbolicName", win::kRegSz, sz(DriveBus::symbolicName(d.serial)));
        s.value(hklm, usbKey, "DeviceDesc", win::kRegSz, sz("USB Mass Storage Device"));
        // The position in units serves as the unit number, so removePlugEntries must get the list
        // in the same order to find these keys.
        for (unsigned i = 0; i < units.size(); ++i) {
            const std::string hardwareKey = win9xHardwareKey(d, i);
            s.value(hklm, "Enum\\" + hardwareKey, "CurrentDriveLetterAssignment", win::kRegSz,
                    sz(std::string(1, units[i].letter)));
            s.value(hklm, "Enum\\" + hardwareKey, "Class", win::kRegSz,
                    sz(units[i].kind == UnitKind::CdRom ? "CDROM" : "DiskDrive"));
            s.value(win::kHkeyDynData, configManagerKey(d, i), "HardWareKey", win::kRegSz, sz(hardwareKey));
            if (isWindowsMe(machine))
                s.value(hklm, winMeScsiKey(d, i, units[i].kind == UnitKind::CdRom),
                        "CurrentDriveLetterAssignment", win::kRegSz, sz(std::string(1, units[i].letter)));
        }
        return s.error;
    }
    const std::string usbKey = usbDeviceKey(d);
    // Each drive's USB node has a driver key of its own, kept over later plugs.
    std::string driver;
    if (uint32_t e = assignDriverKey(store, d, &driver); e != win::kSuccess)
        return e;
    s.value(hklm, usbKey, "Driver", win::kRegSz, sz(driver));
    s.value(hklm, usbKey, "DeviceDesc", win::kRegSz, sz("USB Mass Storage Device"));
    s.value(hklm, usbKey, "Service", win::kRegSz, sz("USBSTOR"));
    for (unsigned i = 0; i < units.size(); ++i) {
        const bool cd = units[i].kind == UnitKind::CdRom;
        const std::string device = usbStorDevice(d, cd);
        const std::string instance = usbStorInstance(d, i);
        const std::string prefix = parentIdPrefix(d.serial, i);
        const std::string instanceKey = std::string(kUsbStor) + "\\" + device + "\\" + instance;
        s.value(hklm, instanceKey, "ParentIdPrefix", win::kRegSz, sz(prefix));
        s.value(hklm, instanceKey, "ClassGUID", win::kRegSz, sz(cd ? kCdClassGuid : kDiskClassGuid));
        s.value(hklm, instanceKey, "FriendlyName", win::kRegSz,
                sz(d.vendor + " " + d.product + (cd ? " USB CD-ROM Device" : " USB Device")));
        // A removable volume is named by its storage stack and ends in "&RM"; a CD-ROM by its
        // USB storage instance.
        std::string mounted = cd ? "\\??\\USBSTOR#" + device + "#" + instance + "#" + kCdClassGuid
                                 : "\\??\\STORAGE#RemovableMedia#" + prefix + "&RM#" + kVolumeGuid;
        s.value(hklm, kMountedDevices, dosDevice(units[i].letter), win::kRegBinary, utf16(mounted));
    }
    return s.error;
}

void removePlugEntries(RegistryStore& store, const DriveProfile& d, const std::vector<BusUnit>& units) {
    // Both families' entries: the profile may have changed since the plug.
    for (unsigned i = 0; i < units.size(); ++i) {
        // Results are ignored, since entries of the family not in use are normally absent and one
        // failed deletion does not stop the rest.
        store.deleteValue(hklm, "Enum\\" + win9xHardwareKey(d, i), "CurrentDriveLetterAssignment");
        for (bool cd : {false, true})
            store.deleteValue(hklm, winMeScsiKey(d, i, cd), "CurrentDriveLetterAssignment");
        store.deleteKey(win::kHkeyDynData, configManagerKey(d, i), true);
        store.deleteValue(hklm, kMountedDevices, dosDevice(units[i].letter));
    }
}

} // namespace qmsim
