// The files of C:, the machine's c/ folder on the host. Names match without regard to case,
// as on Windows; a path never leaves the folder (".." is applied before, and a link that
// leads out of it is refused). The read-only attribute is the owner's write permission;
// hidden and system are not kept on the host.
#include "kernel/FileSystem.h"
#include "kernel/ProgramIdentity.h"
#include "kernel/MachineContext.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmplat {

namespace {

// ENOENT becomes ERROR_FILE_NOT_FOUND here. Callers for which it means a missing directory, such
// as list and makeDirectory, check for it before they come here.
DWORD errnoToWin32(int e) {
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The host path of a C: path, each existing component matched without regard to case.
// ERROR_ACCESS_DENIED when a link would lead out of the folder.
DWORD hostPathOf(const ResolvedPath& p, std::string* out) {
    std::filesystem::path root = currentMachine().driveC();
    std::string host = root.string();
    // Skips the leading '/'. For the root the loop does not run and the folder itself is the
    // result. "/Docs/a.txt" yields "Docs" from 1 to 5, then "a.txt" from 6.
    size_t start = 1;
    while (start < p.path.size()) {
        size_t end = p.path.find('/', start);
        if (end == std::string::npos)
            end = p.path.size();
        std::string c = p.path.substr(start, end - start);
        start = end + 1;
        std::string exact = host + "/" + c;
        struct stat st;
        // The exact spelling wins, and the directory is searched only when it is absent. lstat
        // lets a link count as present even when its target is missing. A component without a
        // match keeps the caller's spelling, which is how a new file gets its name.
        if (::lstat(exact.c_str(), &st) != 0) {
            if (DIR* d = ::opendir(host.c_str())) {
                while (dirent* e = ::readdir(d)) {
                    if (strcasecmp(e->d_name, c.c_str()) == 0) {
                        exact = host + "/" + e->d_name;
                        break;
                    }
                }
                ::closedir(d);
            }
        }
        host = exact;
    }
    std::error_code ec;
    // weakly_canonical resolves links in the part that exists and accepts a missing rest, so paths
    // about to be created can be checked too.
    auto canonicalRoot = std::filesystem::weakly_canonical(root, ec);
    auto canonical = std::filesystem::weakly_canonical(host, ec);
    std::string r = canonicalRoot.string(), h = canonical.string();
    // The character after the common prefix must be '/': with the root "/m/c", "/m/c/x" passes but
    // "/m/c2/x" does not.
    if (ec || h.compare(0, r.size(), r) != 0 || (h.size() > r.size() && h[r.size()] != '/'))
        return ERROR_ACCESS_DENIED;
    *out = host;
    // The path handed out still has its links unresolved, so open and remove can see when the last
    // component is a link.
    return ERROR_SUCCESS;
}

// Mode 0644 gives ARCHIVE, 0444 gives ARCHIVE and READONLY, and a directory with 0755 gives
// DIRECTORY alone.
DWORD attributesOf(const struct stat& st) {
    DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

// shortName stays empty, so searches on C: match the long name only and report no alternate one.
FileInfo infoOf(const std::string& name, const struct stat& st) {
    FileInfo i;
    i.name = name;
    i.attributes = attributesOf(st);
    i.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    i.lastWrite = fileTimeOfUnix(st.st_mtime);
    return i;
}

// Owns the descriptor and the share record. Reads and writes pass their offset explicitly, so the
// position in FileObject is the only one that counts.
class HostFile : public FileObject {
public:
    HostFile(int fd, DWORD access, bool dir, uint64_t shareId = 0)
        : FileObject(access), m_fd(fd), m_dir(dir), m_shareId(shareId) {}
    // Runs when the last reference goes, which may be after the handle is closed if another thread
    // is still reading. The descriptor is closed before the share record is given up, so nobody is
    // admitted while the file is still open here.
    ~HostFile() override {
        ::close(m_fd);
        shareClose(m_shareId);
    }
    bool isDirectory() const override { return m_dir; }
    DWORD readAt(uint64_t offset, void* data, DWORD length, DWORD* got) override {
        // Zero bytes at the end of the file is a success, not an error.
        ssize_t n = ::pread(m_fd, data, length, off_t(offset));
        if (n < 0)
            return errnoToWin32(errno);
        *got = DWORD(n);
        return ERROR_SUCCESS;
    }
    DWORD writeAt(uint64_t offset, const void* data, DWORD length) override {
        ssize_t n = ::pwrite(m_fd, data, length, off_t(offset));
        // A short write sets no errno, so it is reported as a full disk: 1000 of 4096 bytes
        // written gives ERROR_DISK_FULL.
        return n == ssize_t(length) ? ERROR_SUCCESS : errnoToWin32(n < 0 ? errno : ENOSPC);
    }
    DWORD size(uint64_t* bytes) override {
        struct stat st;
        if (::fstat(m_fd, &st) != 0)
            return errnoToWin32(errno);
        *bytes = uint64_t(st.st_size);
        return ERROR_SUCCESS;
    }
    DWORD setSize(uint64_t bytes) override {
        // Works in both directions: a larger size extends the file with zeros.
        return ::ftruncate(m_fd, off_t(bytes)) == 0 ? ERROR_SUCCESS : errnoToWin32(errno);
    }
    DWORD flush() override { return ::fsync(m_fd) == 0 ? ERROR_SUCCESS : errnoToWin32(errno); }

private:
    int m_fd;
    bool m_dir;
    uint64_t m_shareId; // the service's record of the share mode, 0 when none
};

class HostStore : public FileStore {
public:
    // Share modes count across every process of the machine (the service keeps them).
    DWORD open(const ResolvedPath& p, DWORD access, DWORD share, DWORD disposition, DWORD flags,
               std::shared_ptr<FileObject>* file, bool* existed) override {
        std::string host;
        DWORD e = hostPathOf(p, &host);
        if (e != ERROR_SUCCESS)
            return e;
        struct stat st;
        bool exists = ::stat(host.c_str(), &st) == 0;
        // ENOTDIR means that a file stands where the path needs a directory.
        if (!exists && errno != ENOENT)
            return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : errnoToWin32(errno);
        // Tells a missing directory from a missing file: without a folder "no", "C:\no\a.txt"
        // gives ERROR_PATH_NOT_FOUND, while a missing "C:\a.txt" gets as far as the open below.
        if (!exists) {
            std::string parent = host.substr(0, host.rfind('/'));
            struct stat pst;
            if (::stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode))
                return ERROR_PATH_NOT_FOUND;
        }
        bool read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
        bool write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
        if (exists && S_ISDIR(st.st_mode)) {
            if (disposition == CREATE_NEW)
                return ERROR_FILE_EXISTS;
            // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS and without write access. No
            // share record is made for it.
            if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || write)
                return ERROR_ACCESS_DENIED;
            int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return errnoToWin32(errno);
            *file = std::make_shared<HostFile>(fd, access, true);
            *existed = disposition == OPEN_ALWAYS;
            return ERROR_SUCCESS;
        }
        // A running program's image refuses writers, as Windows keeps it open.
        bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        // Truncating counts as writing even when the handle asks only to read.
        if (exists && (write || truncating) && runningImage(p.letter, p.path))
            return ERROR_SHARING_VIOLATION;
        // O_NOFOLLOW refuses a link as the last component, including one that appears after
        // hostPathOf has checked the path.
        int oflags = O_CLOEXEC | O_NOFOLLOW;
        // Access that asks for neither data read nor write, such as DELETE alone, still needs a
        // descriptor and gets a read-only one.
        oflags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        switch (disposition) {
        // O_EXCL lets the host check and create in one step; an existing file comes back as
        // ERROR_FILE_EXISTS.
        case CREATE_NEW:
            oflags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            oflags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            oflags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            if (!write)
                return ERROR_INVALID_PARAMETER;
            oflags |= O_TRUNC;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
        }
        // POSIX leaves O_TRUNC undefined on a read-only descriptor, so CREATE_ALWAYS with read
        // access opens for both. The handle still refuses writes, because canWrite looks at the
        // access asked for.
        if ((oflags & O_TRUNC) && !write)
            oflags = (oflags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        // The mode takes effect only if this open creates the file. A file created with 0444 can
        // still be written through this descriptor.
        mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
        uint64_t shareId = 0;
        // The share modes are settled before the host open, since that open may truncate: a
        // refused caller must leave the contents intact.
        if (read || write || (access & (DELETE | GENERIC_ALL))) {
            e = shareOpen(p.path, access, share, &shareId);
            if (e != ERROR_SUCCESS)
                return e;
        }
        int fd = ::open(host.c_str(), oflags, mode);
        if (fd < 0) {
            // errno is read before shareClose, which could change it.
            DWORD opened = errnoToWin32(errno);
            shareClose(shareId);
            return opened;
        }
        *file = std::make_shared<HostFile>(fd, access, false, shareId);
        *existed = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
        return ERROR_SUCCESS;
    }

    // The name is cut from the host path, so it has the spelling on disk: asking for "/README.TXT"
    // may answer "readme.txt". The root has an empty name.
    DWORD stat(const ResolvedPath& p, FileInfo* info) override {
        std::string host;
        DWORD e = hostPathOf(p, &host);
        if (e != ERROR_SUCCESS)
            return e;
        struct stat st;
        if (::stat(host.c_str(), &st) != 0)
            return errnoToWin32(errno);
        *info = infoOf(p.isRoot() ? "" : host.substr(host.rfind('/') + 1), st);
        return ERROR_SUCCESS;
    }

    DWORD list(const ResolvedPath& dir, std::vector<FileInfo>* entries) override {
        std::string host;
        DWORD e = hostPathOf(dir, &host);
        if (e != ERROR_SUCCESS)
            return e;
        DIR* d = ::opendir(host.c_str());
        if (!d)
            return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : errnoToWin32(errno);
        // The two dot entries are left out because FindFirstFileA adds its own.
        while (dirent* x = ::readdir(d)) {
            std::string name = x->d_name;
            if (name == "." || name == "..")
                continue;
            // An entry that cannot be examined, such as a link without a target or a file just
            // removed, is skipped and the listing goes on.
            struct stat st;
            if (::stat((host + "/" + name).c_str(), &st) == 0)
                entries->push_back(infoOf(name, st));
        }
        ::closedir(d);
        return ERROR_SUCCESS;
    }

    DWORD setAttributes(const ResolvedPath& p, DWORD attributes) override {
        std::string host;
        DWORD e = hostPathOf(p, &host);
        struct stat st;
        if (e != ERROR_SUCCESS)
            return e;
        if (::stat(host.c_str(), &st) != 0)
            return errnoToWin32(errno);
        mode_t mode = st.st_mode & 07777;
        // Setting read-only takes the write permission from everyone, but clearing it gives it
        // back to the owner alone: 0666 becomes 0444 and then 0644. Other attributes have no
        // effect.
        mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
        return ::chmod(host.c_str(), mode) == 0 ? ERROR_SUCCESS : errnoToWin32(errno);
    }

    DWORD remove(const ResolvedPath& p) override {
        std::string host;
        DWORD e = hostPathOf(p, &host);
        if (e != ERROR_SUCCESS)
            return e;
        struct stat st;
        // lstat looks at the entry itself, so a link is judged and removed as a link and its
        // target stays.
        if (::lstat(host.c_str(), &st) != 0)
            return errnoToWin32(errno);
        // The read-only check must be made here: unlink asks for write permission on the
        // directory, not on the file.
        if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))
            return ERROR_ACCESS_DENIED;
        return ::unlink(host.c_str()) == 0 ? ERROR_SUCCESS : errnoToWin32(errno);
    }

