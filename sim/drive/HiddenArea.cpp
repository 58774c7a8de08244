/*
 * Moves 512-byte pages between the image and memory, builds a blank area, and walks a stored one
 * into text. The walk first parses page 0 as a directory, then joins the 508-byte data parts of
 * the pages that directory leaves out into one byte stream, and steps through that stream chunk by
 * chunk. Each chunk's header gives the distance to the next, so the walk stops at the first header
 * it can't trust. The page functions keep no state between calls, and the describing side works on
 * pages already read.
 */
#include "sim/drive/HiddenArea.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace qmsim {

namespace {

// The cast comes before the shift because a byte promotes to signed int, where 0x80 << 24 would
// not fit.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

constexpr char kMagic[] = "AHA3";
constexpr uint32_t kChunkFree = 1;
constexpr uint32_t kChunkCookie = 2;

struct Directory {
    bool valid = false;
    unsigned version = 0;
    std::vector<std::pair<uint16_t, uint32_t>> entries; // page, id
};

// The result stays invalid with no entries unless page 0 has the directory kind and the magic, so
// callers can use the entries without a further check.
Directory readDirectory(const std::vector<HiddenPage>& pages) {
    Directory d;
    if (pages.empty() || le32(pages[0].data()) != HIDDEN_KIND_DIRECTORY)
        return d;
    const uint8_t* data = pages[0].data() + 4;
    // Five bytes are compared, so the terminating zero after the four letters is part of the
    // magic.
    if (std::memcmp(data, kMagic, 5) != 0)
        return d;
    d.valid = true;
    d.version = data[5];
    unsigned count = le16(data + 6);
    // Entries beyond the data area are not read.
    unsigned fit = (HIDDEN_DATA_SIZE - 8) / 10;
    // The stored count is untrusted: with 500 bytes behind the 8-byte head, at most 50 entries of
    // 10 bytes are read, even if the count says 60000.
    for (unsigned i = 0; i < count && i < fit; ++i) {
        const uint8_t* e = data + 8 + 10 * i;
        d.entries.emplace_back(le16(e), le32(e + 6));
    }
    return d;
}

// A text field of a cookie, shown with its unprintable bytes escaped.
std::string printable(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // Quotes and backslashes are escaped too, since callers put the text between quotes; a
        // newline byte comes out as \x0A.
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
            out += char(p[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            out += hex;
        }
    }
    return out;
}

// The fields of a cookie record, or why it does not parse.
std::string cookieFields(const uint8_t* p, size_t n) {
    static const char* const kTypes[] = {"undef", "int", "string", "binary"};
    if (n < 1 || p[0] > 3)
        return "bad value type";
    std::string out = kTypes[p[0]];
    size_t at = 1;
    std::string texts[2];
    for (std::string& t : texts) {
        // The search stops at the chunk's end, so a text without a zero byte is reported rather
        // than read on into the next chunk. Afterwards at is at most n, which keeps the later n -
        // at from wrapping.
        const void* z = at < n ? std::memchr(p + at, 0, n - at) : nullptr;
        if (!z)
            return out + " unterminated text";
        size_t len = size_t(static_cast<const uint8_t*>(z) - (p + at));
        t = printable(p + at, len);
        at += len + 1;
    }
    out += " [" + texts[0] + "] \"" + texts[1] + "\"";
    switch (p[0]) {
    case 1:
        if (n - at < 4)
            return out + " short int";
        return out + " = " + std::to_string(le32(p + at));
    case 2: {
        const void* z = at < n ? std::memchr(p + at, 0, n - at) : nullptr;
        if (!z)
            return out + " unterminated value";
        size_t len = size_t(static_cast<const uint8_t*>(z) - (p + at));
        // Only the first 64 bytes are shown, but the count is the full length: a 100-byte value
        // ends in "..." and "(100 characters)".
        return out + " = \"" + printable(p + at, std::min<size_t>(len, 64)) + (len > 64 ? "...\"" : "\"") +
               " (" + std::to_string(len) + " characters)";
    }
    case 3: {
        if (n - at < 4)
            return out + " short binary";
        uint32_t len = le32(p + at);
        // Compared by subtraction, because adding a length near the 32-bit maximum to the offset
        // could wrap where size_t has 32 bits.
        if (len > n - at - 4)
            return out + " binary length " + std::to_string(len) + " past its chunk";
        uint32_t sum = 0;
        // Wraps modulo 2^32; bytes 1 and 2 give 1 * 31 + 2 = 33, shown as 00000021.
        for (uint32_t i = 0; i < len; ++i)
            sum = sum * 31 + p[at + 4 + i];
        char text[64];
        std::snprintf(text, sizeof text, " = %u bytes (hash %08X)", len, sum);
        return out + text;
    }
    default:
        return out;
    }
}

} // namespace

unsigned hiddenPageCount(const FirmwareVersion& version) {
    if (version.below("2.01"))
        return 0;
    if (version.below("3.0"))
        return 15;
    if (version.atLeast("4.3"))
        return 250;
    return 31;
}

