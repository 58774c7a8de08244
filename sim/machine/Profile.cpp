/*
 * Turns a machine profile into INI-like text and back, and derives folders and capabilities from
 * its version numbers. load reads a file and hands it to fromText, which trims each line, joins
 * section and key as "section.key" and converts the value with the small parsers above it; save
 * writes the output of toText through a temporary file. The parsers report a bad value by their
 * result, and fromText turns the first one into a message with its line number. An entry added to
 * toText needs a matching branch in fromText, since unknown keys are passed over silently.
 */
#include "sim/machine/Profile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qmsim {

namespace {

// '\r' counts as blank, so files with Windows line ends, which load reads in binary mode, parse
// the same; inner blanks stay.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Service-pack texts of Windows 9x carry meaningful spaces, so texts are written quoted.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Text without both quotes is returned as it stands. A backslash is dropped and the next character
// kept, so "a\"b" gives a"b; the i + 2 bound keeps a backslash right before the closing quote as
// itself instead of taking the quote.
std::string unquote(const std::string& s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return s;
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '\\' && i + 2 < s.size())
            ++i;
        out += s[i];
    }
    return out;
}

// The digit test comes first because strtoull would also take blanks and a sign, and turns "-1"
// into a huge value. errno is cleared beforehand as strtoull sets it on overflow but does not
// reset it. *out is untouched on failure.
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v > max)
        return false;
    *out = v;
    return true;
}

// "W" or "WxH", each part 1..max; a single value sets both when `single` allows it.
bool parsePair(const std::string& text, uint64_t max, uint32_t* first, uint32_t* second, bool single) {
    // "96" gives 96 and 96 when single is set, "800x600" gives both parts. A second 'x' stays in
    // the second part and fails the digit test; the outputs are written only after both parts
    // pass.
    size_t x = text.find('x');
    uint64_t a = 0, b = 0;
    if (x == std::string::npos) {
        if (!single || !parseUnsigned(text, max, &a) || a == 0)
            return false;
        b = a;
    } else if (!parseUnsigned(text.substr(0, x), max, &a) || !parseUnsigned(text.substr(x + 1), max, &b) ||
               a == 0 || b == 0) {
        return false;
    }
    *first = static_cast<uint32_t>(a);
    *second = static_cast<uint32_t>(b);
    return true;
}

bool parseBool(const std::string& text, bool* out) {
    if (text == "yes" || text == "true" || text == "1" || text == "on") {
        *out = true;
        return true;
    }
    if (text == "no" || text == "false" || text == "0" || text == "off") {
        *out = false;
        return true;
    }
    return false;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    // "en, ,de" gives "en" and "de": items are trimmed and blank ones dropped, while order and
    // duplicates stay.
    while (std::getline(ss, item, ','))
        if (!trim(item).empty())
            out.push_back(trim(item));
    return out;
}

} // namespace

// "1/1000" gives 0.001 and "2" gives 2; a blank before the '/' is refused, since strtod stops
// there.
std::optional<double> parseTimeScale(const std::string& text) {
    std::string t = trim(text);
    char* end = nullptr;
    double num = std::strtod(t.c_str(), &end);
    if (end == t.c_str())
        return std::nullopt;
    double den = 1.0;
    if (*end == '/') {
        const char* d = end + 1;
        den = std::strtod(d, &end);
        if (end == d)
            return std::nullopt;
    }
    // The comparisons are negated so that NaN, for which each one is false, is refused too.
    if (*end != '\0' || !(num > 0) || !(den > 0))
        return std::nullopt;
    double scale = num / den;
    if (!(scale > 1e-7) || !(scale < 1e6))
        return std::nullopt;
    return scale;
}

double Profile::timeScale() const { return parseTimeScale(timeScaleText).value_or(1.0); }

namespace {
// The profile folder of the NT family; empty on 9x.
std::string userFolder(const Profile& p) {
    if (p.isWindows9x())
        return {};
    // Version 4 keeps profiles under WINNT, version 5 under Documents and Settings, and 6 and
    // later under Users.
    if (p.major < 5)
        return "C:\\WINNT\\Profiles\\" + p.user;
    return (p.major >= 6 ? "C:\\Users\\" : "C:\\Documents and Settings\\") + p.user;
}
} // namespace