    DWORD makeDirectory(const ResolvedPath& p) override {
        std::string host;
        DWORD e = hostPathOf(p, &host);
        if (e != ERROR_SUCCESS)
            return e;
        if (::mkdir(host.c_str(), 0755) == 0)
            return ERROR_SUCCESS;
        // An existing name of any kind gives ERROR_ALREADY_EXISTS, and ENOENT can only mean that
        // the parent is missing.
        return errno == EEXIST   ? ERROR_ALREADY_EXISTS
               : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                 : errnoToWin32(errno);
    }

    DWORD removeDirectory(const ResolvedPath& p) override {
        std::string host;
        DWORD e = hostPathOf(p, &host);
        if (e != ERROR_SUCCESS)
            return e;
        // The root is the whole C: folder, so it is refused even when empty.
        if (p.isRoot())
            return ERROR_ACCESS_DENIED;
        if (::rmdir(host.c_str()) == 0)
            return ERROR_SUCCESS;
        // rmdir on a file fails with ENOTDIR, for which ERROR_DIRECTORY is the matching answer.
        return errno == ENOTDIR ? ERROR_DIRECTORY : errnoToWin32(errno);
    }
};

} // namespace

DWORD hostPathOfC(const ResolvedPath& p, std::string* out) {
    return hostPathOf(p, out);
}