bool readHiddenPage(FlashImage& image, const FlashLayout& layout, unsigned page, HiddenPage& out) {
    // Tests the page's end, so a region of 1000 bytes holds page 0 but not page 1, which ends at
    // 1024. The firmware's page count is not checked here; the command handlers do that first.
    if (uint64_t(page + 1) * HIDDEN_PAGE_SIZE > layout.hiddenBytes)
        return false;
    return image.read(layout.hiddenOffset + uint64_t(page) * HIDDEN_PAGE_SIZE, out.data(), out.size());
}

bool writeHiddenPage(FlashImage& image, const FlashLayout& layout, unsigned page, const HiddenPage& data) {
    if (uint64_t(page + 1) * HIDDEN_PAGE_SIZE > layout.hiddenBytes)
        return false;
    return image.write(layout.hiddenOffset + uint64_t(page) * HIDDEN_PAGE_SIZE, data.data(), data.size());
}

std::vector<HiddenPage> blankHiddenArea(unsigned count) {
    std::vector<HiddenPage> pages(count);
    for (unsigned i = 0; i < count; ++i) {
        pages[i].fill(0);
        put32(pages[i].data(), i == 0 ? HIDDEN_KIND_DIRECTORY : HIDDEN_KIND_DATA);
    }
    if (count == 0)
        return pages;
    std::memcpy(pages[0].data() + 4, kMagic, 5);
    pages[0][4 + 5] = 2;
    // Type in the top 4 bits, size with its own header in the low 28: 15 pages give 14 * 508 =
    // 7112 bytes, so the word is 0x10001BC8.
    if (count > 1)
        put32(pages[1].data() + 4, kChunkFree << 28 | uint32_t((count - 1) * HIDDEN_DATA_SIZE));
    return pages;
}

std::string describeHiddenArea(const std::vector<HiddenPage>& pages) {
    std::ostringstream out;
    const unsigned n = unsigned(pages.size());
    Directory dir = readDirectory(pages);
    out << "pages: " << n << "\n";
    std::set<unsigned> listed;
    if (!dir.valid) {
        out << "directory: none (page 0 kind " << (n ? le32(pages[0].data()) : 0) << ")\n";
    } else {
        out << "directory: version " << dir.version << ", " << dir.entries.size() << " entries\n";
        for (const auto& [page, id] : dir.entries) {
            out << "entry: page " << page << " id " << id << "\n";
            listed.insert(page);
        }
    }
    // The stream: data areas of the pages 1..N-1 the directory does not list. A page that is
    // not a data page ends what can be read.
    struct Place {
        unsigned page;
        unsigned offset;
    };
    std::vector<uint8_t> bytes;
    std::vector<unsigned> pageOf; // stream page index -> page number
    // Without a valid directory nothing is listed, and every page from 1 on is a candidate for the
    // stream.
    for (unsigned p = 1; p < n; ++p) {
        if (listed.count(p))
            continue;
        if (le32(pages[p].data()) != HIDDEN_KIND_DATA)
            break;
        pageOf.push_back(p);
        // The kind word is left out, so a chunk may run across a page boundary without a gap.
        bytes.insert(bytes.end(), pages[p].begin() + 4, pages[p].end());
    }
    // Turns a stream offset back into a page and an offset in its data area: with stream pages 1
    // and 3, offset 600 is 3:92.
    auto place = [&](size_t at) {
        size_t i = at / HIDDEN_DATA_SIZE;
        if (i < pageOf.size())
            return Place{pageOf[i], unsigned(at % HIDDEN_DATA_SIZE)};
        // Behind the readable stream: the next page after the last readable one.
        unsigned next = pageOf.empty() ? 1 : pageOf.back() + 1;
        while (listed.count(next))
            ++next;
        return Place{next, unsigned(at - pageOf.size() * HIDDEN_DATA_SIZE)};
    };
    size_t at = 0;
    size_t chunks = 0;
    uint64_t freeBytes = 0;
    while (true) {
        Place where = place(at);
        // Reaching the end of the bytes is a proper end only if no unlisted page remains. If page
        // 5 has a wrong kind and the chunks fill pages 1 to 4 exactly, the next place is 5:0 and
        // the walk reports a broken chunk there.
        if (at == bytes.size() && where.page >= n) {
            out << "end at " << where.page << ":" << where.offset << ", " << chunks << " chunks, "
                << freeBytes << " bytes free\n";
            break;
        }
        if (at + 4 > bytes.size()) {
            out << "broken chunk at " << where.page << ":" << where.offset << "\n";
            break;
        }
        uint32_t header = le32(bytes.data() + at);
        uint32_t type = header >> 28;
        uint32_t size = header & 0x0FFFFFFF;
        // A size below 4 could not cover its own header, and 0 would loop forever. The upper bound
        // keeps at within the bytes, so the subtraction never wraps.
        if (size < 4 || size > bytes.size() - at) {
            out << "broken chunk at " << where.page << ":" << where.offset << "\n";
            break;
        }
        out << "chunk " << where.page << ":" << where.offset << " type " << type << " size " << size;
        if (type == kChunkFree) {
            out << " free";
            freeBytes += size;
        } else if (type == kChunkCookie) {
            out << " cookie " << cookieFields(bytes.data() + at + 4, size - 4);
        }
        // A chunk of an unknown type is still counted and stepped over, with just its type and
        // size shown.
        out << "\n";
        ++chunks;
        at += size;
    }
    return out.str();
}

} // namespace qmsim
