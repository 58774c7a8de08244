/*
 * Reads an ISO 9660 volume out of a byte range of an image file. Opening scans the volume
 * descriptors and keeps the root directory's position, from the Joliet tree if there is one.
 * Lookups then walk down from that root, reading and parsing a directory at each level, with
 * nothing cached between calls. Listing, stat and copying all build on that walk, and the image is
 * read through one bounds-checked function.
 */
#include "sim/machine/IsoVolume.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qmsim {

namespace {

constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kReadFault = 30;
constexpr uint32_t kCantWrite = 82;
constexpr uint32_t kFileCorrupt = 1392; // ERROR_FILE_CORRUPT

constexpr uint32_t BLOCK = 2048;
// A directory larger than this is taken for damage: no real CD has one.
constexpr uint64_t MAX_DIRECTORY = 16ull << 20;

// ISO 9660 stores these numbers in both byte orders, little-endian first, so the callers pass the
// offset of the first half. Working byte by byte also avoids any alignment need.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// The first byte carries the length mark and the top bits, each later byte six more bits. For
// example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | cp >> 6));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | cp >> 12));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | cp >> 18));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Joliet names are UCS-2 (UTF-16 in practice), big-endian.
std::string fromUcs2(const uint8_t* p, size_t n) {
    std::string out;
    // An odd last byte is ignored.
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t u = uint32_t(p[i]) << 8 | p[i + 1];
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            uint32_t lo = uint32_t(p[i + 2]) << 8 | p[i + 3];
            if (lo >= 0xDC00 && lo < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step skips the low half.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner becomes the replacement character, as it has no valid
        // UTF-8 form.
        appendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

// "NAME.EXT;1" -> "NAME.EXT", "DIR." -> "DIR".
std::string withoutVersion(std::string name) {
    // The version goes first, since a final dot shows only after that: "README.;1" becomes
    // "README." and then "README".
    size_t semi = name.rfind(';');
    if (semi != std::string::npos)
        name.resize(semi);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

std::string trimmedText(const uint8_t* p, size_t n, bool ucs2) {
    std::string t = ucs2 ? fromUcs2(p, n) : std::string(reinterpret_cast<const char*>(p), n);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0'))
        t.pop_back();
    return t;
}

// The recording time of a directory record as FAT date and time.
void stamp(const uint8_t* t, uint16_t* fatDate, uint16_t* fatTime) {
    // The year byte reaches 2155, but a FAT date has seven bits for years from 1980, so the year
    // is held within 1980 to 2107. For example, the bytes 100, 2, 29, 13, 45, 31 give the date 20
    // << 9 | 2 << 5 | 29 = 0x285D and the time 13 << 11 | 45 << 5 | 15 = 0x6DAF; seconds are kept
    // in steps of two.
    int year = 1900 + t[0];
    if (year < 1980)
        year = 1980;
    if (year > 2107)
        year = 2107;
    // FAT months and days start at 1, so a zero or an out-of-range value becomes 1.
    unsigned month = t[1] >= 1 && t[1] <= 12 ? t[1] : 1, day = t[2] >= 1 && t[2] <= 31 ? t[2] : 1;
    *fatDate = uint16_t((year - 1980) << 9 | month << 5 | day);
    *fatTime = uint16_t((t[3] % 24) << 11 | (t[4] % 60) << 5 | (t[5] % 60) / 2);
}

} // namespace

bool IsoVolume::readAt(uint64_t areaOffset, void* data, size_t length) const {
    // Comparing with the space left, instead of adding offset and length, keeps a huge value from
    // wrapping round and passing.
    if (areaOffset > m_bytes || length > m_bytes - areaOffset)
        return false;
    // The image is opened for each read, so a volume holds no descriptor and can be copied or
    // moved freely.
    int fd = ::open(m_image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    // pread may return less than asked, so it is repeated from where it stopped.
    while (done < length) {
        ssize_t got =
            ::pread(fd, static_cast<char*>(data) + done, length - done, off_t(m_offset + areaOffset + done));
        if (got <= 0)
            break;
        done += size_t(got);
    }
    ::close(fd);
    // Past the image file's end the flash reads as zeros.
    if (done < length)
        std::memset(static_cast<char*>(data) + done, 0, length - done);
    return true;
}

std::optional<IsoVolume> IsoVolume::open(const std::string& image, uint64_t offset, uint64_t bytes) {
    IsoVolume v;
    v.m_image = image;
    v.m_offset = offset;
    v.m_bytes = bytes;
    uint8_t d[BLOCK];
    bool primary = false;
    uint8_t rootRecord[34] = {};
    uint8_t jolietRoot[34] = {};
    // The descriptors start at block 16 and end with the terminator (type 255).
    for (uint32_t block = 16; block < 16 + 64; ++block) {
        // A blank area fails the signature test at block 16 and ends up as nullopt. The loop bound
        // stops the scan on an image without a terminator.
        if (!v.readAt(uint64_t(block) * BLOCK, d, BLOCK) || std::memcmp(d + 1, "CD001", 5) != 0)
            break;
        if (d[0] == 255)
            break;
        if (d[0] == 1 && !primary) {
            // Extents are turned into byte positions with BLOCK throughout, so a volume with
            // another block size cannot be read.
            if (le16(d + 128) != BLOCK)
                return std::nullopt;
            primary = true;
            std::memcpy(rootRecord, d + 156, sizeof rootRecord);
            v.m_blocks = le32(d + 80);
            v.m_label = trimmedText(d + 40, 32, false);
            // A serial from the descriptor's bytes, so the same image always shows the same one.
            uint8_t sum[4] = {};
            // Byte i is added to sum i % 4, each sum wrapping at 256; the first sum becomes the
            // top byte of the serial.
            for (size_t i = 0; i < BLOCK; ++i)
                sum[i % 4] = uint8_t(sum[i % 4] + d[i]);
            v.m_serial = uint32_t(sum[0]) << 24 | uint32_t(sum[1]) << 16 | uint32_t(sum[2]) << 8 | sum[3];
        } else if (d[0] == 2 && d[88] == '%' && d[89] == '/' &&
                   (d[90] == '@' || d[90] == 'C' || d[90] == 'E')) {
            // The three escape sequences tested above mark the Joliet levels; other supplementary
            // descriptors are passed over.
            v.m_joliet = true;
            std::memcpy(jolietRoot, d + 156, sizeof jolietRoot);
            std::string label = trimmedText(d + 40, 32, true);
            // An empty Joliet label does not replace the one found so far.
            if (!label.empty())
                v.m_label = label;
        }
    }
    if (!primary)
        return std::nullopt;
    const uint8_t* root = v.m_joliet ? jolietRoot : rootRecord;
    v.m_root.extent = le32(root + 2);
    v.m_root.length = le32(root + 10);
    v.m_root.entry.attributes = kAttrDirectory | kAttrReadOnly;
    // The 64-bit product cannot overflow for a 32-bit block number. Only the root's position is
    // checked here; its records are parsed when a lookup needs them.
    if (uint64_t(v.m_root.extent) * BLOCK + v.m_root.length > bytes)
        return std::nullopt;
    return v;
}

uint32_t IsoVolume::readDirectory(uint32_t extent, uint64_t length, std::vector<Record>* records) const {
    records->clear();
    // Checked before the buffer is allocated, so a damaged length cannot ask for a huge amount of
    // memory.
    if (length > MAX_DIRECTORY || uint64_t(extent) * BLOCK + length > m_bytes)
        return kFileCorrupt;
    std::vector<uint8_t> data(static_cast<size_t>(length));
    if (!readAt(uint64_t(extent) * BLOCK, data.data(), data.size()))
        return kReadFault;
    size_t at = 0;
    while (at < data.size()) {
        size_t len = data[at];
        if (len == 0) {
            // With a zero byte at 2010, this moves on to (0 + 1) * 2048 = 2048.
            at = (at / BLOCK + 1) * BLOCK; // records never cross a block: the rest is padding
            continue;
        }
        // A record has 33 fixed bytes and at least one of name. The lower limit also keeps the
        // fixed fields read below inside the record.
        if (len < 34 || at + len > data.size())
            return kFileCorrupt;
        const uint8_t* r = data.data() + at;
        size_t nameLength = r[32];
        if (33 + nameLength > len)
            return kFileCorrupt;
        // Advances before the checks that skip a record, so that continue reaches the next one.
        at += len;
        if (nameLength == 1 && (r[33] == 0 || r[33] == 1))
            continue; // the directory itself and its parent
        if (r[25] & 0x80)
            continue; // a continued extent of a file: its first record names it
        Record rec;
        rec.extent = le32(r + 2);
        rec.length = le32(r + 10);
        bool dir = (r[25] & 0x02) != 0;
        rec.entry.size = dir ? 0 : rec.length;
        rec.entry.attributes = uint32_t(kAttrReadOnly) | (dir ? uint32_t(kAttrDirectory) : 0u) |
                               ((r[25] & 0x01) ? uint32_t(kAttrHidden) : 0u);
        std::string name = m_joliet ? fromUcs2(r + 33, nameLength)
                                    : std::string(reinterpret_cast<const char*>(r + 33), nameLength);
        rec.entry.name = withoutVersion(name);
        // No separate 8.3 name is worked out; both fields hold the same text.
        rec.entry.shortName = rec.entry.name;
        stamp(r + 18, &rec.entry.fatDate, &rec.entry.fatTime);
        if (rec.entry.name.empty() || uint64_t(rec.extent) * BLOCK + rec.length > m_bytes)
            continue; // an entry pointing outside the area cannot be read: it does not show
        records->push_back(rec);
    }
    return 0;
}

uint32_t IsoVolume::find(const std::string& path, Record* found) const {
    // Goes down one component at a time. For "/A/B", the first pass takes "A" and moves start to
    // 3, and the second takes "B" as the last. *found is written only on success.
    Record at = m_root;
    // The root has no record with a name of its own, so it is answered from the descriptor's data.
    if (path == "/") {
        *found = at;
        return 0;
    }
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        bool last = end == std::string::npos;
        if (last)
            end = path.size();
        std::string component = path.substr(start, end - start);
        std::vector<Record> records;
        uint32_t e = readDirectory(at.extent, at.length, &records);
        if (e != 0)
            return e;
        bool hit = false;
        for (const auto& r : records) {
            if (sameFatName(r.entry.name, component)) {
                at = r;
                hit = true;
                break;
            }
        }
        // Only a missing last component is a missing file; a gap earlier means the path itself
        // does not exist.
        if (!hit)
            return last ? kFileNotFound : kPathNotFound;
        // A file in the middle of a path cannot be entered. As the last component it is accepted,
        // and the callers check its kind.
        if (!last && !(at.entry.attributes & kAttrDirectory))
            return kPathNotFound;
        start = end + 1;
    }
    *found = at;
    return 0;
}

uint32_t IsoVolume::list(const std::string& dir, std::vector<FatEntry>* entries) const {
    entries->clear();
    Record d;
    uint32_t e = find(dir, &d);
    // The whole argument names a directory here, so a missing last component is reported as a
    // missing path too.
    if (e != 0)
        return e == kFileNotFound ? kPathNotFound : e;
    if (!(d.entry.attributes & kAttrDirectory))
        return kPathNotFound;
    std::vector<Record> records;
    e = readDirectory(d.extent, d.length, &records);
    if (e != 0)
        return e;
    for (const auto& r : records)
        entries->push_back(r.entry);
    return 0;
}

uint32_t IsoVolume::stat(const std::string& path, FatEntry* entry) const {
    Record r;
    uint32_t e = find(path, &r);
    if (e != 0)
        return e;
    *entry = r.entry;
    return 0;
}

uint32_t IsoVolume::copyOut(const std::string& path, const std::string& hostFile) const {
    Record r;
    uint32_t e = find(path, &r);
    if (e != 0)
        return e;
    if (r.entry.attributes & kAttrDirectory)
        return 5; // ERROR_ACCESS_DENIED
    // O_NOFOLLOW makes the open fail if the target is a symbolic link, so the copy cannot
    // overwrite the file it points to.
    int fd = ::open(hostFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kCantWrite;
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t done = 0;
    e = 0;
    while (done < r.length && e == 0) {
        // The last chunk is cut to what remains: 100000 bytes go as 65536 and then 34464. An empty
        // file skips the loop and leaves an empty host file.
        size_t n = size_t(std::min<uint64_t>(buffer.size(), r.length - done));
        if (!readAt(uint64_t(r.extent) * BLOCK + done, buffer.data(), n))
            e = kReadFault;
        else if (::write(fd, buffer.data(), n) != ssize_t(n))
            e = kCantWrite;
        done += n;
    }
    // close can report a delayed write error, so it counts as one unless an earlier error is
    // already held.
    if (::close(fd) != 0 && e == 0)
        e = kCantWrite;
    return e;
}

} // namespace qmsim