FileStore& hostStore() {
    static HostStore store;
    return store;
}

FILETIME fileTimeOfUnix(int64_t seconds) {
    // FILETIME counts units of 100 ns since 1601, and 11644473600 seconds lie between 1601 and
    // 1970. Second 0 becomes 116444736000000000, so high 0x019DB1DE and low 0xD53E8000.
    uint64_t t = uint64_t(seconds + 11644473600LL) * 10000000ull;
    FILETIME f;
    f.dwLowDateTime = DWORD(t);
    f.dwHighDateTime = DWORD(t >> 32);
    return f;
}

FILETIME fileTimeOfFat(uint16_t fatDate, uint16_t fatTime) {
    // The date packs the years since 1980 in the top seven bits, then four bits of month and five
    // of day: 0x0021 is 1 January 1980.
    int y = 1980 + (fatDate >> 9), m = (fatDate >> 5) & 15, d = fatDate & 31;
    // Days since 1970 of a civil date.
    y -= m <= 2;
    // Years are counted from March, which puts the leap day last, in eras of 400 years or 146097
    // days. For 1 January 1980 the year becomes 1979, so era 4, yoe 379, doy 306 and doe 138732,
    // which gives 3652 days since 1970.
    int era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = int64_t(era) * 146097 + int64_t(doe) - 719468;
    // The time holds five bits of hours, six of minutes and five of seconds in steps of two:
    // 0x645C is 12:34:56, or 45296 seconds.
    int64_t secs = days * 86400 + (fatTime >> 11) * 3600 + ((fatTime >> 5) & 63) * 60 + (fatTime & 31) * 2;
    return fileTimeOfUnix(secs);
}

} // namespace qmplat
