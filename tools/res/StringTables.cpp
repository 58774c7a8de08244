/*
 * Turns per-language text sources into the byte blocks of Windows string tables, with a check
 * between the two steps. readStringFolder feeds each matching file to parseStringSource,
 * checkStringSet compares the resulting sources with one another, and buildStringBlocks encodes
 * one source at a time. The data passes through StringSource values, with no state kept between
 * calls. Reading and encoding stop at the first error by throwing, while the check gathers its
 * findings in a list. Encoding does not repeat the check, so a caller must run checkStringSet
 * first and stop if it reports anything.
 */
#include "StringTables.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace qmsim {

namespace {

[[noreturn]] void fail(const std::string& file, size_t line, const std::string& what) {
    throw std::runtime_error(file + ":" + std::to_string(line) + ": " + what);
}

} // namespace

// Decodes one code point per pass: the lead byte gives the number of continuation bytes and the
// top bits, and each continuation byte adds six more. The exceptions carry no position, so
// parseStringSource catches them and adds the file and line.
std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            throw std::runtime_error("invalid UTF-8 lead byte");
        }
        // The last continuation byte sits at i + extra, so that index must exist before the loop
        // below reads it.
        if (extra > 0 && i + extra >= text.size())
            throw std::runtime_error("truncated UTF-8 sequence");
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                throw std::runtime_error("invalid UTF-8 continuation byte");
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs each sequence length, indexed by extra. It rejects
        // overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogate values and anything
        // above 0x10FFFF are refused too, so the split below always gives a valid pair.
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw std::runtime_error("invalid UTF-8 code point");
        // Example: F0 9F 98 80 decodes to 0x1F600. Subtracting 0x10000 leaves 0xF600, whose upper
        // part 0x3D gives D83D and whose low ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

StringSource parseStringSource(const std::string& fileName, uint16_t language, const std::string& content) {
    StringSource source;
    source.language = language;
    source.fileName = fileName;
    std::istringstream in(content);
    std::string line;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // readStringFolder opens files in binary mode, so a CRLF ending leaves its '\r' here,
        // where it would count as a character after the closing quote.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t pos = 0;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9')
            ++pos;
        // At most five digits keeps std::stoul from overflowing. Values such as 70000 still get
        // through and are caught by the 65535 test.
        if (pos == 0 || pos > 5)
            fail(fileName, lineNo, "expected an id at the start of the line");
        const unsigned id = static_cast<unsigned>(std::stoul(line.substr(0, pos)));
        if (id > 0xFFFF)
            fail(fileName, lineNo, "id above 65535");
        // Exactly one space must separate the id from the opening quote, so the text starts at pos
        // + 2.
        if (pos >= line.size() || line[pos] != ' ' || pos + 1 >= line.size() || line[pos + 1] != '"')
            fail(fileName, lineNo, "expected ID \"text\"");
        std::string text;
        size_t i = pos + 2;
        bool closed = false;
        // On the closing quote, i is moved past it before the break, so the test after the loop
        // can require that i equals the line length.
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                closed = true;
                ++i;
                break;
            }
            if (c != '\\') {
                text.push_back(c);
                continue;
            }
            if (++i >= line.size())
                fail(fileName, lineNo, "escape at the end of the line");
            switch (line[i]) {
            case 'n':
                text.push_back('\n');
                break;
            case 't':
                text.push_back('\t');
                break;
            case '"':
                text.push_back('"');
                break;
            case '\\':
                text.push_back('\\');
                break;
            default:
                fail(fileName, lineNo, std::string("unknown escape \\") + line[i]);
            }
        }
        if (!closed)
            fail(fileName, lineNo, "text has no closing quote");
        if (i != line.size())
            fail(fileName, lineNo, "characters after the closing quote");
        // The converted text is discarded. Converting here reports bad UTF-8 with its line number,
        // which is no longer known when buildStringBlocks converts the text again.
        try {
            (void)utf8ToUtf16(text);
        } catch (const std::exception& e) {
            fail(fileName, lineNo, std::string("text is not UTF-8: ") + e.what());
        }
        if (!source.texts.emplace(id, std::move(text)).second)
            fail(fileName, lineNo, "id " + std::to_string(id) + " given twice");
    }
    return source;
}

std::vector<StringSource> readStringFolder(const std::filesystem::path& folder) {
    std::vector<StringSource> sources;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        throw std::runtime_error(folder.string() + ": " + ec.message());
    // The whole file name must match, and other files are skipped silently. Four hex digits always
    // fit the 16-bit language id.
    static const std::regex name("([0-9A-Fa-f]{4})\\.txt");
    for (const auto& entry : it) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        if (!std::regex_match(file, m, name))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in)
            throw std::runtime_error(entry.path().string() + ": cannot be read");
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad())
            throw std::runtime_error(entry.path().string() + ": read failed");
        sources.push_back(parseStringSource(entry.path().string(),
                                            static_cast<uint16_t>(std::stoul(m[1].str(), nullptr, 16)),
                                            content.str()));
    }
    // Directory iteration has no specified order; sorting by language keeps the result from
    // depending on it.
    std::sort(sources.begin(), sources.end(),
              [](const StringSource& a, const StringSource& b) { return a.language < b.language; });
    return sources;
}

