// qmsim drive cd NAME put DIR|ISO: puts an ISO 9660 image into a drive's CD area, made from
// a host folder (with xorriso, Joliet names) or taken as it is. The drive must be unplugged:
// its CD-ROM unit then shows the new image at the next plug.
// qmsim drive cd NAME get FILE: saves the image the CD area holds (as burnt by the host or
// put there), plugged or not: as long as what was burnt or put, else as long as its ISO 9660
// volume says, else the whole area.
#include "sim/tools/DriveCdCommand.h"

#include "sim/drive/CdImageStore.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/DriveBus.h"
#include "sim/machine/HostTool.h"
#include "sim/machine/IsoVolume.h"
#include "sim/machine/MachineFolder.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qmsim {

namespace {

const char* kUsage = "usage: qmsim drive cd NAME put DIR|ISO\n"
                     "  Puts an ISO 9660 image into the CD area of the unplugged drive NAME: DIR is made\n"
                     "  into an image (Joliet names, read by the CD-ROM unit's letter), ISO is taken as\n"
                     "  it is. The rest of the CD area is cleared.\n"
                     "usage: qmsim drive cd NAME get FILE\n"
                     "  Saves the CD area's image to FILE: as many bytes as were last burnt or put there\n"
                     "  (else as its ISO 9660 volume holds, else the whole area).\n";

// Reads errno, so it must be called straight after the failed call, before a close or unlink can
// change it.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The profile of drive `name` in `folder`; false with the failure printed and its exit code in
// `code` when there is no such drive, its profile is unusable or it has no CD area (`noAreaHint`
// ends that message).
bool cdDriveProfile(const std::string& folder, const std::string& name, const std::string& noAreaHint,
                    DriveProfile& profile, int& code) {
    // The checks build on each other: the text must be readable before it is parsed, and the CD
    // area size is known only after that. `profile` is fit for use only when the answer is true.
    std::string text, why;
    if (!readTextFile(joinPath(folder, PROFILE_FILE), text, why))
        code = fail(kExitFailed, "drive cd: no drive '" + name + "'");
    else if (!DriveProfile::fromText(text, profile, why))
        code = fail(kExitFailed, "drive cd: the profile of '" + name + "' is unusable: " + why);
    else if (profile.cdAreaBytes == 0)
        code = fail(kExitFailed, "drive cd: drive '" + name + "' has no CD area" + noAreaHint);
    else
        return true;
    return false;
}

// Copies `iso` (of `size` bytes) to the CD area and clears what follows it there.
bool writeCdArea(const std::string& imagePath, const FlashLayout& layout, const std::string& iso,
                 uint64_t size, std::string* message) {
    // `size` must not exceed the CD area, which both callers check beforehand: the loop stops at
    // the end of the area, while the recorded extent is `size` as given.
    int in = ::open(iso.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *message = systemError("cannot read " + iso);
        return false;
    }
    int out = ::open(imagePath.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        *message = systemError("cannot open " + imagePath);
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 20);
    uint64_t done = 0;
    // Runs over the whole area, not just the image. With a 3 MiB area and an image of 1.5 MiB, the
    // first pass copies 1 MiB, the second copies 512 KiB and adds 512 KiB of zeros, and the third
    // writes zeros only.
    while (ok && done < layout.cdBytes) {
        size_t n = size_t(std::min<uint64_t>(buffer.size(), layout.cdBytes - done));
        size_t got = 0;
        if (done < size) {
            size_t want = size_t(std::min<uint64_t>(n, size - done));
            // pread may return less than asked for, so it is repeated until the block is full.
            // Getting 0 here means the file is now shorter than `size`, which is an error and must
            // not be filled up with zeros.
            while (got < want) {
                ssize_t r = ::pread(in, buffer.data() + got, want - got, off_t(done + got));
                if (r <= 0) {
                    *message = r < 0 ? systemError("cannot read " + iso) : iso + " ended early";
                    ok = false;
                    break;
                }
                got += size_t(r);
            }
        }
        if (!ok)
            break;
        // Clears the part of the block the image didn't fill, which also wipes what the previous
        // pass left in the buffer.
        std::memset(buffer.data() + got, 0, n - got);
        size_t put = 0;
        while (put < n) {
            ssize_t w = ::pwrite(out, buffer.data() + put, n - put, off_t(layout.cdOffset + done + put));
            if (w <= 0) {
                *message = systemError("cannot write " + imagePath);
                ok = false;
                break;
            }
            put += size_t(w);
        }
        done += n;
    }
    // The data has to reach the disk before the extent is recorded below, so that the recorded
    // length doesn't get ahead of the bytes it describes.
    if (ok && ::fsync(out) != 0) {
        *message = systemError("cannot write " + imagePath);
        ok = false;
    }
    ::close(in);
    // A write error can surface as late as close, so its result counts too. The close comes first
    // in the condition so that it happens even after a failure, and `ok` keeps the earlier message
    // from being replaced.
    if (::close(out) != 0 && ok) {
        *message = systemError("cannot write " + imagePath);
        ok = false;
    }
    std::string error;
    // The extent is kept in the image's own folder, where `get` looks it up, and it is recorded
    // only after a complete copy.
    if (ok && !writeCdExtent(std::filesystem::path(imagePath).parent_path().string(), size, error)) {
        *message = error;
        ok = false;
    }
    return ok;
}

// Everything that can be refused is checked before the CD area is touched.
int put(const MachineFolder& machine, const std::string& name, const std::string& source) {
    const std::string folder = (machine.drivesDir() / name).string();
    DriveProfile profile;
    int code = 0;
    if (!cdDriveProfile(folder, name, " (drive set " + name + " cd_area=SIZE gives it one)", profile, code))
        return code;
    std::vector<BusEntry> bus;
    std::string message;
    if (!readBus(&bus, &message))
        return fail(kExitFailed, "drive cd: " + message);
    bool plugged = false;
    // A drive the bus doesn't list counts as unplugged.
    for (const auto& d : bus)
        plugged = plugged || (d.name == name && d.plugged);
    if (plugged)
        return fail(kExitFailed, "drive cd: '" + name + "' is plugged in; unplug it first");

    std::error_code ec;
    // The overloads with an error code don't throw. A path that doesn't exist is neither a folder
    // nor a file and gets the message below.
    const bool directory = std::filesystem::is_directory(source, ec);
    if (!directory && !std::filesystem::is_regular_file(source, ec))
        return fail(kExitFailed, "drive cd: '" + source + "' is neither a folder nor a file");
    std::string iso = source;
    std::string made;
    if (directory) {
        // The image is built in the drive's folder under a fixed name, and a leftover of that name
        // is removed first.
        made = joinPath(folder, "cd-new.iso");
        ::unlink(made.c_str());
        // The folder is mapped to "/", so its contents become the root of the volume and its own
        // name doesn't appear there.
        HostToolResult r = runHostTool({"xorriso", "-abort_on", "FAILURE", "-outdev", made, "-joliet", "on",
                                        "-volid", "CDROM", "-map", source, "/", "-commit"});
        if (!r.ok()) {
            ::unlink(made.c_str());
            return fail(kExitFailed, "drive cd: xorriso could not make an image of " + source + ": " +
                                         (r.err.empty() ? r.out : r.err));
        }
        iso = made;
    }
    struct stat st {};
    // From here on failures are collected in `result` instead of returned at once, so that the
    // image made above is removed on each of these paths.
    int result = 0;
    // The tests go from existence to size to format, and writing is the last branch, so a rejected
    // image leaves the CD area as it was. An image of exactly the area's size still fits.
    if (::stat(iso.c_str(), &st) != 0) {
        result = fail(kExitFailed, "drive cd: " + systemError("cannot read " + iso));
    } else if (uint64_t(st.st_size) > profile.cdAreaBytes) {
        result = fail(kExitFailed, "drive cd: the image (" + std::to_string(st.st_size) +
                                       " bytes) does not fit the CD area (" +
                                       std::to_string(profile.cdAreaBytes) + " bytes)");
    } else if (!IsoVolume::open(iso, 0, uint64_t(st.st_size))) {
        result = fail(kExitFailed, "drive cd: " + source + " is not an ISO 9660 image");
    } else if (!writeCdArea(joinPath(folder, IMAGE_FILE), FlashLayout::forProfile(profile), iso,
                            uint64_t(st.st_size), &message)) {
        result = fail(kExitFailed, "drive cd: " + message);
    } else {
        std::printf("%s: CD area holds %s (%lld bytes)\n", name.c_str(), source.c_str(),
                    (long long)st.st_size);
    }
    // `made` is empty when the user gave an ISO file, so that file is not deleted.
    if (!made.empty())
        ::unlink(made.c_str());
    return result;
}

// Copies `bytes` bytes of the CD area to a new `file`; false with the reason.
bool saveCdArea(const std::string& imagePath, uint64_t offset, uint64_t bytes, const std::string& file,
                std::string* message) {
    // The image is opened before the target, so an unreadable image leaves an existing target file
    // alone.
    int in = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *message = systemError("cannot read " + imagePath);
        return false;
    }
    // An existing file is emptied at this point, and a failure later on removes it.
    int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        *message = systemError("cannot write " + file);
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 20);
    uint64_t done = 0;
    while (ok && done < bytes) {
        size_t n = size_t(std::min<uint64_t>(buffer.size(), bytes - done));
        // A short read is fine: just the bytes received are written, and the next pass goes on
        // from there.
        ssize_t r = ::pread(in, buffer.data(), n, off_t(offset + done));
        if (r < 0) {
            *message = systemError("cannot read " + imagePath);
            ok = false;
            break;
        }
        if (r == 0) { // a sparse image ends early: unwritten flash reads as zeros
            std::memset(buffer.data(), 0, n);
            // Counting the zeros as bytes read moves `done` forward. Without this the loop would
            // read at the same place forever.
            r = ssize_t(n);
        }
        for (ssize_t put = 0; ok && put < r;) {
            ssize_t w = ::write(out, buffer.data() + put, size_t(r - put));
            if (w <= 0) {
                *message = systemError("cannot write " + file);
                ok = false;
            } else {
                put += w;
            }
        }
        done += uint64_t(r);
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        *message = systemError("cannot write " + file);
        ok = false;
    }
    // A partial copy could pass for a complete image, so it is removed.
    if (!ok)
        ::unlink(file.c_str());
    return ok;
}

