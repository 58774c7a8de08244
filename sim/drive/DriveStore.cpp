/*
 * Lays out and creates a drive's folder and moves its data to and from disk. Creation checks the
 * profile, makes the folder, sizes the image by the layout, blanks the hidden area and then writes
 * the state and the profile, in that order. Sectors go through positioned reads and writes on one
 * descriptor, while the small text files are replaced whole through a temporary. The state text is
 * read into a local copy that reaches the caller only when every line and the layout version are
 * accepted.
 */
#include "sim/drive/DriveStore.h"

#include "sim/drive/HiddenArea.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qmsim {

namespace {

constexpr uint64_t MIB = 1ull << 20;

// Rounds up to a multiple of a, which must not be zero; a value already on the boundary stays.
// With a = 1 MiB, one byte gives 1 MiB and exactly 1 MiB stays 1 MiB.
uint64_t alignUp(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

// Call it before any clean-up such as close or unlink, since those may change errno.
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool fsyncDirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // A bare file name belongs to the current directory, and a slash in first place means the
    // root, where the part before the slash would be empty.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Creates the missing parents one after the other: "/a/b" makes "/a" and then "/a/b". Doubled
// slashes give empty parts and are skipped. An empty path creates nothing and succeeds, which
// suits joinPath, where an empty folder means the current directory.
bool makeDirectories(const std::string& path, std::string& error) {
    std::string partial;
    std::istringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/') {
        partial = "/";
    }
    while (std::getline(parts, part, '/')) {
        if (part.empty()) {
            continue;
        }
        partial += part;
        // A part that exists already is no error, as the upper folders usually do.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errnoText("cannot create " + partial);
            return false;
        }
        partial += "/";
    }
    return true;
}

} // namespace

// For a 256 MiB drive with a 64 MiB CD area the units fill 0 to 256 MiB, the hidden area starts at
// 256 MiB, the CD area at 257 MiB, and the image is 321 MiB long. The layout is computed from the
// profile, so changing the capacity of an existing drive moves the later regions.
FlashLayout FlashLayout::forProfile(const DriveProfile& profile) {
    FlashLayout l;
    l.unitsOffset = 0;
    // Widened before multiplying: in 32 bits the product would wrap from 4 GiB on.
    l.unitsBytes = uint64_t(profile.totalSectors()) * 512;
    l.hiddenOffset = alignUp(l.unitsOffset + l.unitsBytes, MIB);
    l.hiddenBytes = HIDDEN_AREA_BYTES;
    l.cdOffset = alignUp(l.hiddenOffset + l.hiddenBytes, MIB);
    l.cdBytes = profile.cdAreaBytes;
    l.imageBytes = alignUp(l.cdOffset + l.cdBytes, MIB);
    return l;
}

std::string DriveState::toText() const {
    std::ostringstream out;
    out << "# Firmware state of the simulated drive; rewritten by the drive.\n"
        << "layout = " << layoutVersion << "\n"
        << "config_mode = " << configMode << "\n"
        << "cd_sectors = " << cdSectors << "\n"
        << "cd_open = " << cdOpen << "\n"
        << "secure_sectors = " << secureSectors << "\n"
        << "logged_in = " << loggedIn << "\n"
        << "failed_attempts = " << failedAttempts << "\n"
        << "write_protect_0 = " << protectWords[0] << "\n"
        << "write_protect_1 = " << protectWords[1] << "\n"
        << "config_flags = " << configFlags << "\n"
        << "locked = " << locked << "\n"
        << "protect_pending = " << protectPending << "\n"
        << "pending_protect_0 = " << pendingProtectWords[0] << "\n"
        << "pending_protect_1 = " << pendingProtectWords[1] << "\n";
    // Each as read, so that a state file reads back as itself.
    if (!passwordSalt.empty())
        out << "password_salt = " << passwordSalt << "\n";
    // Left out when empty, because fromText takes a hash of exactly 64 digits and would refuse an
    // empty one.
    if (!passwordHash.empty())
        out << "password_hash = " << passwordHash << "\n";
    return out.str();
}

// A key that is absent keeps its default, and one given twice takes its last value. out is
// untouched on failure.
bool DriveState::fromText(const std::string& text, DriveState& out, std::string& error) {
    DriveState s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = "state: malformed line \"" + line + "\"";
            return false;
        }
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        if (key == "password_salt" || key == "password_hash") {
            std::string value = line.substr(eq + 1);
            // For a value that is empty or all blanks the search gives npos; the minimum turns
            // that into the full length, so the value becomes empty and fails the length test.
            value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
            // The salt is 16 bytes and the hash 32, written as 32 and 64 lower-case digits;
            // upper-case ones are refused.
            if (value.size() != (key == "password_salt" ? 32u : 64u) ||
                value.find_first_not_of("0123456789abcdef") != std::string::npos) {
                error = "state: bad value for " + key;
                return false;
            }
            (key == "password_salt" ? s.passwordSalt : s.passwordHash) = value;
            continue;
        }
        // The pointers lead into the local s, so a match below writes straight to its field. A new
        // number in DriveState needs a row here and a line in toText, or it is lost between runs.
        const std::pair<const char*, uint32_t*> fields[] = {
            {"layout", &s.layoutVersion},
            {"config_mode", &s.configMode},
            {"cd_sectors", &s.cdSectors},
            {"cd_open", &s.cdOpen},
            {"secure_sectors", &s.secureSectors},
            {"logged_in", &s.loggedIn},
            {"failed_attempts", &s.failedAttempts},
            {"write_protect_0", &s.protectWords[0]},
            {"write_protect_1", &s.protectWords[1]},
            {"config_flags", &s.configFlags},
            {"locked", &s.locked},
            {"protect_pending", &s.protectPending},
            {"pending_protect_0", &s.pendingProtectWords[0]},
            {"pending_protect_1", &s.pendingProtectWords[1]},
        };
        uint32_t* field = nullptr;
        for (const auto& f : fields) {
            if (key == f.first) {
                field = f.second;
            }
        }
        if (!field) {
            continue; // a key of a newer firmware: not this reading's business
        }
        std::string value = line.substr(eq + 1);
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(value.c_str(), &end, 10);
        // Errno catches numbers beyond 64 bits, the end pointer a value without digits, and the
        // last test what does not fit the field. A value of -1 wraps to the largest 64-bit number
        // and so fails that test too.
        if (errno != 0 || end == value.c_str() || v > UINT32_MAX) {
            error = "state: bad value for " + key;
            return false;
        }
        *field = static_cast<uint32_t>(v);
    }
    // Checked after the last line, so the layout key may stand anywhere in the file.
    if (s.layoutVersion != FlashLayout::VERSION) {
        error = "state: unknown flash layout " + std::to_string(s.layoutVersion);
        return false;
    }
    out = s;
    return true;
}

