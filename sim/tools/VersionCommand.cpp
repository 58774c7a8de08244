// qmsim version show|stamp FILE: reads the version record a program file carries, or gives it
// another product or file version (a copy made "newer" or "older" for the start-up's copy rule).
#include "sim/machine/VersionRecord.h"
#include "sim/tools/Command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qmsim {

namespace {

// The magic takes bytes 0 to 7, the length is at 8, the hash at 12, and the block itself starts at
// 16.
constexpr size_t kRecordHeader = 16; // magic, length, hash
// Counted from the start of the block, not of the record. Each version fills two 32-bit words, the
// first two numbers in the first word.
constexpr size_t kFixedFileVersion = VERSION_FIXED_OFFSET + 8;
constexpr size_t kFixedProductVersion = VERSION_FIXED_OFFSET + 16;
// 268435456 bytes; limits how much of a file is held in memory.
constexpr size_t kMaxProgramFile = 256u << 20;

// Reads little-endian byte by byte, so neither alignment nor the host's byte order matters: 78 56
// 34 12 gives 0x12345678.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// 32-bit FNV-1a: the xor comes before the multiplication, which wraps modulo 2^32. Swapping the
// two gives another hash, one that does not match the record's.
uint32_t fnv1a(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Appends to the vector, so callers pass an empty one.
bool readWhole(const std::string& path, std::vector<uint8_t>* bytes, std::string* message) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *message = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + n);
        // Tested after each chunk, so memory use passes the limit by one chunk at most.
        if (bytes->size() > kMaxProgramFile) {
            std::fclose(f);
            *message = path + " is larger than a program file can be (256 MiB)";
            return false;
        }
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before the stream is closed.
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        *message = "cannot read " + path;
    return !failed;
}

// The offset of the first valid record in the file, the one the platform reads.
bool locateRecord(const std::vector<uint8_t>& bytes, size_t* offset) {
    // This yields the block's content but not its position, so the file is searched again for the
    // record holding that same content.
    const auto found = findVersionBlock(bytes.data(), bytes.size());
    if (!found)
        return false;
    static const char magic[] = "QMVERREC";
    for (auto at = bytes.begin();;) {
        // Compares 8 bytes; the array's ninth is the string's terminator.
        at = std::search(at, bytes.end(), magic, magic + 8);
        if (at == bytes.end())
            return false;
        const size_t pos = size_t(at - bytes.begin());
        // The size test must stay first: it keeps the comparison and the length read inside the
        // file. The magic can also occur as plain data, in a program that searches for it for
        // instance, so the content and length must match too.
        if (bytes.size() - pos >= kRecordHeader + found->size() &&
            std::equal(found->begin(), found->end(), bytes.begin() + pos + kRecordHeader) &&
            get32(&bytes[pos + 8]) == found->size()) {
            *offset = pos;
            return true;
        }
        // Moves on by a single byte so that no later occurrence is skipped.
        ++at;
    }
}

std::string quad(uint32_t ms, uint32_t ls) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    return buf;
}

int show(const Args& args) {
    if (args.size() != 1)
        return fail(kExitUsage, "version show: give one FILE");
    std::vector<uint8_t> bytes;
    std::string message;
    if (!readWhole(args[0], &bytes, &message))
        return fail(kExitFailed, "version show: " + message);
    const auto block = findVersionBlock(bytes.data(), bytes.size());
    if (!block)
        return fail(kExitFailed, "version show: " + args[0] + " carries no version record");
    const uint8_t* b = block->data();
    std::printf("file version     %s\n",
                quad(get32(b + kFixedFileVersion), get32(b + kFixedFileVersion + 4)).c_str());
    std::printf("product version  %s\n",
                quad(get32(b + kFixedProductVersion), get32(b + kFixedProductVersion + 4)).c_str());
    // These texts are stored apart from the numeric versions above. One that is not found is left
    // out and is no error.
    for (const char* name :
         {"FileVersion", "ProductVersion", "CompanyName", "OriginalFilename", "ProductName"}) {
        uint32_t offset = 0, length = 0;
        if (findVersionText(b, 0x040904B0, name, offset, length))
            std::printf("%-16s %s\n", name, reinterpret_cast<const char*>(b + offset));
    }
    return 0;
}

