// Inside of the file functions: path resolution against the process's current directories,
// the objects behind file handles, and the two stores of files (the host's c/ folder for C:,
// the machine service's volumes for the drives' letters).
#pragma once

#include "kernel/HandleTable.h"
#include "win32.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qmplat {

struct ResolvedPath {
    char letter = 'C';           // upper case
    std::string path = "/";      // "/" or "/A/B": components without '.', '..' or separators
    std::string display() const; // "X:\A\B"
    bool isRoot() const { return path == "/"; }
};

// Resolves a path as Windows does: "X:\..." absolute, "X:rest" against the drive's current
// directory, "\rest" against the current drive's root, anything else against the current
// directory; "." and ".." are applied (never above the root), trailing dots and spaces of a
// component dropped. ERROR_INVALID_NAME for characters Windows refuses in names,
// ERROR_BAD_PATHNAME for UNC and device paths, ERROR_FILENAME_EXCED_RANGE past MAX_PATH.
DWORD resolvePath(const char* text, ResolvedPath* out);

// Turns the forward slashes of a Windows path into backslashes and answers where its last
// component starts (after the last backslash, else after a drive's "X:", else 0).
inline size_t lastComponentStart(std::string* path) {
    for (char& c : *path)
        if (c == '/')
            c = '\\';
    size_t slash = path->rfind('\\');
    size_t colon = path->size() >= 2 && (*path)[1] == ':' ? 2 : 0;
    return slash == std::string::npos ? colon : slash + 1;
}

// The object behind a file handle: reads and writes at the handle's file pointer.
class FileObject : public KernelObject {
public:
    explicit FileObject(DWORD access) : m_access(access) {}
    const char* typeName() const override { return "File"; }

    virtual DWORD readAt(uint64_t offset, void* data, DWORD length, DWORD* got) = 0;
    virtual DWORD writeAt(uint64_t offset, const void* data, DWORD length) = 0;
    virtual DWORD size(uint64_t* bytes) = 0;
    virtual DWORD setSize(uint64_t bytes) = 0;
    virtual DWORD flush() = 0;
    virtual bool isDirectory() const { return false; }

    bool canRead() const { return m_access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA); }
    bool canWrite() const {
        return m_access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
    }

    std::mutex positionLock;
    uint64_t position = 0;

private:
    DWORD m_access;
};

struct FileInfo {
    std::string name;
    std::string shortName;
    DWORD attributes = 0;
    uint64_t size = 0;
    FILETIME lastWrite{};
};

// One store of files; every member answers a Win32 code.
class FileStore {
public:
    virtual ~FileStore() = default;
    virtual DWORD open(const ResolvedPath& p, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                       std::shared_ptr<FileObject>* file, bool* existed) = 0;
    virtual DWORD stat(const ResolvedPath& p, FileInfo* info) = 0;
    virtual DWORD list(const ResolvedPath& dir, std::vector<FileInfo>* entries) = 0;
    virtual DWORD setAttributes(const ResolvedPath& p, DWORD attributes) = 0;
    virtual DWORD remove(const ResolvedPath& p) = 0;
    virtual DWORD makeDirectory(const ResolvedPath& p) = 0;
    virtual DWORD removeDirectory(const ResolvedPath& p) = 0;
};

FileStore& hostStore();
// The host path of a C: path (existing components matched without regard to case);
// ERROR_ACCESS_DENIED when it would lead out of the c/ folder.
DWORD hostPathOfC(const ResolvedPath& p, std::string* out);
FileStore& volumeStore();
inline FileStore& storeFor(const ResolvedPath& p) {
    return p.letter == 'C' ? hostStore() : volumeStore();
}

// CreateFileA on a path that is no device or HID interface path.
HANDLE openFilePath(LPCSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// ReadFile and WriteFile on a file handle (synchronous, at the handle's file pointer).
BOOL readFileObject(FileObject& file, LPVOID buffer, DWORD length, LPDWORD read);
BOOL writeFileObject(FileObject& file, LPCVOID buffer, DWORD length, LPDWORD written);

// A file handle's object, or null when the handle names something else.
inline std::shared_ptr<FileObject> lookupFile(HANDLE h) {
    return lookupHandleAs<FileObject>(h);
}

// FILETIME of a FAT date and time (taken as UTC), and of host seconds since 1970.
FILETIME fileTimeOfFat(uint16_t fatDate, uint16_t fatTime);
FILETIME fileTimeOfUnix(int64_t seconds);

} // namespace qmplat
