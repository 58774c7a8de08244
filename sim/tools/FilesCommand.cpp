// qmsim files X: ls|put|get|rm|mkdir|rmdir|hold: files on a volume of the machine, through the
// platform layer's file functions (so they go the road a program's do, and count as its open
// files).
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qmsim {
namespace {

// Short wording for the errors a volume commonly gives; other codes fall back to the system's own
// text.
std::string errorText(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
        return "file not found";
    case ERROR_PATH_NOT_FOUND:
        return "path not found";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_NOT_READY:
        return "the drive is not ready";
    case ERROR_UNRECOGNIZED_VOLUME:
        return "no file system on the volume";
    case ERROR_SHARING_VIOLATION:
        return "the file is in use";
    case ERROR_INVALID_NAME:
        return "bad file name";
    case ERROR_WRITE_PROTECT:
        return "the drive is write-protected";
    default:
        return systemMessage(e);
    }
}

// Reads the thread's last error, so no other Win32 call may come between the failure and this one.
// Callers that must clean up first save the code and put it back with SetLastError.
int failWin32(const std::string& what) {
    return fail(kExitFailed, what + ": " + errorText(GetLastError()));
}

// "X:" and a path on it ("dir\file", "\dir\file" or "dir/file") as "X:\dir\file".
std::string volumePath(const std::string& letter, const std::string& path) {
    std::string p = path;
    for (auto& c : p)
        if (c == '/')
            c = '\\';
    // Leading separators are dropped because the root's backslash is added below: "/a/b" becomes
    // "\a\b", then "a\b", and with "X:" gives "X:\a\b". An empty path gives the root, "X:\".
    // Without that backslash "X:a" would be relative to the drive's current directory.
    size_t i = 0;
    while (i < p.size() && p[i] == '\\')
        ++i;
    return letter + "\\" + p.substr(i);
}

int list(const std::string& letter, const std::string& path) {
    std::string dir = volumePath(letter, path);
    DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failWin32("ls " + dir);
    // A directory is searched for its contents, "X:\dir" as "X:\dir\*"; the root already ends in a
    // backslash and becomes "X:\*". A file is its own pattern and lists as one row.
    std::string pattern =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? (dir.back() == '\\' ? dir : dir + "\\") + "*" : dir;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        // This happens at a volume's root, which has no "." and ".." entries; an empty
        // subdirectory still finds those two, and the loop skips them.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return 0; // an empty directory
        return failWin32("ls " + dir);
    }
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        DWORD a = data.dwFileAttributes;
        // One fixed position per attribute, so a read-only file with the archive bit shows "AR--".
        // The fifth char ends the string for printf.
        char flags[5] = {(a & FILE_ATTRIBUTE_ARCHIVE) ? 'A' : '-', (a & FILE_ATTRIBUTE_READONLY) ? 'R' : '-',
                         (a & FILE_ATTRIBUTE_HIDDEN) ? 'H' : '-', (a & FILE_ATTRIBUTE_SYSTEM) ? 'S' : '-', 0};
        // The halves are joined in 64 bits: high 1 and low 0 make 4294967296. Shifting the DWORD
        // without widening it would be undefined.
        uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        std::string sizeText = (a & FILE_ATTRIBUTE_DIRECTORY) ? "<DIR>" : std::to_string(size);
        std::printf("%12s %s %s\n", sizeText.c_str(), flags, name.c_str());
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return 0;
}

int put(const std::string& letter, const std::string& hostFile, const std::string& path) {
    std::ifstream in(hostFile, std::ios::binary);
    if (!in)
        return fail(kExitFailed, "put: cannot read " + hostFile);
    std::stringstream content;
    content << in.rdbuf();
    std::string bytes = content.str();
    // WriteFile takes a 32-bit length, and the cast below would turn 4294967296 bytes into 0. The
    // largest size let through is 4294967295.
    if (bytes.size() > 0xFFFFFFFFull)
        return fail(kExitFailed, "put: " + hostFile + " is larger than a FAT file can be");
    std::string target = volumePath(letter, path);
    // The old file is only replaced once the new content is in: opened without truncating,
    // written, then cut to the new length, so a write that does not fit leaves it as it was.
    HANDLE h =
        CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32("put " + target);
    // With OPEN_ALWAYS a successful open reports through the last error whether the file was
    // already there. It has to be read before another call changes it, and it decides below
    // whether a failed put may delete the target.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    // WriteFile can succeed with fewer bytes written than asked. That sets no error, so one is
    // supplied for the message.
    if (ok && written != bytes.size()) {
        ok = false;
        SetLastError(ERROR_WRITE_FAULT);
    }
    // The file pointer stands just after the written bytes, so this cuts there: 300 new bytes over
    // an old 1000 leave 300. It is skipped after a failed write, which would otherwise cut the old
    // content.
    ok = ok && SetEndOfFile(h);
    DWORD e = ok ? ERROR_SUCCESS : GetLastError();
    // Closing writes the file back to the volume: its failure is the put's.
    if (!CloseHandle(h) && ok) {
        ok = false;
        e = GetLastError();
    }
    if (!ok) {
        if (!existed)
            DeleteFileA(target.c_str()); // no empty leftover of a file that never made it
        // DeleteFileA and CloseHandle may have changed the last error, so the saved cause goes
        // back for failWin32 to report.
        SetLastError(e);
        return failWin32("put " + target);
    }
    return 0;
}

