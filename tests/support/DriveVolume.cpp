/*
 * Makes and plugs a drive through the qmsim program, then reads the partition table straight from
 * its image file. The start and length found there serve the later checks, so make() must succeed
 * before fsck() or mtoolsImage() is used. The firmware lookup goes through the service's bus
 * instead.
 */
#include "DriveVolume.h"

#include "ChildProcess.h"
#include "MachineFixture.h"
#include "TempDir.h"
#include "sim/drive/DriveStore.h"

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace qmtest {

bool DriveVolume::make(TempMachine& machine, const std::string& name, char letter,
                       const std::string& capacity, DriveVolume* out, std::string* message) {
    std::string output;
    int rc = runProgram({QMSIM_BINARY, "drive", "create", name, "--capacity", capacity}, &output);
    if (rc != 0) {
        *message = "drive create: " + output;
        return false;
    }
    rc = runProgram({QMSIM_BINARY, "plug", name, "--letter", std::string(1, letter)}, &output);
    if (rc != 0) {
        *message = "plug: " + output;
        return false;
    }
    out->name = name;
    out->letter = letter;
    out->image = qmsim::joinPath((machine.folder().drivesDir() / name).string(), qmsim::IMAGE_FILE);
    int fd = ::open(out->image.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t mbr[512] = {};
    bool ok = fd >= 0 && ::pread(fd, mbr, sizeof mbr, 0) == 512;
    if (fd >= 0)
        ::close(fd);
    // Puts the value together byte by byte, so the host's byte order doesn't matter: 3F 00 00 00
    // gives 63.
    auto le32 = [](const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    if (!ok || mbr[510] != 0x55 || mbr[511] != 0xAA) {
        *message = "no partition table on the new drive";
        return false;
    }
    // The first partition entry starts at 0x1BE, with its first sector at +8 and its sector count
    // at +12.
    out->partitionStart = le32(mbr + 0x1BE + 8);
    out->partitionSectors = le32(mbr + 0x1BE + 12);
    return true;
}

std::shared_ptr<qmsim::DriveFirmware> DriveVolume::firmware(TempMachine& machine) const {
    qmsim::DriveBus& bus = machine.server()->service().bus();
    // A drive may be listed without being plugged, so both name and state are checked before its
    // plug id is used.
    for (const auto& d : bus.drives())
        if (d.name == name && d.plugged)
            return bus.firmware(d.plugId);
    return nullptr;
}

int DriveVolume::fsck(std::string* output) const {
    // fsck.fat takes no offset: check a sparse copy of the partition. Any failure to make the
    // copy answers -1, so a partial copy is never judged.
    std::string copyPath = (tempRoot() / "qmtest-fsck-XXXXXX").string();
    // mkstemp writes the final name into copyPath itself, which is why it gets the writable
    // data().
    int out = ::mkstemp(copyPath.data());
    if (out < 0)
        return -1;
    int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    bool copied = in >= 0;
    std::vector<char> buffer(1 << 16);
    uint64_t left = partitionSectors * 512, at = partitionStart * 512, to = 0;
    while (copied && left > 0) {
        // The last piece may be shorter: 100 KiB is copied as 65536 and then 36864 bytes.
        size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
        ssize_t got = ::pread(in, buffer.data(), n, off_t(at));
        if (got <= 0) {
            copied = false;
            break;
        }
        // Pieces of zeros are skipped and left as holes, which read back as zeros.
        bool zero = std::all_of(buffer.begin(), buffer.begin() + got, [](char c) { return c == 0; });
        if (!zero && ::pwrite(out, buffer.data(), size_t(got), off_t(to)) != got) {
            copied = false;
            break;
        }
        left -= uint64_t(got);
        at += uint64_t(got);
        to += uint64_t(got);
    }
    // Sets the full length, since skipped zeros at the end would leave the copy too short.
    if (copied && ::ftruncate(out, off_t(partitionSectors * 512)) != 0)
        copied = false;
    if (in >= 0)
        ::close(in);
    // Closing can still report a failed write.
    if (::close(out) != 0)
        copied = false;
    int rc = -1;
    if (copied) {
        const char* tool = ::access("/usr/sbin/fsck.fat", X_OK) == 0 ? "/usr/sbin/fsck.fat" : "/sbin/fsck.fat";
        // With -n the tool reports problems and changes nothing.
        rc = runProgram({tool, "-n", copyPath}, output);
    }
    ::unlink(copyPath.c_str());
    return rc;
}

// The number after @@ is a byte offset: a start at sector 63 gives 32256.
std::string DriveVolume::mtoolsImage() const {
    return image + "@@" + std::to_string(partitionStart * 512);
}

} // namespace qmtest
