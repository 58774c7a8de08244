/*
 * Works on a FAT volume inside an image file by running mtools programs and turning their status
 * and messages into Win32 codes. The members build the arguments, run adds the image and a fixed
 * environment, and failure picks a code from the error text. list joins two outputs: mdir yields
 * the entries, then mattrib adds attribute bits to them by name, and stat searches the list of the
 * parent directory. The volume object holds just the image argument, so each call reads the
 * image's state anew.
 */
#include "sim/machine/Mtools.h"

#include "sim/machine/HostTool.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace qmsim {

namespace {

constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kDirNotEmpty = 145;
constexpr uint32_t kDiskFull = 112;

bool contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// "2024-05-01" and "13:45" as FAT date and time.
void parseStamp(const std::string& date, const std::string& time, uint16_t* fatDate, uint16_t* fatTime) {
    // What sscanf cannot read keeps these defaults, and the clamps keep each number inside its bit
    // field. 2024-05-01 gives 44 << 9 | 5 << 5 | 1 = 22689, and 13:45 gives 13 << 11 | 45 << 5 =
    // 28064, with the seconds left at 0.
    int y = 1980, mo = 1, d = 1, h = 0, mi = 0;
    std::sscanf(date.c_str(), "%d-%d-%d", &y, &mo, &d);
    std::sscanf(time.c_str(), "%d:%d", &h, &mi);
    *fatDate = uint16_t(((std::clamp(y, 1980, 2107) - 1980) << 9) | (std::clamp(mo, 1, 12) << 5) |
                        std::clamp(d, 1, 31));
    *fatTime = uint16_t((std::clamp(h, 0, 23) << 11) | (std::clamp(mi, 0, 59) << 5));
}

// The byte position `count` UTF-8 characters after `from` (the end when the text ends first).
size_t advanceChars(const std::string& text, size_t from, size_t count) {
    size_t i = from;
    while (count > 0 && i < text.size()) {
        ++i;
        // Bytes of the form 10xxxxxx continue a character, so a two-byte letter counts as one
        // column.
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        --count;
    }
    return i;
}

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

} // namespace

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates): the machine's names are UTF-8, and the
// mtools would store a malformed name under another one.
bool validUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The number of continuation bytes the lead byte announces; 4 marks a byte that cannot
        // start a character.
        size_t n = c < 0x80             ? 0
                   : (c & 0xE0) == 0xC0 ? 1
                   : (c & 0xF0) == 0xE0 ? 2
                   : (c & 0xF8) == 0xF0 ? 3
                                        : 4;
        // A sequence cut off by the end of the text is refused before its bytes are read. For n =
        // 0 the added 1 keeps the test from firing on the last character.
        if (n == 4 || i + n >= text.size() + (n == 0 ? 1 : 0))
            return false;
        // The mask keeps the lead byte's payload: 0x1F for n = 1, 0x0F for 2, 0x07 for 3. The
        // bytes C3 A9 give 3 << 6 | 0x29 = 0xE9.
        uint32_t cp = n == 0 ? c : c & (0x3F >> n);
        for (size_t k = 1; k <= n; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // The smallest code point that needs n continuation bytes. C0 AF decodes to 0x2F, which is
        // below 0x80, so this long spelling of '/' is refused.
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

} // namespace

bool validFatPath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.size() > 259 || !validUtf8(path))
        return false;
    if (path == "/")
        return true;
    size_t start = 1;
    // The <= gives a trailing slash one more round: "/A/" leaves start at 3, the size of the path,
    // and the empty component found there is refused like the one in "/A//B".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string c = path.substr(start, end - start);
        if (c.empty() || c.size() > 255 || c == "." || c == ".." || c.back() == '.' || c.back() == ' ')
            return false;
        for (unsigned char ch : c)
            if (ch < 0x20 || std::strchr("<>:\"\\|?*[]", ch))
                return false;
        start = end + 1;
    }
    return path.back() != '/';
}

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/A/B" gives "/A", while "/A" has its slash at 0 and gives "/" rather than an empty string.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string leafOf(const std::string& path) {
    // Without a slash npos + 1 wraps to 0, and the whole string is the leaf.
    return path.substr(path.rfind('/') + 1);
}

bool sameFatName(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads b for the length of a. The casts keep
    // bytes above 0x7F from reaching tolower as negative numbers.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct MtoolsVolume::Run {
    HostToolResult result;
};

// The image "disk.img" at offset 1048576 becomes "disk.img@@1048576", the single argument that
// follows -i.
MtoolsVolume::MtoolsVolume(std::string image, uint64_t offset)
    : m_image(std::move(image) + "@@" + std::to_string(offset)) {}