int get(const std::string& letter, const std::string& path, const std::string& hostFile) {
    std::string source = volumePath(letter, path);
    HANDLE h = CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32("get " + source);
    // Opened only after the source, because trunc empties an existing host file: a mistyped volume
    // path leaves that file alone.
    std::ofstream out(hostFile, std::ios::binary | std::ios::trunc);
    if (!out) {
        CloseHandle(h);
        return fail(kExitFailed, "get: cannot write " + hostFile);
    }
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file, while a false result is an error; ok
    // keeps the two apart after the loop.
    while ((ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr)) && got > 0)
        out.write(buffer, got);
    // Saved before CloseHandle can replace it; the value matters only when ok is false.
    DWORD e = GetLastError();
    CloseHandle(h);
    if (!ok) {
        SetLastError(e);
        return failWin32("get " + source);
    }
    return out ? 0 : fail(kExitFailed, "get: cannot write " + hostFile);
}

// Makes only the last part of the path; a missing parent is reported as an error.
int makeDirectory(const std::string& letter, const std::string& path) {
    std::string target = volumePath(letter, path);
    return CreateDirectoryA(target.c_str(), nullptr) ? 0 : failWin32("mkdir " + target);
}

int removeDirectory(const std::string& letter, const std::string& path) {
    std::string target = volumePath(letter, path);
    return RemoveDirectoryA(target.c_str()) ? 0 : failWin32("rmdir " + target);
}

int remove(const std::string& letter, const std::string& path) {
    std::string target = volumePath(letter, path);
    return DeleteFileA(target.c_str()) ? 0 : failWin32("rm " + target);
}

// Keeps the file open as a program with an open document would; the time runs on the
// machine clock.
int hold(const std::string& letter, const std::string& path, const std::string& secondsText) {
    unsigned long seconds = 0;
    try {
        // std::stoul stops at the first character that is no digit, so "5x" gives 5 with used at 1
        // of 2 characters and is refused.
        size_t used = 0;
        seconds = std::stoul(secondsText, &used);
        // Sleep takes milliseconds in 32 bits, so the limit is 4294967 seconds, whose product
        // 4294967000 still fits. The throw joins std::stoul's own exceptions in one usage error.
        if (used != secondsText.size() || seconds > 0xFFFFFFFFul / 1000)
            throw std::invalid_argument(secondsText);
    } catch (const std::exception&) {
        return fail(kExitUsage, "files hold: bad SECONDS '" + secondsText + "'");
    }
    std::string target = volumePath(letter, path);
    // Under the Win32 sharing rules this handle lets others read the file, so get still works. put
    // asks for exclusive access and fails, and rm fails because delete sharing is not granted.
    HANDLE h = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32("hold " + target);
    std::printf("holding %s\n", target.c_str());
    // Piped output is buffered, so without the flush a waiting script would see this line only
    // after the hold is over.
    std::fflush(stdout);
    Sleep(DWORD(seconds * 1000));
    CloseHandle(h);
    std::printf("released %s\n", target.c_str());
    return 0;
}

int filesCommand(const Args& args) {
    // The cast to unsigned char is needed because std::isalpha is undefined for negative values,
    // which a plain char outside ASCII can have.
    if (args.size() < 2 || args[0].size() != 2 || args[0][1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(args[0][0])))
        return fail(kExitUsage,
                    "files: expected a drive letter (X:) and ls, put, get, rm, mkdir, rmdir or hold");
    std::string letter = std::string(1, char(std::toupper(static_cast<unsigned char>(args[0][0])))) + ":";
    const std::string& op = args[1];
    // A letter no drive answers to would otherwise read as a missing path.
    if (GetDriveTypeA((letter + "\\").c_str()) == DRIVE_NO_ROOT_DIR)
        return fail(kExitFailed, "files: no drive at " + letter + " (qmsim drives lists the letters)");
    // Each test covers the operation and its argument count together, so a known operation with
    // the wrong count reaches the same usage error as an unknown one.
    if (op == "ls" && args.size() <= 3)
        return list(letter, args.size() == 3 ? args[2] : "");
    if (op == "put" && args.size() == 4)
        return put(letter, args[2], args[3]);
    if (op == "get" && args.size() == 4)
        return get(letter, args[2], args[3]);
    if (op == "rm" && args.size() == 3)
        return remove(letter, args[2]);
    if (op == "mkdir" && args.size() == 3)
        return makeDirectory(letter, args[2]);
    if (op == "rmdir" && args.size() == 3)
        return removeDirectory(letter, args[2]);
    if (op == "hold" && args.size() == 4)
        return hold(letter, args[2], args[3]);
    return fail(kExitUsage, "files: bad arguments for '" + op + "'");
}

CommandGroup g_files("files",
                     "  files X: ls [PATH]                      list a directory of a volume\n"
                     "  files X: put HOSTFILE PATH              copy a host file onto the volume\n"
                     "  files X: get PATH HOSTFILE              copy a file of the volume to the host\n"
                     "  files X: rm PATH                        delete a file of the volume\n"
                     "  files X: mkdir PATH                     make a directory (its parent must exist)\n"
                     "  files X: rmdir PATH                     remove an empty directory\n"
                     "  files X: hold PATH SECONDS              keep a file open (machine seconds)",
                     filesCommand);

} // namespace
} // namespace qmsim
