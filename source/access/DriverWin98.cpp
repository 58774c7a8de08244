/*
 * Walks the USB class entries of the registry once, in the constructor, and keeps a copy of one
 * matching driver entry. scan passes each complete entry of the wanted vendor to consider, which
 * compares its product id with that of the entry held so far. The accessors then answer from that
 * copy, and driverVersion goes on to read the version resource of the file it names.
 */
#include "DriverWin98.h"

#include "DeviceEjectWin.h"

#include "FileVersionInfo.h"
#include "Logger.h"

#include <cstdio>
#include <cstring>

namespace zyk {

namespace {

const char CLASS_KEY[] = "System\\CurrentControlSet\\Services\\Class\\USB\\";

// Both numbers are read as hexadecimal and text after them is ignored: "USB\VID_12&PID_1F" gives
// 18 and 31. False unless both were read.
bool readIds(const char* matchingId, unsigned& vid, unsigned& pid) {
    return std::sscanf(matchingId, "USB\\VID_%X&PID_%X", &vid, &pid) == 2;
}

bool readText(HKEY key, const char* name, char* out) {
    DWORD type = 0;
    // One byte less than the buffer, which is zeroed first, so the text stays terminated even when
    // the registry value was stored without a final zero. A longer value makes the query fail.
    DWORD size = CUSBDriverInfo::TEXT_SIZE - 1;
    std::memset(out, 0, CUSBDriverInfo::TEXT_SIZE);
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) == ERROR_SUCCESS;
}

} // namespace

CDriverWin98::CDriverWin98(int vendorId, std::vector<int> productIds)
    : m_vendorId(vendorId), m_productIds(std::move(productIds)) {
    std::memset(&m_best, 0, sizeof m_best);
    // Ids of 0 are a parsable starting point: consider can read them, and the first candidate wins
    // because its product id is at least 0.
    std::snprintf(m_best.matchingDeviceId, sizeof m_best.matchingDeviceId, "USB\\VID_%X&PID_%X", 0, 0);
    scan();
}

void CDriverWin98::scan() {
    CRegKeyCloser classKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CLASS_KEY, 0, KEY_ALL_ACCESS, classKey.receive()) !=
        ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0;; ++index) {
        char name[257] = {};
        // Set anew in each round, because the call overwrites it with the length of the name
        // found.
        DWORD nameLength = 256;
        if (RegEnumKeyExA(classKey.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        std::string path = std::string(CLASS_KEY) + name;
        CRegKeyCloser entry;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, entry.receive()) !=
            ERROR_SUCCESS) {
            continue;
        }
        HKEY entryKey = entry.get();
        CUSBDriverInfo info;
        // The chain stops at the first value that cannot be read, and an entry lacking even one is
        // passed over.
        bool complete = readText(entryKey, "MatchingDeviceId", info.matchingDeviceId) &&
                        readText(entryKey, "DevLoader", info.devLoader) &&
                        readText(entryKey, "DriverDate", info.driverDate) &&
                        readText(entryKey, "DriverDesc", info.driverDesc) &&
                        readText(entryKey, "EnumName", info.enumName) &&
                        readText(entryKey, "InfPath", info.infPath) &&
                        readText(entryKey, "InfSection", info.infSection) &&
                        readText(entryKey, "KVRTDriver", info.driverFile) &&
                        readText(entryKey, "ProviderName", info.providerName);
        entry.reset();
        unsigned vid = 0, pid = 0;
        if (complete && readIds(info.matchingDeviceId, vid, pid) && int(vid) == m_vendorId) {
            consider(info);
        }
    }
}

void CDriverWin98::consider(const CUSBDriverInfo& candidate) {
    unsigned thisVid = 0, thisPid = 0, otherVid = 0, otherPid = 0;
    bool thisRead = readIds(candidate.matchingDeviceId, thisVid, thisPid);
    bool otherRead = readIds(m_best.matchingDeviceId, otherVid, otherPid);
    ZYK_ASSERT_TEXT(thisVid == otherVid || thisVid == 0 || otherVid == 0,
                    "nThisVID == nOtherVID || nThisVID == 0 || nOtherVID == 0");
    // With product ids 0x10, 0x20, 0x10 in that order, the second entry replaces the first and the
    // third is refused.
    if (thisRead && otherRead && thisPid >= otherPid) {
        m_best = candidate;
    }
}

std::string CDriverWin98::driverVersion() const {
    char system[MAX_PATH] = {};
    if (GetSystemDirectoryA(system, MAX_PATH) == 0) {
        ZYK_ASSERT_TEXT(false, "false");
        return std::string();
    }
    std::string path = std::string(system) + "\\" + m_best.driverFile;
    return CFileVersionInfo::productVersionText(path.c_str());
}

} // namespace zyk
