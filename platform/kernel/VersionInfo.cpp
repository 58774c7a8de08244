// Version resources: the version record embedded in a program file (sim/machine/VersionRecord.h).
#include "kernel/MachineContext.h"
#include "sim/machine/VersionRecord.h"
#include "win32.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <strings.h>

namespace {

// Host path of a program file named by a Windows path on C: (the machine's c/ folder) or Z:
// (the host's root). Folder and file names match without regard to case, as on Windows.
std::optional<std::filesystem::path> hostPathOf(const char* winPath) {
    std::string p = winPath ? winPath : "";
    // Only full paths such as C:\dir\app.exe pass. A null path has become an empty string and
    // fails here, as do C:app.exe and \dir\app.exe.
    if (p.size() < 3 || p[1] != ':' || (p[2] != '\\' && p[2] != '/')) {
        return std::nullopt;
    }
    // Clearing bit 0x20 turns a lower-case letter into its capital: 'c' (0x63) becomes 'C' (0x43).
    char letter = char(p[0] & ~0x20);
    std::filesystem::path base;
    if (letter == 'C') {
        base = qmplat::currentMachine().driveC();
    } else if (letter == 'Z') {
        base = "/";
    } else {
        return std::nullopt;
    }
    std::filesystem::path at = base;
    size_t pos = 3;
    // Takes one part per round. For C:\a\b (6 characters) pos goes from 3 to 5 to 7, which ends
    // the loop. Doubled or trailing separators give empty parts, which are skipped.
    while (pos <= p.size()) {
        size_t next = p.find_first_of("\\/", pos);
        std::string part = p.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? p.size() + 1 : next + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return std::nullopt; // never above the drive's root
        }
        std::error_code ec;
        std::filesystem::path exact = at / part;
        // The exact spelling is tried first: it saves reading the folder, and it decides when the
        // host has names that differ only in case.
        if (std::filesystem::exists(exact, ec)) {
            at = exact;
            continue;
        }
        bool found = false;
        // If the folder cannot be opened, the error code form gives an empty range, so the part
        // counts as not found. Otherwise the first name that matches without regard to case is
        // taken.
        for (const auto& entry : std::filesystem::directory_iterator(at, ec)) {
            if (strcasecmp(entry.path().filename().c_str(), part.c_str()) == 0) {
                at = entry.path();
                found = true;
                break;
            }
        }
        if (!found) {
            return std::nullopt;
        }
    }
    return at;
}

// A program file on another letter (a drive's volume) is read through the file functions, as
// its own folder is not a host folder; at most the first 256 MiB, as a host file.
std::optional<std::vector<uint8_t>> versionBlockOfVolumeFile(const char* winPath) {
    constexpr size_t MAX_SCAN = 256u << 20;
    HANDLE in = CreateFileA(winPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
    // Whatever the reason the open failed, the caller sees ERROR_FILE_NOT_FOUND.
    if (in == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(64 * 1024);
    DWORD got = 0;
    // Full reads of 64 KiB reach the limit after 4096 rounds. A failed read ends the loop just as
    // the end of the file does, and the bytes read so far are still searched.
    while (bytes.size() < MAX_SCAN && ReadFile(in, chunk.data(), DWORD(chunk.size()), &got, nullptr) &&
           got > 0) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    CloseHandle(in);
    auto block = qmsim::findVersionBlock(bytes.data(), bytes.size());
    if (!block) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    return block;
}

// Chooses the way to the file by its drive letter: D:\setup.exe is read through the file
// functions, while C: and Z: paths are resolved to a host file. Paths without a drive letter also
// go to hostPathOf, which refuses them. The last error is set on each failure here, so the callers
// only need to return.
std::optional<std::vector<uint8_t>> versionBlockOf(const char* winPath) {
    const std::string p = winPath ? winPath : "";
    // The cast matters because isalpha is undefined for negative values, which a plain char above
    // 0x7F can have.
    if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/') &&
        std::isalpha(static_cast<unsigned char>(p[0]))) {
        const char letter = char(p[0] & ~0x20);
        if (letter != 'C' && letter != 'Z') {
            return versionBlockOfVolumeFile(winPath);
        }
    }
    auto path = hostPathOf(winPath);
    std::error_code ec;
    // A folder is turned away here too, with the same error as a missing file.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    auto block = qmsim::readVersionBlock(path->string());
    if (!block) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    return block;
}

} // namespace

// Reads the block just to measure it; the result is the smallest dwLen that GetFileVersionInfoA
// accepts for the same file. Zero means failure, with the reason in the last error.
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) {
        *lpdwHandle = 0;
    }
    auto block = versionBlockOf(lptstrFilename);
    return block ? DWORD(block->size()) : 0;
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, LPVOID lpData) {
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto block = versionBlockOf(lptstrFilename);
    if (!block) {
        return FALSE;
    }
    // The file is read anew on this call, so the size is checked against the buffer again. Nothing
    // is cut short: a block of 600 bytes with dwLen 512 fails and leaves the buffer untouched.
    if (block->size() > dwLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, block->data(), block->size());
    return TRUE;
}

// Answers pointers into the caller's own block and allocates nothing, so they hold only as long as
// that buffer does. Sub-block names match without regard to case in their fixed parts, and with
// either slash.
BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint8_t* block = static_cast<const uint8_t*>(pBlock);
    // The block came from GetFileVersionInfoA; its length field bounds every look-up.
    uint32_t size;
    std::memcpy(&size, block + 4, 4);
    if (!qmsim::validVersionBlock(block, size)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::string sub = lpSubBlock;
    for (char& c : sub) {
        if (c == '/') {
            c = '\\';
        }
    }
    // The Win32 signature hands out a non-const pointer; nothing is written through it here.
    uint8_t* base = const_cast<uint8_t*>(block);
    if (sub == "\\" || sub.empty()) {
        *lplpBuffer = base + qmsim::VERSION_FIXED_OFFSET;
        *puLen = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    if (strcasecmp(sub.c_str(), "\\VarFileInfo\\Translation") == 0) {
        // The translation table follows the fixed record: a 32-bit count, then 4 bytes per entry.
        // With two entries the pointer lands just after the count and the length is 8.
        const size_t tables = qmsim::VERSION_FIXED_OFFSET + sizeof(VS_FIXEDFILEINFO);
        uint32_t count;
        std::memcpy(&count, block + tables, 4);
        if (count == 0) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        *lplpBuffer = base + tables + 4;
        *puLen = count * 4;
        return TRUE;
    }
    static const char prefix[] = "\\StringFileInfo\\";
    const size_t prefixLength = sizeof prefix - 1;
    // The prefix is 16 characters long, so the eight digits sit at 16 to 23, the backslash at 24
    // and the name from 25; the size test demands at least one character of name.
    // \StringFileInfo\040904B0\CompanyName looks up CompanyName under 0x040904B0.
    if (sub.size() > prefixLength + 9 && strncasecmp(sub.c_str(), prefix, prefixLength) == 0 &&
        sub[prefixLength + 8] == '\\') {
        std::string lang = sub.substr(prefixLength, 8);
        char* end = nullptr;
        unsigned long langCodePage = std::strtoul(lang.c_str(), &end, 16);
        uint32_t offset, length;
        // strtoul stops at the first character that is not a hex digit, so 0409ZZZZ leaves `end`
        // short of eight and is treated as not found.
        if (end == lang.c_str() + 8 &&
            qmsim::findVersionText(block, uint32_t(langCodePage), sub.substr(prefixLength + 9), offset, length)) {
            *lplpBuffer = base + offset;
            *puLen = length;
            return TRUE;
        }
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}