MtoolsVolume::Run MtoolsVolume::run(const char* tool, std::vector<std::string> args) const {
    std::vector<std::string> argv{tool, "-i", m_image};
    argv.insert(argv.end(), args.begin(), args.end());
    // Names are UTF-8 as everywhere on the machine; no configuration file of the host's user,
    // no prompts, and no refusal of an image whose geometry the mtools find odd.
    return Run{runHostTool(
        argv, {}, {"LC_ALL=C.UTF-8", "MTOOLSRC=/dev/null", "MTOOLS_SKIP_CHECK=1", "HOME=/nonexistent"})};
}

// The first matching phrase decides, and text that matches none gives kGenFailure. A "not found"
// message does not tell which component was missing, so the caller says through lastComponent how
// to read it: as the target itself when removing a file, as a directory on the way when creating
// one.
uint32_t MtoolsVolume::failure(const Run& r, bool lastComponent) const {
    const std::string& e = r.result.err;
    if (contains(e, "not found") || contains(e, "No such file"))
        return lastComponent ? kFileNotFound : kPathNotFound;
    if (contains(e, "Disk full") || contains(e, "disk full") || contains(e, "No free"))
        return kDiskFull;
    if (contains(e, "not empty"))
        return kDirNotEmpty;
    if (contains(e, "already exists"))
        return kFileExists;
    if (contains(e, "read-only") || contains(e, "Permission denied"))
        return kAccessDenied;
    return kGenFailure;
}

// Appends to *entries without clearing it. Text with no header line adds nothing and still answers
// true.
bool parseMdirListing(const std::string& text, const std::string& dir, std::vector<FatEntry>* entries) {
    std::istringstream lines(text);
    std::string line;
    bool inListing = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Directory for ", 0) == 0) {
            // A path naming a file lists that file under its directory: not a directory.
            // mdir writes "Directory for ::PATH"; a shorter line names no directory.
            const size_t head = std::strlen("Directory for ::");
            std::string shown = line.size() >= head ? line.substr(head) : std::string();
            if (!sameFatName(trim(shown), dir))
                return false;
            inListing = true;
            continue;
        }
        // Columns count characters: the short name and extension may hold UTF-8 sequences.
        size_t nameEnd = advanceChars(line, 0, 8);
        size_t extEnd = advanceChars(line, nameEnd + 1, 3);
        // A short line leaves nameEnd at its end, so the length is tested before line[nameEnd] is
        // read.
        if (!inListing || nameEnd >= line.size() || line[nameEnd] != ' ' || extEnd >= line.size())
            continue;
        std::istringstream words(line.substr(extEnd));
        std::string sizeWord, date, time;
        // The shape of the date tells entries from other lines: ten characters with a dash at
        // index 4.
        if (!(words >> sizeWord >> date >> time) || date.size() != 10 || date[4] != '-')
            continue;
        FatEntry e;
        std::string base = trim(line.substr(0, nameEnd)),
                    ext = trim(line.substr(nameEnd + 1, extEnd - nameEnd - 1));
        e.shortName = ext.empty() ? base : base + "." + ext;
        if (e.shortName == "." || e.shortName == "..")
            continue;
        // A long name may contain spaces, so it is cut out by position and not read as a word. The
        // date is searched for after the extension and the time after the date; the name starts
        // two characters past the time. A five-character time at column 30 puts it at 37, and a
        // line that ends before that has just the short name.
        size_t dateAt = line.find(date, extEnd);
        size_t timeAt = dateAt == std::string::npos ? dateAt : line.find(time, dateAt + date.size());
        if (timeAt == std::string::npos)
            continue;
        size_t nameAt = timeAt + time.size() + 2;
        e.name = nameAt < line.size() ? line.substr(nameAt) : e.shortName;
        if (sizeWord == "<DIR>") {
            e.attributes = kAttrDirectory;
        } else {
            // stoull throws on a word that is no number; the catch drops that one line and keeps
            // the rest of the listing.
            try {
                e.size = std::stoull(sizeWord);
            } catch (const std::exception&) {
                continue;
            }
        }
        parseStamp(date, time, &e.fatDate, &e.fatTime);
        entries->push_back(e);
    }
    return true;
}

