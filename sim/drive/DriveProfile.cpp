/*
 * Turns a drive model into editable text and back, and decides whether its values can be used.
 * Reading goes line by line through small parsers that report failure instead of clamping, fills a
 * local profile and checks it as a whole at the end, so the caller's profile changes on success
 * alone. Writing shortens sizes to a suffix that the reader turns back into the same number. The
 * key names in the writer, in the reader's chain and in the key list have to agree, and nothing
 * here ties them together.
 */
#include "sim/drive/DriveProfile.h"

#include <cctype>
#include <cstdio>
#include <random>
#include <sstream>

namespace qmsim {

namespace {

// The casts to unsigned char are needed because std::isspace is undefined for negative values,
// which a plain char can hold. A text of blanks alone ends with b == e and gives an empty string.
// A carriage return counts as space, so files with CRLF line ends read the same.
std::string trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return s.substr(b, e - b);
}

bool printableAscii(const std::string& s) {
    for (char c : s) {
        // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
        // 0x20, as positive ones above 0x7E.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// Takes decimal digits, or hexadecimal ones after 0x, up to and including max. Signs, blanks and
// trailing characters are refused, and value is written on success alone.
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    int base = 10;
    size_t i = 0;
    // A bare "0x" is too short for the prefix, stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        // Tested before multiplying, so v cannot wrap even when max is UINT64_MAX. With max 65535
        // in decimal, v = 6553 still takes a 5 (65530 / 10 = 6553) but not a 6 (65529 / 10 =
        // 6552).
        if (v > (max - digit) / base) {
            return false;
        }
        v = v * base + digit;
    }
    value = v;
    return true;
}

// The words are matched exactly, in lower case; with anything else value stays as it was.
bool parseBool(const std::string& text, bool& value) {
    if (text == "yes" || text == "1" || text == "true" || text == "on") {
        value = true;
        return true;
    }
    if (text == "no" || text == "0" || text == "false" || text == "off") {
        value = false;
        return true;
    }
    return false;
}

// Picks the largest unit that divides the count exactly, so that parseSize gets the same number
// back: 1536 MiB gives 1536M and 1000 bytes stay 1000. Zero is a multiple of every unit and would
// come out as 0T, hence the tests against it.
std::string sizeText(uint64_t bytes) {
    if (bytes != 0 && bytes % (1ull << 40) == 0) {
        return std::to_string(bytes >> 40) + "T";
    }
    if (bytes != 0 && bytes % (1ull << 30) == 0) {
        return std::to_string(bytes >> 30) + "G";
    }
    if (bytes != 0 && bytes % (1ull << 20) == 0) {
        return std::to_string(bytes >> 20) + "M";
    }
    if (bytes != 0 && bytes % (1ull << 10) == 0) {
        return std::to_string(bytes >> 10) + "K";
    }
    return std::to_string(bytes);
}

} // namespace

bool parseSize(const std::string& text, uint64_t& bytes) {
    std::string t = trim(text);
    if (t.empty()) {
        return false;
    }
    unsigned shift = 0;
    char last = static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
    if (last == 'K' || last == 'M' || last == 'G' || last == 'T') {
        shift = last == 'K' ? 10 : last == 'M' ? 20 : last == 'G' ? 30 : 40;
        // A suffix without a number leaves an empty text here, which parseUnsigned refuses.
        t.pop_back();
    }
    // The bound depends on the suffix, so that a plain byte count reads back whatever its size.
    uint64_t v = 0;
    if (!parseUnsigned(t, UINT64_MAX >> shift, v)) {
        return false;
    }
    // No bits are shifted out: for K the bound was UINT64_MAX >> 10, and that shifted back by 10
    // still fits.
    bytes = v << shift;
    return true;
}

std::string freshSerial() {
    std::random_device rd;
    std::string serial;
    static const char digits[] = "0123456789ABCDEF";
    while (serial.size() < 16) {
        unsigned r = rd();
        // Eight four-bit digits are taken from each draw, lowest bits first, so two draws fill the
        // 16 places.
        for (int i = 0; i < 8 && serial.size() < 16; ++i, r >>= 4) {
            serial += digits[r & 0xF];
        }
    }
    return serial;
}

DriveProfile defaultDriveProfile() {
    DriveProfile p;
    p.serial = freshSerial();
    return p;
}

// Gives the first problem found, in the order of the tests below.
std::string DriveProfile::validate() const {
    // The length is tested first, so that the two characters looked at next exist. What follows
    // the point only has to be printable.
    if (firmware.size() < 3 || firmware.size() > 5 ||
        !std::isdigit(static_cast<unsigned char>(firmware[0])) || firmware[1] != '.' ||
        !printableAscii(firmware)) {
        return "firmware must be a version text such as 4.52 or 4.70E";
    }
    // The sector count has to fit 32 bits because totalSectors() casts it down to that.
    if (capacityBytes % 512 != 0 || capacityBytes < (1ull << 20) || capacityBytes / 512 > UINT32_MAX) {
        return "capacity must be a multiple of 512 bytes from 1M to 4294967295 sectors (2T less 512 bytes)";
    }
    // Relies on the capacity test above: totalSectors() is exact only after it has passed.
    if (allocationUnit == 0 || allocationUnit > totalSectors()) {
        return "allocation_unit must be between 1 and the capacity in sectors";
    }
    if (vendor.empty() || vendor.size() > 9 || !printableAscii(vendor)) {
        return "vendor must be 1 to 9 printable characters";
    }
    if (product.empty() || product.size() > 16 || !printableAscii(product)) {
        return "product must be 1 to 16 printable characters";
    }
    if (serial.size() != 16 || !printableAscii(serial) || serial.find(' ') != std::string::npos) {
        return "serial must be 16 printable characters without blanks";
    }
    if (cdAreaBytes % 512 != 0 || cdAreaBytes / 512 > UINT32_MAX) {
        return "cd_area must be a multiple of 512 bytes";
    }
    if (cryptoType > 255) {
        return "crypto_type must be 0 to 255";
    }
    if (passwordAttempts == 0 || passwordAttempts > 255) {
        return "password_attempts must be 1 to 255";
    }
    return {};
}

