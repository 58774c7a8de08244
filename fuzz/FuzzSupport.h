// Shared pieces of the fuzz targets: a temporary folder per process (under TMPDIR), removed at
// exit, and a drive folder and a machine made in it once.
#pragma once

#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/MachineFolder.h"
#include "sim/machine/RegistrySeed.h"
#include "sim/machine/RegistryStore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace qmfuzz {

// The process's own temporary folder; aborts when it cannot be made (a fuzz run without one
// would test nothing).
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        const char* env = std::getenv("TMPDIR");
        std::string pattern = std::string(env && *env ? env : "/tmp") + "/qmfuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("qmfuzz: mkdtemp");
            std::abort();
        }
        static std::filesystem::path made(pattern);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return made;
    }();
    return dir;
}

inline void fail(const std::string& what) {
    std::fprintf(stderr, "qmfuzz: %s\n", what.c_str());
    std::abort();
}

// Writes `text` to `path` whole; aborts on failure.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
        fail("cannot write " + path.string());
}

// A small drive with a HID interface, made once per process.
inline std::shared_ptr<qmsim::DriveFirmware> drive() {
    static std::shared_ptr<qmsim::DriveFirmware> firmware = [] {
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.capacityBytes = 4ull << 20;
        p.cdAreaBytes = 1ull << 20;
        p.hid = true;
        std::string folder = (scratch() / "drive").string(), error;
        if (!qmsim::createDriveFolder(folder, p, error))
            fail("cannot make the drive: " + error);
        std::shared_ptr<qmsim::DriveFirmware> f = qmsim::DriveFirmware::open(folder, error);
        if (!f)
            fail("cannot open the drive: " + error);
        return f;
    }();
    return firmware;
}

// A machine folder with the XP profile and its seeded registry, made once per process.
inline const qmsim::MachineFolder& machine() {
    static const qmsim::MachineFolder folder = [] {
        qmsim::MachineFolder m(scratch() / "machine");
        auto profile = qmsim::namedProfile("xp-sp2");
        std::string error;
        if (!profile || !m.create(*profile, &error))
            fail("cannot make the machine: " + error);
        qmsim::RegistryStore store(m.registryFile());
        store.load(nullptr);
        qmsim::seedRegistry(store, *profile);
        return m;
    }();
    return folder;
}

} // namespace qmfuzz