void applyMattribListing(const std::string& text, std::vector<FatEntry>* entries) {
    std::istringstream attrLines(text);
    std::string line;
    while (std::getline(attrLines, line)) {
        size_t at = line.find("::");
        // The flags are read by position, the last of them at column 7, so a path starting before
        // column 8 leaves no room for them. An 'A' at 2 and an 'R' at 7 give 0x20 | 0x01 = 0x21.
        if (at == std::string::npos || at < 8)
            continue;
        std::string flags = line.substr(0, at);
        std::string shown = line.substr(at);
        std::string leaf = shown.substr(shown.rfind('/') + 1);
        uint32_t bits = 0;
        if (flags.size() > 2 && flags[2] == 'A')
            bits |= kAttrArchive;
        if (flags.size() > 5 && flags[5] == 'S')
            bits |= kAttrSystem;
        if (flags.size() > 6 && flags[6] == 'H')
            bits |= kAttrHidden;
        if (flags.size() > 7 && flags[7] == 'R')
            bits |= kAttrReadOnly;
        // The bits are added with |=, which keeps the kAttrDirectory that the mdir listing set.
        for (auto& e : *entries)
            if (sameFatName(e.name, leaf))
                e.attributes |= bits;
    }
}

uint32_t MtoolsVolume::list(const std::string& dir, std::vector<FatEntry>* entries) const {
    entries->clear();
    // The root goes over as "::/" and "/A/B" as "::/A/B/".
    Run r = run("mdir", {"-a", "::" + (dir == "/" ? std::string("/") : dir + "/")});
    if (!r.result.ok()) {
        // An empty root reads "No files" with a failing status on some versions.
        if (contains(r.result.out, "No files") || contains(r.result.err, "No files"))
            return 0;
        return contains(r.result.err, "not found") ? kPathNotFound : failure(r, false);
    }
    if (!parseMdirListing(r.result.out, dir, entries))
        return kPathNotFound;
    // The attributes of every entry, by the names mattrib shows (long names).
    Run a = run("mattrib", {"::" + (dir == "/" ? std::string("") : dir) + "/*"});
    // The status of mattrib is not looked at: without usable lines the entries keep what mdir
    // showed, and the answer is still 0.
    applyMattribListing(a.result.out, entries);
    return 0;
}

uint32_t MtoolsVolume::stat(const std::string& path, FatEntry* entry) const {
    // The root has no entry in a parent directory, so it is made up here. No program runs, and
    // success says nothing about the image.
    if (path == "/") {
        *entry = FatEntry{};
        entry->name = entry->shortName = "";
        entry->attributes = kAttrDirectory;
        return 0;
    }
    std::vector<FatEntry> entries;
    uint32_t e = list(parentOf(path), &entries);
    // kFileNotFound is kept for a leaf that is absent from a listing that worked.
    if (e != 0)
        return e == kFileNotFound ? kPathNotFound : e;
    std::string leaf = leafOf(path);
    // Long and short names both match, and the first entry in listing order wins.
    for (const auto& x : entries)
        if (sameFatName(x.name, leaf) || sameFatName(x.shortName, leaf)) {
            *entry = x;
            return 0;
        }
    return kFileNotFound;
}

uint32_t MtoolsVolume::copyOut(const std::string& path, const std::string& hostFile) const {
    // -n stops mcopy from asking before it replaces a host file, and -o does the same for a name
    // on the volume.
    Run r = run("mcopy", {"-n", "-o", "::" + path, hostFile});
    return r.result.ok() ? 0 : failure(r, true);
}

uint32_t MtoolsVolume::copyIn(const std::string& hostFile, const std::string& path) const {
    Run r = run("mcopy", {"-o", hostFile, "::" + path});
    // The target need not exist, so "not found" is read as a missing directory on the way.
    return r.result.ok() ? 0 : failure(r, false);
}

uint32_t MtoolsVolume::removeFile(const std::string& path) const {
    Run r = run("mdel", {"::" + path});
    return r.result.ok() ? 0 : failure(r, true);
}

uint32_t MtoolsVolume::removeDirectory(const std::string& path) const {
    Run r = run("mrd", {"::" + path});
    return r.result.ok() ? 0 : failure(r, true);
}

uint32_t MtoolsVolume::makeDirectory(const std::string& path) const {
    Run r = run("mmd", {"-D", "s", "::" + path});
    // Tested before failure is called, since failure would turn "already exists" into 80 and does
    // not read standard output.
    if (!r.result.ok() && (contains(r.result.err, "exists") || contains(r.result.out, "exists")))
        return 183; // ERROR_ALREADY_EXISTS, as CreateDirectoryA answers
    return r.result.ok() ? 0 : failure(r, false);
}

uint32_t MtoolsVolume::setAttributes(const std::string& path, uint32_t attributes) const {
    // All four flags are spelled out, so the call replaces the old set and does not add to it:
    // 0x21 becomes +r -h -s +a.
    std::vector<std::string> args{
        (attributes & kAttrReadOnly) ? "+r" : "-r", (attributes & kAttrHidden) ? "+h" : "-h",
        (attributes & kAttrSystem) ? "+s" : "-s", (attributes & kAttrArchive) ? "+a" : "-a", "::" + path};
    Run r = run("mattrib", args);
    return r.result.ok() ? 0 : failure(r, true);
}

} // namespace qmsim
