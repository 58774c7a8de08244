// The named profiles, one per Windows version the program tells apart.
#include "sim/machine/Profile.h"

namespace qmsim {

namespace {

// One row holds just what differs between Windows versions. The service pack's minor number has no
// column, so a profile built from a row keeps the default 0 from Profile.
struct VersionRow {
    const char* name;
    uint32_t platformId, major, minor, build;
    const char* servicePack;
    // Must agree with the number in the servicePack text, since both are copied out separately;
    // nothing derives one from the other.
    uint16_t spMajor;
    uint8_t productType;
};

// Windows 9x report a one-character service text (" A " for the second edition of 98).
const VersionRow kRows[] = {
    {"win95", 1, 4, 0, 950, "", 0, 1},
    {"win98", 1, 4, 10, 1998, " ", 0, 1},
    {"win98se", 1, 4, 10, 2222, " A ", 0, 1},
    {"winme", 1, 4, 90, 3000, " ", 0, 1},
    {"nt4", 2, 4, 0, 1381, "Service Pack 6", 6, 1},
    {"win2000", 2, 5, 0, 2195, "", 0, 1},
    {"win2000-sp1", 2, 5, 0, 2195, "Service Pack 1", 1, 1},
    {"win2000-sp2", 2, 5, 0, 2195, "Service Pack 2", 2, 1},
    {"win2000-sp3", 2, 5, 0, 2195, "Service Pack 3", 3, 1},
    {"win2000-sp4", 2, 5, 0, 2195, "Service Pack 4", 4, 1},
    {"xp", 2, 5, 1, 2600, "", 0, 1},
    {"xp-sp1", 2, 5, 1, 2600, "Service Pack 1", 1, 1},
    {"xp-sp2", 2, 5, 1, 2600, "Service Pack 2", 2, 1},
    {"xp-sp3", 2, 5, 1, 2600, "Service Pack 3", 3, 1},
    {"server2003", 2, 5, 2, 3790, "Service Pack 2", 2, 3},
    {"vista", 2, 6, 0, 6002, "Service Pack 2", 2, 1},
    {"win7", 2, 6, 1, 7601, "Service Pack 1", 1, 1},
};

} // namespace

// The list is built on the first call, in table order, and lives until the process ends, so
// callers may keep the reference.
const std::vector<std::string>& profileNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& row : kRows)
            n.push_back(row.name);
        return n;
    }();
    return names;
}

// The match is exact and case-sensitive: "win7" gives platform 2, version 6.1, build 7601, while
// "Win7" gives nullopt. User, display, network and the other settings keep the defaults of
// Profile.
std::optional<Profile> namedProfile(const std::string& name) {
    for (const auto& row : kRows) {
        if (name != row.name)
            continue;
        Profile p;
        p.osName = row.name;
        p.platformId = row.platformId;
        p.major = row.major;
        p.minor = row.minor;
        p.build = row.build;
        p.servicePack = row.servicePack;
        p.servicePackMajor = row.spMajor;
        p.productType = row.productType;
        return p;
    }
    return std::nullopt;
}

} // namespace qmsim