// Does not ask the bus, so it works whether or not the drive is plugged in.
int get(const MachineFolder& machine, const std::string& name, const std::string& file) {
    const std::string folder = (machine.drivesDir() / name).string();
    DriveProfile profile;
    int code = 0;
    if (!cdDriveProfile(folder, name, "", profile, code))
        return code;
    const FlashLayout layout = FlashLayout::forProfile(profile);
    const std::string image = joinPath(folder, IMAGE_FILE);
    // Starts from the whole area and shortens it if a better length is known: first the recorded
    // extent, then the volume's own block count. A volume of 300 blocks gives 300 * 2048 = 614400
    // bytes. The cast makes that product 64 bits wide. Both lengths are limited to the area so
    // that nothing beyond it is copied.
    uint64_t bytes = layout.cdBytes, extent = 0;
    if (readCdExtent(folder, extent) && extent > 0)
        bytes = std::min<uint64_t>(extent, layout.cdBytes);
    else if (auto iso = IsoVolume::open(image, layout.cdOffset, layout.cdBytes))
        bytes = std::min<uint64_t>(uint64_t(iso->blocks()) * 2048, layout.cdBytes);
    std::string message;
    if (!saveCdArea(image, layout.cdOffset, bytes, file, &message))
        return fail(kExitFailed, "drive cd: " + message);
    std::printf("%s: CD area image saved to %s (%llu bytes)\n", name.c_str(), file.c_str(),
                (unsigned long long)bytes);
    return 0;
}

} // namespace