// Example: "%5d%% of %s" gives "%5d" and "%s". A space is a valid flag, so "100% sure" gives "%
// s".
std::vector<std::string> printfConversions(const std::string& text) {
    static const std::regex conversion(
        "%[-+ #0]*(\\*|[0-9]+)?(\\.(\\*|[0-9]+))?(hh|h|ll|l|L|z|j|t|I64|I32)?[diouxXeEfgGcspn]");
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        std::smatch m;
        const std::string rest = text.substr(i);
        // match_continuous ties the match to this '%'; without it the search could skip ahead and
        // report a later conversion in its place.
        if (std::regex_search(rest, m, conversion, std::regex_constants::match_continuous)) {
            found.push_back(m.str());
            // The loop's own ++i supplies the last step past the conversion.
            i += m.length() - 1;
        } else {
            found.push_back("%?"); // a lone or malformed '%': counted, so it differs from none
        }
    }
    return found;
}

std::vector<std::string> checkStringSet(const std::vector<StringSource>& sources, uint16_t reference,
                                        unsigned first, unsigned last, size_t bufferBytes) {
    std::vector<std::string> problems;
    const StringSource* ref = nullptr;
    for (const auto& s : sources)
        if (s.language == reference)
            ref = &s;
    // With no reference there is nothing to compare against, so this is the only problem returned.
    // An empty folder ends up here as well.
    if (!ref) {
        char buf[64];
        snprintf(buf, sizeof buf, "the reference language %04X has no source", reference);
        problems.emplace_back(buf);
        return problems;
    }
    for (const auto& s : sources) {
        for (unsigned id = first; id <= last; ++id)
            if (!s.texts.count(id))
                problems.push_back(s.fileName + ": id " + std::to_string(id) + " is missing");
        for (const auto& [id, text] : s.texts) {
            if (id < first || id > last) {
                problems.push_back(s.fileName + ": id " + std::to_string(id) + " is outside " +
                                   std::to_string(first) + ".." + std::to_string(last));
                continue;
            }
            // Counts UTF-8 bytes plus the terminator: with a 1024-byte buffer, 1023 bytes fit and
            // 1024 are reported.
            if (text.size() + 1 > bufferBytes)
                problems.push_back(s.fileName + ": id " + std::to_string(id) + " has " +
                                   std::to_string(text.size()) + " bytes, over the " +
                                   std::to_string(bufferBytes) + "-byte buffer");
            if (&s == ref)
                continue;
            const auto refIt = ref->texts.find(id);
            // An id missing from the reference is already reported when the loop reaches the
            // reference itself.
            if (refIt == ref->texts.end())
                continue;
            if (printfConversions(text) != printfConversions(refIt->second))
                problems.push_back(s.fileName + ": id " + std::to_string(id) +
                                   " has printf conversions that differ from the reference");
        }
    }
    return problems;
}

std::map<unsigned, std::vector<uint8_t>> buildStringBlocks(const StringSource& source) {
    std::map<unsigned, std::vector<uint8_t>> blocks;
    for (const auto& [id, text] : source.texts) {
        // Example: id 101 goes to block 101 / 16 + 1 = 7, which covers ids 96 to 111, as entry 5.
        const unsigned block = id / 16 + 1;
        // The first id found in a block encodes all sixteen entries, so later ids of that block
        // have nothing to add. Blocks without any id are not produced.
        if (blocks.count(block))
            continue;
        std::vector<uint8_t> bytes;
        for (unsigned entry = 0; entry < 16; ++entry) {
            const auto it = source.texts.find((block - 1) * 16 + entry);
            // An absent id still takes a slot, as a zero length, because entries are located by
            // position. It encodes the same as an empty text.
            const std::u16string units =
                it == source.texts.end() ? std::u16string() : utf8ToUtf16(it->second);
            if (units.size() > 0xFFFF)
                throw std::runtime_error("string longer than 65535 units");
            // The length counts UTF-16 units, not bytes, and no terminator follows. Values are
            // written low byte first: "Hi" becomes 02 00 48 00 69 00.
            const auto n = static_cast<uint16_t>(units.size());
            bytes.push_back(static_cast<uint8_t>(n & 0xFF));
            bytes.push_back(static_cast<uint8_t>(n >> 8));
            for (char16_t u : units) {
                bytes.push_back(static_cast<uint8_t>(u & 0xFF));
                bytes.push_back(static_cast<uint8_t>(u >> 8));
            }
        }
        blocks.emplace(block, std::move(bytes));
    }
    return blocks;
}

} // namespace qmsim
