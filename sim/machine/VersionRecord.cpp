/*
 * Builds version blocks from a VersionRecord, wraps them for embedding in a file, and finds and
 * reads them again. Encoding goes from encodeVersionBlock to encodeVersionRecord, which puts
 * magic, length and hash in front. Reading goes from readVersionBlock to findVersionBlock, which
 * accepts a candidate only if its hash matches and validVersionBlock passes it. findVersionText
 * does no bounds checks of its own, so it may be given only a block that passed this validation.
 * The layout constants are shared by both directions and must change together with the encoder.
 */
#include "sim/machine/VersionRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <strings.h>

namespace qmsim {

namespace {

// Assembled at run time so that no binary holding this code carries the magic itself.
const std::string& recordMagic() {
    static const std::string magic = std::string("QMVER") + "REC";
    return magic;
}
constexpr uint32_t BLOCK_TAG = 0x42495651; // "QVIB"
// 8 bytes of magic, 4 of length and 4 of hash.
constexpr size_t RECORD_HEADER = 16;
constexpr size_t FIXED_WORDS = 13;
// 12 + 13 * 4 = 64, where the translation count stands.
constexpr size_t TABLES_OFFSET = VERSION_FIXED_OFFSET + FIXED_WORDS * 4;

uint32_t fnv1a(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

// Overwrites four bytes that must already exist; push32 grows the vector first. Shifting keeps the
// order little-endian on any host.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v[at + i] = uint8_t(x >> (8 * i));
    }
}
void push32(std::vector<uint8_t>& v, uint32_t x) {
    v.resize(v.size() + 4);
    put32(v, v.size() - 4, x);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The high half of each word holds the earlier number: 6.1.2600.0 gives MS 0x00060001 and LS
// 0x0A280000.
uint32_t versionMS(const uint16_t v[4]) { return uint32_t(v[0]) << 16 | v[1]; }
uint32_t versionLS(const uint16_t v[4]) { return uint32_t(v[2]) << 16 | v[3]; }

} // namespace

void VersionRecord::setText(const std::string& name, const std::string& value, uint32_t langCodePage) {
    if (std::find(translations.begin(), translations.end(), langCodePage) == translations.end()) {
        translations.push_back(langCodePage);
    }
    // The same name under the same language replaces the old value. The match here is
    // case-sensitive, while findVersionText ignores case and returns the first hit.
    for (Text& t : texts) {
        if (t.langCodePage == langCodePage && t.name == name) {
            t.value = value;
            return;
        }
    }
    texts.push_back({langCodePage, name, value});
}

std::vector<uint8_t> encodeVersionBlock(const VersionRecord& r) {
    std::vector<uint8_t> b;
    push32(b, BLOCK_TAG);
    push32(b, 0); // length, set below
    push32(b, 1);
    const uint32_t fixed[FIXED_WORDS] = {0xFEEF04BDu,
                                         0x00010000u,
                                         versionMS(r.fileVersion),
                                         versionLS(r.fileVersion),
                                         versionMS(r.productVersion),
                                         versionLS(r.productVersion),
                                         0x3Fu,
                                         r.fileFlags,
                                         r.fileOS,
                                         r.fileType,
                                         r.fileSubtype,
                                         0,
                                         0};
    for (uint32_t w : fixed) {
        push32(b, w);
    }
    push32(b, uint32_t(r.translations.size()));
    for (uint32_t t : r.translations) {
        // Stored as the two 16-bit words Windows keeps: language first, then code page.
        push32(b, (t >> 16) | (t << 16));
    }
    push32(b, uint32_t(r.texts.size()));
    size_t entries = b.size();
    // The whole entry table is reserved before any text is appended, so b.size() is then the
    // offset of the next text. Entries are filled in by index because appending may move the
    // vector's storage.
    b.resize(b.size() + r.texts.size() * 16);
    for (size_t i = 0; i < r.texts.size(); ++i) {
        const VersionRecord::Text& t = r.texts[i];
        size_t at = entries + i * 16;
        put32(b, at, t.langCodePage);
        put32(b, at + 4, uint32_t(b.size()));
        b.insert(b.end(), t.name.begin(), t.name.end());
        b.push_back(0);
        put32(b, at + 8, uint32_t(b.size()));
        b.insert(b.end(), t.value.begin(), t.value.end());
        b.push_back(0);
        put32(b, at + 12, uint32_t(t.value.size() + 1));
    }
    // Padding comes before the length is set, so the stored length includes it; validVersionBlock
    // demands that the length equals the full size.
    while (b.size() % 4 != 0) {
        b.push_back(0);
    }
    put32(b, 4, uint32_t(b.size()));
    return b;
}

std::vector<uint8_t> encodeVersionRecord(const VersionRecord& record) {
    std::vector<uint8_t> block = encodeVersionBlock(record);
    std::vector<uint8_t> out(recordMagic().begin(), recordMagic().end());
    push32(out, uint32_t(block.size()));
    push32(out, fnv1a(block.data(), block.size()));
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

bool validVersionBlock(const uint8_t* p, size_t size) {
    // The size test must come first, as the reads after it rely on it. The smallest block is 72
    // bytes: 64 up to the tables and two counts of zero.
    if (size < TABLES_OFFSET + 8 || size > VERSION_BLOCK_MAX || get32(p) != BLOCK_TAG ||
        get32(p + 4) != size || get32(p + VERSION_FIXED_OFFSET) != 0xFEEF04BDu) {
        return false;
    }
    size_t at = TABLES_OFFSET;
    uint64_t translations = get32(p + at);
    at += 4;
    // Dividing the room left, instead of multiplying the count, keeps a huge count from
    // overflowing. With 100 bytes left, 25 translations pass and 26 fail.
    if (translations > (size - at) / 4) {
        return false;
    }
    at += translations * 4;
    if (size - at < 4) {
        return false;
    }
    uint64_t texts = get32(p + at);
    at += 4;
    if (texts > (size - at) / 16) {
        return false;
    }
    auto terminatedAt = [&](uint32_t offset) {
        return offset < size && std::memchr(p + offset, 0, size - offset) != nullptr;
    };
    for (uint64_t i = 0; i < texts; ++i) {
        const uint8_t* e = p + at + i * 16;
        uint32_t name = get32(e + 4), value = get32(e + 8), length = get32(e + 12);
        // The order matters: terminatedAt(value) proves value < size, so size - value cannot wrap,
        // and length == 0 is ruled out before value + length - 1 is used as an index.
        if (!terminatedAt(name) || !terminatedAt(value) || length == 0 || length > size - value ||
            p[value + length - 1] != 0) {
            return false;
        }
    }
    return true;
}

bool findVersionText(const uint8_t* p, uint32_t langCodePage, const std::string& name, uint32_t& valueOffset,
                     uint32_t& valueLength) {
    size_t at = TABLES_OFFSET;
    at += 4 + size_t(get32(p + at)) * 4;
    uint32_t texts = get32(p + at);
    at += 4;
    for (uint32_t i = 0; i < texts; ++i) {
        const uint8_t* e = p + at + size_t(i) * 16;
        if (get32(e) == langCodePage &&
            strcasecmp(reinterpret_cast<const char*>(p + get32(e + 4)), name.c_str()) == 0) {
            valueOffset = get32(e + 8);
            valueLength = get32(e + 12);
            return true;
        }
    }
    return false;
}

std::optional<std::vector<uint8_t>> findVersionBlock(const uint8_t* bytes, size_t size) {
    const std::string& magic = recordMagic();
    const uint8_t* end = bytes + size;
    const uint8_t* at = bytes;
    while (size_t(end - at) >= RECORD_HEADER) {
        at = std::search(at, end, magic.begin(), magic.end());
        // With no match, search returns end, so the distance is 0 and the loop stops; a magic too
        // close to the end for a full header stops it too.
        if (size_t(end - at) < RECORD_HEADER) {
            break;
        }
        uint32_t length = get32(at + 8);
        uint32_t hash = get32(at + 12);
        const uint8_t* block = at + RECORD_HEADER;
        // The length is checked against the bytes left before hashing, so the hash never reads
        // past the end.
        if (length <= VERSION_BLOCK_MAX && length <= size_t(end - block) && fnv1a(block, length) == hash &&
            validVersionBlock(block, length)) {
            return std::vector<uint8_t>(block, block + length);
        }
        // A rejected candidate is passed by one byte only, not by its claimed length, so a stray
        // magic cannot hide a real record behind it.
        ++at;
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> readVersionBlock(const std::string& hostPath) {
    // Program files are small; a larger file is read in its first 256 MiB only.
    constexpr size_t MAX_SCAN = 256u << 20;
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    char chunk[65536];
    while (in && bytes.size() < MAX_SCAN) {
        in.read(chunk, sizeof chunk);
        // gcount is less than a full chunk on the last read, which also sets the stream's end
        // state and so ends the loop.
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    return findVersionBlock(bytes.data(), bytes.size());
}

bool parseVersionQuad(const std::string& text, uint16_t out[4]) {
    unsigned v[4];
    int used = 0;
    // used is where parsing stopped, so trailing text is refused: "6.1.2600.0x" stops at 10 of 11
    // characters. "6.1.2600" yields only three numbers.
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 ||
        size_t(used) != text.size()) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        // Each part must fit 16 bits, so 65536 fails. Parts before it are already in out, so
        // callers must ignore out after a false result.
        if (v[i] > 0xFFFF) {
            return false;
        }
        out[i] = uint16_t(v[i]);
    }
    return true;
}

} // namespace qmsim