std::string DriveProfile::toText() const {
    std::ostringstream out;
    // Room for 0x, four digits and the terminating zero, seven bytes in all; a 16-bit value has no
    // more digits than that.
    char pid[8];
    std::snprintf(pid, sizeof pid, "0x%04X", hidProductId);
    out << "# Simulated drive. One \"key = value\" per line; sizes take K, M, G or T.\n"
        << "firmware = " << firmware << "\n"
        << "capacity = " << sizeText(capacityBytes) << "\n"
        << "allocation_unit = " << allocationUnit << "\n"
        << "vendor = " << vendor << "\n"
        << "product = " << product << "\n"
        << "serial = " << serial << "\n"
        << "hid = " << (hid ? "yes" : "no") << "\n"
        << "hid_product_id = " << pid << "\n"
        << "cd_area = " << sizeText(cdAreaBytes) << "\n"
        << "crypto_type = " << cryptoType << "\n"
        << "mode_flags = " << modeFlags << "\n"
        << "layout_info = " << layoutInfo << "\n"
        << "password_attempts = " << passwordAttempts << "\n";
    // Without this line fromText keeps the default, which is false.
    if (foreign)
        out << "foreign = yes\n";
    out << "reattach_ms = " << (reattachNever ? std::string("never") : std::to_string(reattachMs)) << "\n"
        << "reattach_letters = " << (reattachNewLetters ? "new" : "same") << "\n";
    return out.str();
}

const std::vector<std::string>& DriveProfile::keys() {
    // Built once, at the first call, and shared by later ones. A key added to the chain in
    // fromText has to be added here as well.
    static const std::vector<std::string> k = {
        "firmware",        "capacity",    "allocation_unit",   "vendor",  "product",
        "serial",          "hid",         "hid_product_id",    "cd_area", "crypto_type",
        "mode_flags",      "layout_info", "password_attempts", "foreign", "reattach_ms",
        "reattach_letters"};
    return k;
}

bool DriveProfile::fromText(const std::string& text, DriveProfile& out, std::string& error) {
    // A key left out of the file keeps the struct's default. The serial starts out empty, so a
    // file without one fails in validate.
    DriveProfile p;
    p.serial.clear();
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') {
            continue;
        }
        // The first equals sign splits the line, so a value may contain more of them. A key given
        // twice takes its last value.
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            error = "line " + std::to_string(lineNo) + ": expected key = value";
            return false;
        }
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        uint64_t n = 0;
        bool ok = true;
        if (key == "firmware") {
            p.firmware = value;
        } else if (key == "capacity") {
            ok = parseSize(value, p.capacityBytes);
        } else if (key == "allocation_unit") {
            ok = parseUnsigned(value, UINT32_MAX, n);
            p.allocationUnit = static_cast<uint32_t>(n);
        } else if (key == "vendor") {
            p.vendor = value;
        } else if (key == "product") {
            p.product = value;
        } else if (key == "serial") {
            p.serial = value;
        } else if (key == "hid") {
            ok = parseBool(value, p.hid);
        } else if (key == "hid_product_id") {
            ok = parseUnsigned(value, 0xFFFF, n);
            p.hidProductId = static_cast<uint16_t>(n);
        } else if (key == "foreign") {
            ok = parseBool(value, p.foreign);
        } else if (key == "reattach_ms") {
            // One key serves two fields: with "never" the number of milliseconds is left as it
            // was.
            p.reattachNever = value == "never";
            if (!p.reattachNever) {
                // At most one day, 86400000 ms, which fits the 32-bit field.
                ok = parseUnsigned(value, 24u * 3600 * 1000, n);
                p.reattachMs = static_cast<uint32_t>(n);
            }
        } else if (key == "reattach_letters") {
            ok = value == "same" || value == "new";
            p.reattachNewLetters = value == "new";
        } else if (key == "cd_area") {
            ok = parseSize(value, p.cdAreaBytes);
        } else if (key == "crypto_type") {
            // Read over the full 32-bit range; the narrower limit of 255 is left to validate,
            // whose message names it.
            ok = parseUnsigned(value, UINT32_MAX, n);
            p.cryptoType = static_cast<uint32_t>(n);
        } else if (key == "mode_flags") {
            ok = parseUnsigned(value, UINT32_MAX, n);
            p.modeFlags = static_cast<uint32_t>(n);
        } else if (key == "layout_info") {
            ok = parseUnsigned(value, UINT32_MAX, n);
            p.layoutInfo = static_cast<uint32_t>(n);
        } else if (key == "password_attempts") {
            ok = parseUnsigned(value, UINT32_MAX, n);
            p.passwordAttempts = static_cast<uint32_t>(n);
        } else {
            error = "line " + std::to_string(lineNo) + ": unknown key \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "line " + std::to_string(lineNo) + ": bad value for " + key + ": '" + value + "'";
            return false;
        }
    }
    // Checked after the last line because some rules join two keys, such as allocation_unit and
    // capacity, which may come in either order.
    std::string problem = p.validate();
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    out = p;
    return true;
}

} // namespace qmsim