// All arguments are checked before the file is opened. The file is then read whole, patched in
// memory, and only the record's bytes are written back. An option given twice keeps its last
// value.
int stamp(const Args& args) {
    if (args.empty())
        return fail(kExitUsage, "version stamp: give a FILE");
    const std::string& path = args[0];
    // Left uninitialized; each array is read only when its flag says it was filled.
    uint16_t product[4], file[4];
    bool haveProduct = false, haveFile = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const bool isProduct = args[i] == "--product", isFile = args[i] == "--file";
        // Also catches an option without a value, which keeps args[i + 1] in range below.
        if ((!isProduct && !isFile) || i + 1 >= args.size())
            return fail(kExitUsage,
                        "version stamp: expected --product A.B.C.D or --file A.B.C.D, not '" + args[i] + "'");
        if (!parseVersionQuad(args[i + 1], isProduct ? product : file))
            return fail(kExitUsage, "version stamp: '" + args[i + 1] +
                                        "' is not a version of four numbers from 0 to 65535");
        (isProduct ? haveProduct : haveFile) = true;
        ++i;
    }
    if (!haveProduct && !haveFile)
        return fail(kExitUsage, "version stamp: give --product A.B.C.D, --file A.B.C.D or both");
    std::vector<uint8_t> bytes;
    std::string message;
    if (!readWhole(path, &bytes, &message))
        return fail(kExitFailed, "version stamp: " + message);
    size_t at = 0;
    if (!locateRecord(bytes, &at))
        return fail(kExitFailed, "version stamp: " + path + " carries no version record");
    // Points into bytes, which must not be resized from here on.
    uint8_t* block = &bytes[at + kRecordHeader];
    // locateRecord has matched this length against the block it found, so hashing and writing that
    // many bytes stays inside the buffer.
    const uint32_t length = get32(&bytes[at + 8]);
    auto set = [&](size_t offset, const uint16_t v[4]) {
        put32(block + offset, uint32_t(v[0]) << 16 | v[1]);
        put32(block + offset + 4, uint32_t(v[2]) << 16 | v[3]);
    };
    if (haveFile)
        set(kFixedFileVersion, file);
    if (haveProduct)
        set(kFixedProductVersion, product);
    // Must follow both changes, since the hash covers the whole block. The header is not part of
    // it.
    put32(&bytes[at + 12], fnv1a(block, length));
    // Only the record changes: write it back in place and make it durable.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(kExitFailed, "version stamp: cannot write " + path + ": " + std::strerror(errno));
    const size_t n = kRecordHeader + length;
    size_t done = 0;
    while (done < n) {
        // pwrite may take fewer bytes than asked, so each round continues at the same distance
        // into the buffer and the file.
        const ssize_t w = ::pwrite(fd, &bytes[at + done], n - done, off_t(at + done));
        // Zero counts as a failure, otherwise the loop could spin without progress.
        if (w <= 0) {
            // The reason is copied before close, which may change errno.
            const std::string why = w < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            return fail(kExitFailed, "version stamp: cannot write " + path + ": " + why);
        }
        done += size_t(w);
    }
    // Success is reported only once the data has been flushed and the descriptor closed without
    // error, as either call can reveal a failed write.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return fail(kExitFailed, "version stamp: cannot write " + path + ": " + std::strerror(errno));
    std::printf("%s stamped\n", path.c_str());
    return 0;
}

int versionCommand(const Args& args) {
    if (args.empty())
        return fail(kExitUsage, "version: expected show or stamp");
    // Drops the subcommand's name, so show and stamp find FILE at index 0. The empty test above
    // makes begin() + 1 valid.
    const Args rest(args.begin() + 1, args.end());
    if (args[0] == "show")
        return show(rest);
    if (args[0] == "stamp")
        return stamp(rest);
    return fail(kExitUsage, "version: unknown subcommand '" + args[0] + "' (show, stamp)");
}

CommandGroup
    g_version("version",
              "  version show FILE                      print the version record a program file carries\n"
              "  version stamp FILE [--product A.B.C.D] [--file A.B.C.D]\n"
              "                                         give the record another product or file version,\n"
              "                                         in place",
              versionCommand);

} // namespace

} // namespace qmsim
