// The drive's state on disk, in its folder:
//   "profile.txt"  the drive model (DriveProfile), written once and edited by hand
//   "flash.img"    a sparse image of the flash (FlashLayout gives its regions)
//   "state.txt"    the firmware's settings that change at run time (DriveState)
// A sector write returns once the bytes are in the image file, so a process dying after an
// acknowledged write loses nothing; the state file is replaced atomically (write, fsync,
// rename) so a reader sees the old or the new state, never a torn one.
#pragma once

#include "sim/drive/DriveProfile.h"
#include "sim/protocol/TextFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmsim {

constexpr const char* IMAGE_FILE = "flash.img";
constexpr const char* STATE_FILE = "state.txt";

// Regions of the flash image, in bytes. The units' sectors come first (both zones: the
// Public Zone, then the Privacy Zone at its end), so sector n of the device is at byte
// n * 512 of the image. The hidden area and the CD area follow, each on a 1 MiB boundary.
struct FlashLayout {
    static constexpr uint32_t VERSION = 1;
    static constexpr uint64_t HIDDEN_AREA_BYTES = 1ull << 20;

    uint64_t unitsOffset = 0;
    uint64_t unitsBytes = 0;
    uint64_t hiddenOffset = 0;
    uint64_t hiddenBytes = 0;
    uint64_t cdOffset = 0;
    uint64_t cdBytes = 0;
    uint64_t imageBytes = 0;

    static FlashLayout forProfile(const DriveProfile& profile);
};

// Settings of the firmware that change at run time.
struct DriveState {
    uint32_t layoutVersion = FlashLayout::VERSION;
    uint32_t configMode = 3;    // 0x0360 word 0
    uint32_t cdSectors = 0;     // 0x0360 word 3
    uint32_t cdOpen = 1;        // 0x0360 word 4: 0 = CD area commands need a session
    uint32_t secureSectors = 0; // Privacy Zone size (at the end of the units' sectors)
    uint32_t loggedIn = 0;      // the Privacy Zone is the visible side
    uint32_t failedAttempts = 0;
    uint32_t protectWords[2] = {0, 0}; // 0x004A unit words
    uint32_t configFlags = 0;          // 0x0360 word 1: the configuration's flag bytes
    uint32_t locked = 0;               // too many wrong passwords: every login refused
    // The Privacy Zone password as SHA-256 of salt and password block, both hexadecimal;
    // empty without a zone. The password itself is never stored.
    std::string passwordSalt;
    std::string passwordHash;
    // Write protection set by firmware below 4.3: it takes effect at the next attach that
    // applies settings (a plug, or a detach and re-attach with flag 1).
    uint32_t protectPending = 0;
    uint32_t pendingProtectWords[2] = {0, 0};

    std::string toText() const;
    static bool fromText(const std::string& text, DriveState& out, std::string& error);
};

// The sparse flash image. Not thread-safe; the firmware serialises access.
class FlashImage {
public:
    FlashImage() = default;
    ~FlashImage();
    FlashImage(const FlashImage&) = delete;
    FlashImage& operator=(const FlashImage&) = delete;

    // Opens (creating when asked) the image and makes it at least `bytes` long; the file
    // grows sparsely, so unwritten flash reads as zeros and takes no space.
    bool open(const std::string& path, uint64_t bytes, bool create, std::string& error);
    bool read(uint64_t offset, void* data, size_t length);
    bool write(uint64_t offset, const void* data, size_t length);
    // Forces written sectors to stable storage (not needed against a process dying).
    bool flush();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// Files of a drive folder.
std::string joinPath(const std::string& folder, const char* name);
// Writes a whole file through a temporary beside it, fsync and rename.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error);

// Makes a new drive in `folder` (created when missing; refused when it already holds a
// drive): profile, zeroed sparse image and the initial state. The drive bus calls it for
// "qmsim drive create".
bool createDriveFolder(const std::string& folder, const DriveProfile& profile, std::string& error);

} // namespace qmsim