// Builds a record of exactly 40 characters: serial in 16, vendor in 8, product in 16. The fields
// have no separators and are found by position, so each is cut or padded with blanks to its width.
// A serial of "AB12" is followed by 12 blanks, and a longer one keeps its first 16 characters.
std::string factorySerialFile(const DriveProfile& profile) {
    auto field = [](const std::string& text, size_t size) {
        std::string f = text.substr(0, size);
        f.resize(size, ' ');
        return f;
    };
    return field(profile.serial, 16) + field(profile.vendor, 8) + field(profile.product, 16);
}

// The result and `fits` have to be read together: true with `fits` false means the image was made
// but is larger than the CD area, which is not a failure and leaves the area unchanged. False
// means an error, with the reason in `message`.
bool writeFactoryCdImage(const std::string& folder, const DriveProfile& profile, bool* fits,
                         std::string* message) {
    *fits = false;
    const std::string stage = joinPath(folder, "cd-factory");
    const std::string iso = joinPath(folder, "cd-factory.iso");
    std::error_code ec;
    // Removes what an interrupted run may have left, since create_directory below answers false
    // for a folder that already exists.
    std::filesystem::remove_all(stage, ec);
    ::unlink(iso.c_str());
    // Called on each way out from here on, so neither the staging folder nor the image stays in
    // the drive's folder.
    auto cleanUp = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(stage, ignored);
        ::unlink(iso.c_str());
    };
    std::string why;
    // The file is written only if the folder could be made. An error in `ec` therefore points to
    // the folder, and otherwise `why` holds the reason from the file.
    if (!std::filesystem::create_directory(stage, ec) ||
        !writeFileAtomically(joinPath(stage, "serial"), factorySerialFile(profile), why)) {
        *message = ec ? "cannot make " + stage + ": " + ec.message() : why;
        cleanUp();
        return false;
    }
    HostToolResult r = runHostTool({"xorriso", "-abort_on", "FAILURE", "-outdev", iso, "-joliet", "on",
                                    "-volid", "CDROM", "-map", stage, "/", "-commit"});
    if (!r.ok()) {
        *message = "xorriso could not make the factory CD image: " + (r.err.empty() ? r.out : r.err);
        cleanUp();
        return false;
    }
    struct stat st {};
    // The message is built before cleanUp runs, because the removals there can change errno.
    if (::stat(iso.c_str(), &st) != 0) {
        *message = systemError("cannot read " + iso);
        cleanUp();
        return false;
    }
    if (uint64_t(st.st_size) > profile.cdAreaBytes) {
        cleanUp();
        return true;
    }
    // Writes the area and records the image's size as its extent, so a later `get` returns just
    // the factory image.
    bool ok = writeCdArea(joinPath(folder, IMAGE_FILE), FlashLayout::forProfile(profile), iso,
                          uint64_t(st.st_size), message);
    cleanUp();
    *fits = ok;
    return ok;
}

// The words start with the subcommand itself, so the drive name is args[1], the action args[2] and
// the path args[3].
int driveCdCommand(const MachineFolder& machine, const Args& args) {
    if (args.size() != 4 || (args[2] != "put" && args[2] != "get")) {
        std::fprintf(stderr, "%s", kUsage);
        return fail(kExitUsage, "drive cd: expected NAME put DIR|ISO or NAME get FILE");
    }
    // Checked before the name is used, because put and get make it part of a path below the drives
    // folder.
    if (std::string problem = driveNameProblem(args[1]); !problem.empty())
        return fail(kExitUsage, "drive cd: " + problem);
    if (args[3].empty())
        return fail(kExitUsage, "drive cd: an empty file name");
    return args[2] == "put" ? put(machine, args[1], args[3]) : get(machine, args[1], args[3]);
}

} // namespace qmsim