std::string Profile::desktopFolder() const {
    return isWindows9x() ? "C:\\WINDOWS\\Desktop" : userFolder(*this) + "\\Desktop";
}

std::string Profile::appDataFolder() const {
    if (isWindows9x())
        return "C:\\WINDOWS\\Application Data";
    return userFolder(*this) + (major >= 6 ? "\\AppData\\Roaming" : "\\Application Data");
}

std::string Profile::tempFolder() const {
    if (isWindows9x())
        return "C:\\WINDOWS\\TEMP";
    return userFolder(*this) + (major >= 6 ? "\\AppData\\Local\\Temp" : "\\Local Settings\\Temp");
}

// Matches GetVersionEx, which takes the larger OSVERSIONINFOEX on Windows 2000 and later and on NT
// 4.0 from Service Pack 6; platform 2 is the NT family, so 9x gives false.
bool Profile::supportsVersionInfoEx() const {
    return platformId == 2 && (major >= 5 || (major == 4 && servicePackMajor >= 6));
}

std::string Profile::toText() const {
    std::ostringstream o;
    o << "# Machine profile. Edit the values; texts are quoted.\n"
      << "[windows]\n"
      << "name = " << osName << "\n"
      << "platform_id = " << platformId << "\n"
      << "major = " << major << "\n"
      << "minor = " << minor << "\n"
      << "build = " << build << "\n"
      << "service_pack = " << quote(servicePack) << "\n"
      << "service_pack_major = " << servicePackMajor << "\n"
      << "service_pack_minor = " << servicePackMinor << "\n"
      << "product_type = " << unsigned(productType) << "\n"
      << "\n[user]\n"
      << "name = " << quote(user) << "\n"
      << "computer_name = " << quote(computerName) << "\n"
      << "workgroup = " << quote(workgroup) << "\n"
      << "domain = " << quote(domain) << "\n"
      << "administrator = " << (administrator ? "yes" : "no") << "\n"
      << "access_helper = " << (accessHelper ? "yes" : "no") << "\n"
      << "\n[display]\n"
      << "dpi = " << dpi;
    // The second number is written only when it differs, since a single one sets both when read:
    // 96 and 96 give "96", 96 and 120 give "96x120".
    if (dpiY != dpi)
        o << "x" << dpiY;
    o << "\n"
      << "screen = " << screenWidth << "x" << screenHeight << "\n"
      << "\n[languages]\n"
      << "installed = ";
    for (size_t i = 0; i < installedLanguages.size(); ++i)
        o << (i ? ", " : "") << installedLanguages[i];
    o << "\n"
      << "default = " << defaultLanguage << "\n"
      << "\n[network]\n";
    for (const auto& a : adapters)
        o << "adapter = " << quote(a.description) << ", " << a.mac << "\n";
    o << "\n[clock]\n"
      << "# Real time per machine time, e.g. 1/1000 makes a 15 s wait take 15 ms.\n"
      << "time_scale = " << timeScaleText << "\n"
      << "\n[devices]\n"
      << "# A drive never seen before arrives, leaves and arrives again while it is installed.\n"
      << "install_churn = " << (installChurn ? "yes" : "no") << "\n"
      << "\n[pnp]\n"
      << "hotplug_caption = " << quote(hotplugCaption) << "\n";
    return o.str();
}