FlashImage::~FlashImage() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool FlashImage::open(const std::string& path, uint64_t bytes, bool create, std::string& error) {
    // With O_EXCL creation fails when the file exists, so an image already there is not taken over
    // by mistake.
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        error = errnoText("cannot open " + path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errnoText("cannot stat " + path);
        ::close(fd);
        return false;
    }
    // Only grows the file: an image longer than asked keeps its length and its data.
    if (static_cast<uint64_t>(st.st_size) < bytes && ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        error = errnoText("cannot size " + path);
        ::close(fd);
        return false;
    }
    // The former descriptor is closed only once the new one is ready, so a failed open leaves the
    // object as it was.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
    return true;
}

// Loops because pread may return fewer bytes than asked or be interrupted by a signal. The
// position is passed with each call, so the descriptor's own file offset plays no part. On failure
// the buffer may be partly filled.
bool FlashImage::read(uint64_t offset, void* data, size_t length) {
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::pread(m_fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            // Past the end of a sparse file: unwritten flash.
            std::memset(p, 0, length);
            return true;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool FlashImage::write(uint64_t offset, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::pwrite(m_fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, as the loop would otherwise make no progress. Part of the
        // data may be in the file by then.
        if (n <= 0) {
            return false;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool FlashImage::flush() {
    // On an image that is not open this gives false without a system call.
    return m_fd >= 0 && ::fdatasync(m_fd) == 0;
}

std::string joinPath(const std::string& folder, const char* name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    // The temporary lies in the same folder because rename can replace a file atomically only
    // within one file system. Its name is fixed, so two writers of the same path must not run at
    // once.
    std::string temp = path + ".tmp";
    // O_TRUNC empties a temporary left over from an interrupted run.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errnoText("cannot create " + temp);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = errnoText("cannot write " + temp);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Synced before the rename; otherwise a power loss could leave the final name on a file whose
    // contents never reached the disk.
    if (::fsync(fd) != 0) {
        error = errnoText("cannot sync " + temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = errnoText("cannot replace " + path);
        ::unlink(temp.c_str());
        return false;
    }
    // The new name is an entry in the directory, which syncing the file itself does not cover.
    fsyncDirectoryOf(path);
    return true;
}

bool createDriveFolder(const std::string& folder, const DriveProfile& profile, std::string& error) {
    // Checked before the disk is touched, so a bad profile leaves no folder behind.
    std::string problem = profile.validate();
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    if (!makeDirectories(folder, error)) {
        return false;
    }
    std::string profilePath = joinPath(folder, PROFILE_FILE);
    // The profile marks a finished drive, so its presence alone decides. This has to come before
    // the image is removed below, or an existing drive would lose its data.
    if (::access(profilePath.c_str(), F_OK) == 0) {
        error = "a drive already exists in " + folder;
        return false;
    }
    FlashLayout layout = FlashLayout::forProfile(profile);
    FlashImage image;
    // A stale image without a profile is from an interrupted creation: start it afresh.
    std::string imagePath = joinPath(folder, IMAGE_FILE);
    ::unlink(imagePath.c_str());
    if (!image.open(imagePath, layout.imageBytes, true, error)) {
        return false;
    }
    // A new drive of a firmware with a hidden area carries a blank one.
    std::vector<HiddenPage> hidden = blankHiddenArea(hiddenPageCount(FirmwareVersion(profile.firmware)));
    // The pages are numbered from 0 in the order of the vector; a firmware with no hidden pages
    // skips the loop.
    for (unsigned page = 0; page < hidden.size(); ++page) {
        if (!writeHiddenPage(image, layout, page, hidden[page])) {
            error = errnoText("cannot write the hidden area of " + imagePath);
            return false;
        }
    }
    // A drive with a CD area leaves the factory configured with it (mode 2, the whole area);
    // one without is a removable disk only.
    DriveState state;
    if (profile.cdAreaBytes > 0) {
        state.configMode = 2;
        // 64 MiB gives 131072 sectors. The cast loses nothing because validate has bounded the
        // count to 32 bits.
        state.cdSectors = static_cast<uint32_t>(profile.cdAreaBytes / 512);
    }
    // The profile is written last: a folder with a profile is a complete drive.
    if (!writeFileAtomically(joinPath(folder, STATE_FILE), state.toText(), error)) {
        return false;
    }
    return writeFileAtomically(profilePath, profile.toText(), error);
}

} // namespace qmsim