std::optional<Profile> Profile::fromText(const std::string& text, std::string* error) {
    Profile p;
    // A default profile may bring adapters of its own; the text's list must replace them, not add
    // to them. Other fields keep their defaults when the text does not name them.
    p.adapters.clear();
    std::istringstream in(text);
    std::string line, section;
    int lineNo = 0;
    auto fail = [&](const std::string& what) -> std::optional<Profile> {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + what;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = trim(line);
        // Only whole lines can be comments; a '#' after a value belongs to the value.
        if (t.empty() || t[0] == '#' || t[0] == ';')
            continue;
        if (t.front() == '[') {
            if (t.back() != ']')
                return fail("bad section header");
            section = t.substr(1, t.size() - 2);
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            return fail("expected key = value");
        std::string key = section + "." + trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        uint64_t n = 0;
        auto num = [&](uint64_t max, auto* field) {
            if (!parseUnsigned(value, max, &n))
                return false;
            *field = static_cast<std::remove_pointer_t<decltype(field)>>(n);
            return true;
        };
        // ok stays true for a key that matches no branch, so unknown keys are accepted. A repeated
        // key overwrites the earlier value, except network.adapter, which adds one each time.
        bool ok = true;
        if (key == "windows.name")
            p.osName = value;
        else if (key == "windows.platform_id")
            ok = num(2, &p.platformId);
        else if (key == "windows.major")
            ok = num(255, &p.major);
        else if (key == "windows.minor")
            ok = num(255, &p.minor);
        else if (key == "windows.build")
            ok = num(0xFFFF, &p.build);
        else if (key == "windows.service_pack") {
            p.servicePack = unquote(value);
            // The limit matches the 128-character szCSDVersion of the Windows version structure,
            // which includes the terminating zero.
            ok = p.servicePack.size() < 128;
        } else if (key == "windows.service_pack_major")
            ok = num(0xFFFF, &p.servicePackMajor);
        else if (key == "windows.service_pack_minor")
            ok = num(0xFFFF, &p.servicePackMinor);
        else if (key == "windows.product_type")
            ok = num(3, &p.productType);
        else if (key == "user.name")
            p.user = unquote(value);
        else if (key == "user.computer_name")
            p.computerName = unquote(value);
        else if (key == "user.workgroup")
            p.workgroup = unquote(value);
        else if (key == "user.domain")
            p.domain = unquote(value);
        else if (key == "user.administrator")
            ok = parseBool(value, &p.administrator);
        else if (key == "user.access_helper")
            ok = parseBool(value, &p.accessHelper);
        else if (key == "display.dpi")
            ok = parsePair(value, 1000, &p.dpi, &p.dpiY, true);
        else if (key == "display.screen")
            ok = parsePair(value, 16384, &p.screenWidth, &p.screenHeight, false);
        else if (key == "languages.installed")
            p.installedLanguages = splitList(value);
        else if (key == "languages.default")
            p.defaultLanguage = value;
        else if (key == "network.adapter") {
            // The last comma splits, so a description may contain commas but the address may not.
            size_t comma = value.rfind(',');
            if (comma == std::string::npos)
                ok = false;
            else
                p.adapters.push_back({unquote(trim(value.substr(0, comma))), trim(value.substr(comma + 1))});
        } else if (key == "devices.install_churn") {
            ok = parseBool(value, &p.installChurn);
        } else if (key == "pnp.hotplug_caption") {
            p.hotplugCaption = unquote(value);
            ok = p.hotplugCaption.size() < 256;
        } else if (key == "clock.time_scale") {
            p.timeScaleText = value;
            ok = parseTimeScale(value).has_value();
        }
        if (!ok)
            return fail("bad value for " + key + ": " + value);
    }
    return p;
}

std::optional<Profile> Profile::load(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read " + file.string();
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string err;
    auto p = fromText(ss.str(), &err);
    if (!p && error)
        *error = file.string() + ": " + err;
    return p;
}

bool Profile::save(const std::filesystem::path& file, std::string* error) const {
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        // The inner block closes the stream before the rename, which Windows refuses for a file
        // opened this way; flush is tested because write errors may show only then.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << toText();
        if (!out.flush()) {
            if (error)
                *error = "cannot write " + tmp.string();
            return false;
        }
    }
    // Access is narrowed before the rename, so on POSIX systems the new file does not appear under
    // its final name with wider rights. The rename replaces the old file in one step, and a
    // failure before it leaves that file as it was.
    std::error_code ec;
    const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::filesystem::permissions(tmp, ownerOnly, ec);
    if (!ec)
        std::filesystem::rename(tmp, file, ec);
    if (ec) {
        if (error)
            *error = "cannot replace " + file.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace qmsim
