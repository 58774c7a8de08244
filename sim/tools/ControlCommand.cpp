// qmsim control --window W --control ID: a control's state as its own process tells it (class,
// id, text, styles, enabled, visible, check, selection, range and position, combo box items,
// rectangle). A password edit's text never leaves its process.
#include "qmplatform/controlstate.h"
#include "qmplatform/service.h"
#include "sim/machine/MachineFolder.h"
#include "sim/machine/WindowDirectory.h"
#include "sim/tools/Command.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <strings.h>
#include <vector>

namespace qmsim {
namespace {

// What the owner writes is small; a larger file is not one of its answers.
constexpr std::streamoff kMaxStateFile = 4 << 20;
// Real time the owner gets to answer.
constexpr double kAnswerRealMs = 10000;

// Printed to stdout with exit code 0 when help is asked for. A wrong call gets a one-line message
// through fail instead, with kExitUsage.
const char* const kUsage =
    "usage: qmsim control --window CAPTION|HWND --control ID\n"
    "  prints the state of the control with that id in the top-level window (or in one of its\n"
    "  child dialogs), as its program tells it: class, id, text (a password edit's only as\n"
    "  \"(password)\"), styles by name, enabled, visible, check state, selection, range and\n"
    "  position of a trackbar or progress bar, a combo box's items and current selection, and\n"
    "  its rectangle in its parent's client area\n";

// Fetches the service's window list in one call. `code` is written just on failure, after the
// message has gone to stderr, so the caller can return it as it is when the result is empty.
std::optional<std::vector<WindowEntry>> listAll(int* code) {
    proto::Writer body;
    body.u64(0).u8(1);
    std::string response, message;
    uint32_t status = serviceCall(proto::Family::Windows, proto::kWinList, body, &response, &message);
    // A failed call carries its own message. An answer that arrives but can't be decoded gets a
    // fixed text further down, because the service reported no error for it.
    if (status != ERROR_SUCCESS) {
        *code = fail(kExitFailed, "control: " + message);
        return std::nullopt;
    }
    std::optional<std::vector<WindowEntry>> out = readWindowList(response);
    if (!out)
        *code = fail(kExitFailed, "control: unreadable answer from the service");
    return out;
}

// Climbs from `e` through its parents until it meets `top`. The answer is false when the chain
// ends first, and `shown` means something only when it is true. One hidden window anywhere on the
// way, `top` included, clears `shown`, since a control on a hidden page can still have its own
// visible bit set.
bool shownUnder(const std::vector<WindowEntry>& all, const WindowEntry& e, uint64_t top, bool* shown) {
    *shown = true;
    for (const WindowEntry* p = &e; p; p = windowByHandle(all, p->parent)) {
        *shown = *shown && p->visible();
        // Tested after the visibility step, so that the top window's own state counts too.
        if (p->hwnd == top)
            return true;
    }
    return false;
}

// The control of that id below the window: a shown one before a hidden one (a hidden page
// may hold the same id), a nearer one before one deeper down.
const WindowEntry* findControl(const std::vector<WindowEntry>& all, const WindowEntry& top, uint64_t id) {
    // This points into `all`, so the result is valid just as long as the caller keeps that vector
    // alive and unchanged.
    const WindowEntry* best = nullptr;
    int bestRank = 0;
    for (const auto& e : all) {
        bool shown = false;
        // Entries without a parent and the window itself are ruled out before the climb, so an id
        // that happens to match on the top window is not taken for a control.
        if (!e.parent || e.id != id || e.hwnd == top.hwnd || !shownUnder(all, e, top.hwnd, &shown))
            continue;
        // A shown direct child ranks 2+1+1 = 4, a shown deeper one 3, a hidden direct child 2 and
        // a hidden deeper one 1. Being shown thus outweighs being near. The final 1 keeps each
        // match above the starting rank of 0, or a hidden deep control would not be found at all.
        const int rank = (shown ? 2 : 0) + (e.parent == top.hwnd ? 1 : 0) + 1;
        // The strict comparison keeps the earliest entry of the list when two controls rank the
        // same.
        if (rank > bestRank)
            best = &e, bestRank = rank;
    }
    return best;
}

// Keeps a value on one output line and its end recognisable: a text of a, newline, quote comes out
// as "a\n\"".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // The bytes are read as unsigned so that those from 0x80 up don't turn negative and fall into
    // the control character branch. They pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Window class names are matched without regard to case, so "BUTTON" and "Button" lead to the same
// branch.
bool isClass(const std::string& cls, const char* name) {
    return strcasecmp(cls.c_str(), name) == 0;
}

// One name for a style: it applies when the bits under `mask` equal `value`. For a plain flag the
// two are the same. For a field that holds a number, several rows share one mask and differ in the
// value, which may be 0.
struct StyleName {
    uint32_t mask;
    uint32_t value;
    const char* name;
};

// The style bits by name: the window styles every child has, then the class's own; bits no
// name covers in hexadecimal.
std::string styleNames(const std::string& cls, uint32_t style) {
    static const StyleName common[] = {
        {WS_POPUP, WS_POPUP, "WS_POPUP"},
        {WS_CHILD, WS_CHILD, "WS_CHILD"},
        {WS_VISIBLE, WS_VISIBLE, "WS_VISIBLE"},
        {WS_DISABLED, WS_DISABLED, "WS_DISABLED"},
        {WS_CLIPSIBLINGS, WS_CLIPSIBLINGS, "WS_CLIPSIBLINGS"},
        {WS_CLIPCHILDREN, WS_CLIPCHILDREN, "WS_CLIPCHILDREN"},
        {WS_BORDER, WS_BORDER, "WS_BORDER"},
        {WS_DLGFRAME, WS_DLGFRAME, "WS_DLGFRAME"},
        {WS_VSCROLL, WS_VSCROLL, "WS_VSCROLL"},
        {WS_HSCROLL, WS_HSCROLL, "WS_HSCROLL"},
        {WS_GROUP, WS_GROUP, "WS_GROUP"},
        {WS_TABSTOP, WS_TABSTOP, "WS_TABSTOP"},
    };
    // The button type is a number in the low bits, not a set of flags. BS_CHECKBOX is 2 and
    // BS_AUTOCHECKBOX is 3, so a test for single bits would report a checkbox for both.
    static const StyleName button[] = {
        {BS_TYPEMASK, BS_PUSHBUTTON, "BS_PUSHBUTTON"}, {BS_TYPEMASK, BS_DEFPUSHBUTTON, "BS_DEFPUSHBUTTON"},
        {BS_TYPEMASK, BS_CHECKBOX, "BS_CHECKBOX"},     {BS_TYPEMASK, BS_AUTOCHECKBOX, "BS_AUTOCHECKBOX"},
        {BS_TYPEMASK, BS_GROUPBOX, "BS_GROUPBOX"},     {BS_TYPEMASK, BS_OWNERDRAW, "BS_OWNERDRAW"},
        {BS_LEFTTEXT, BS_LEFTTEXT, "BS_LEFTTEXT"},     {BS_FLAT, BS_FLAT, "BS_FLAT"},
    };
    static const StyleName stat[] = {
        {SS_TYPEMASK, SS_LEFT, "SS_LEFT"},
        {SS_TYPEMASK, SS_CENTER, "SS_CENTER"},
        {SS_TYPEMASK, SS_RIGHT, "SS_RIGHT"},
        {SS_TYPEMASK, SS_ICON, "SS_ICON"},
        {SS_TYPEMASK, SS_BLACKRECT, "SS_BLACKRECT"},
        {SS_TYPEMASK, SS_SIMPLE, "SS_SIMPLE"},
        {SS_TYPEMASK, SS_LEFTNOWORDWRAP, "SS_LEFTNOWORDWRAP"},
        {SS_TYPEMASK, SS_OWNERDRAW, "SS_OWNERDRAW"},
        {SS_TYPEMASK, SS_BITMAP, "SS_BITMAP"},
        {SS_NOPREFIX, SS_NOPREFIX, "SS_NOPREFIX"},
        {SS_NOTIFY, SS_NOTIFY, "SS_NOTIFY"},
        {SS_CENTERIMAGE, SS_CENTERIMAGE, "SS_CENTERIMAGE"},
    };
    // The alignment has no mask constant of its own, so the two alignment bits are joined into
    // one. ES_LEFT is 0 and can be recognised only by both being clear.
    static const StyleName edit[] = {
        {ES_CENTER | ES_RIGHT, ES_LEFT, "ES_LEFT"},
        {ES_CENTER | ES_RIGHT, ES_CENTER, "ES_CENTER"},
        {ES_CENTER | ES_RIGHT, ES_RIGHT, "ES_RIGHT"},
        {ES_MULTILINE, ES_MULTILINE, "ES_MULTILINE"},
        {ES_UPPERCASE, ES_UPPERCASE, "ES_UPPERCASE"},
        {ES_LOWERCASE, ES_LOWERCASE, "ES_LOWERCASE"},
        {ES_PASSWORD, ES_PASSWORD, "ES_PASSWORD"},
        {ES_AUTOVSCROLL, ES_AUTOVSCROLL, "ES_AUTOVSCROLL"},
        {ES_AUTOHSCROLL, ES_AUTOHSCROLL, "ES_AUTOHSCROLL"},
        {ES_NOHIDESEL, ES_NOHIDESEL, "ES_NOHIDESEL"},
        {ES_READONLY, ES_READONLY, "ES_READONLY"},
        {ES_WANTRETURN, ES_WANTRETURN, "ES_WANTRETURN"},
        {ES_NUMBER, ES_NUMBER, "ES_NUMBER"},
    };
    // The three kinds are the numbers 1, 2 and 3 in the two lowest bits. CBS_DROPDOWNLIST has both
    // bits set and would match all three names if they were tested as flags.
    static const StyleName combo[] = {
        {0x3, CBS_SIMPLE, "CBS_SIMPLE"},
        {0x3, CBS_DROPDOWN, "CBS_DROPDOWN"},
        {0x3, CBS_DROPDOWNLIST, "CBS_DROPDOWNLIST"},
        {CBS_AUTOHSCROLL, CBS_AUTOHSCROLL, "CBS_AUTOHSCROLL"},
        {CBS_SORT, CBS_SORT, "CBS_SORT"},
        {CBS_HASSTRINGS, CBS_HASSTRINGS, "CBS_HASSTRINGS"},
    };
    // TBS_HORZ is 0, so its row tests for TBS_VERT being absent.
    static const StyleName trackbar[] = {
        {TBS_VERT, TBS_HORZ, "TBS_HORZ"}, {TBS_VERT, TBS_VERT, "TBS_VERT"},
        {0x1, 0x1, "TBS_AUTOTICKS"},      {0x4, 0x4, "TBS_LEFT"},
        {TBS_BOTH, TBS_BOTH, "TBS_BOTH"}, {TBS_NOTICKS, TBS_NOTICKS, "TBS_NOTICKS"},
    };
    static const StyleName progress[] = {
        {0x1, 0x1, "PBS_SMOOTH"},
        {0x4, 0x4, "PBS_VERTICAL"},
    };
    std::string out;
    uint32_t covered = 0;
    // Appends the matching names in table order, separated by blanks. A mask counts as covered
    // whether or not its value matched, because the remainder is worked out on whole fields. For a
    // Button, 0x50010003 gives "WS_CHILD WS_VISIBLE WS_TABSTOP BS_AUTOCHECKBOX".
    auto apply = [&](const StyleName* names, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            covered |= names[i].mask;
            if ((style & names[i].mask) == names[i].value)
                out += std::string(out.empty() ? "" : " ") + names[i].name;
        }
    };
    apply(common, std::size(common));
    // The low half belongs to the window class, so the hexadecimal remainder is limited to bits
    // from there.
    covered |= 0xFFFF0000u; // the window style half
    if (isClass(cls, "Button"))
        apply(button, std::size(button));
    else if (isClass(cls, "Static"))
        apply(stat, std::size(stat));
    else if (isClass(cls, "Edit"))
        apply(edit, std::size(edit));
    else if (isClass(cls, "ComboBox"))
        apply(combo, std::size(combo));
    else if (isClass(cls, TRACKBAR_CLASSA))
        apply(trackbar, std::size(trackbar));
    else if (isClass(cls, PROGRESS_CLASSA))
        apply(progress, std::size(progress));
    // For a Button with 0x4000 set, which the table doesn't list, this leaves 0x4000 to be printed
    // after the names.
    const uint32_t rest = style & ~covered;
    if (rest) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", rest);
        out += std::string(out.empty() ? "" : " ") + hex;
    }
    return out.empty() ? "0" : out;
}

// The owner's answer, decoded: single values by key, and the repeated "item" lines in the order
// they were written, which is also their index in the combo box.
struct State {
    std::map<std::string, std::string> values;
    std::vector<std::string> items;
    bool has(const std::string& key) const { return values.count(key) != 0; }
    // A missing key gives a reference to a shared empty string, so print can ask for optional
    // values without testing first. The number parsers refuse empty text, which then leaves the
    // line out or the default standing.
    const std::string& at(const std::string& key) const {
        static const std::string none;
        auto it = values.find(key);
        return it == values.end() ? none : it->second;
    }
};

// Reads the owner's answer; an error text when it is not one.
std::optional<State> readState(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "its program wrote no state";
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Checked before anything is read, so an oversized file is not loaded. A failed tellg gives -1
    // and ends here as well.
    if (size < 0 || size > kMaxStateFile) {
        *error = "its program's answer is larger than any state";
        return std::nullopt;
    }
    in.seekg(0);
    State s;
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first '=', so a value may contain more of them. A line without one,
        // even an empty line, makes the whole answer unreadable. The value is unescaped after the
        // line split, so what an escape stands for can't break up the lines.
        const size_t eq = line.find('=');
        std::string value;
        if (eq == std::string::npos || !qmplat::unescapeStateValue(line.substr(eq + 1), &value)) {
            *error = "its program's answer is unreadable";
            return std::nullopt;
        }
        const std::string key = line.substr(0, eq);
        if (key == "item")
            s.items.push_back(value);
        else
            s.values[key] = value;
    }
    // These keys are required of every class of control, and print relies on them. The
    // class-specific ones stay optional. An empty file passes the loop above without a line and is
    // reported here as lacking "class".
    for (const char* key : {"class", "id", "style", "enabled", "visible", "rect"})
        if (!s.has(key)) {
            *error = std::string("its program's answer lacks ") + key;
            return std::nullopt;
        }
    return s;
}

// Takes the whole text as one number, decimal, hexadecimal or octal by its prefix: "1001" and
// "0x3E9" are the same id, while "010" is 8. Trailing characters and overflow are refused. Empty
// text leaves `out` untouched, but other failures may still have written to it.
bool parseNumber(const std::string& text, long long* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    *out = std::strtoll(text.c_str(), &end, 0);
    return end && *end == '\0' && errno == 0;
}

// Both halves must be complete numbers: "3,7" is accepted, while "3," and "3,7,9" are refused. `a`
// may already be set when the second half fails, so the values count only if the answer is true.
bool parsePair(const std::string& text, long long* a, long long* b) {
    const size_t comma = text.find(',');
    return comma != std::string::npos && parseNumber(text.substr(0, comma), a) &&
           parseNumber(text.substr(comma + 1), b);
}

// The handles, the process id and the caption come from the service's window list, the rest from
// the owner's answer. Optional values that are missing or don't parse mostly drop their line.
void print(const WindowEntry& top, const WindowEntry& control, const State& s) {
    const std::string& cls = s.at("class");
    std::printf("window 0x%08llX %s\n", static_cast<unsigned long long>(top.hwnd),
                quoted(top.caption).c_str());
    std::printf("control 0x%08llX pid %u\n", static_cast<unsigned long long>(control.hwnd), control.process);
    std::printf("class %s\n", cls.c_str());
    std::printf("id %s\n", s.at("id").c_str());
    // Tested before the text, so the placeholder is printed even if the answer held a text as
    // well.
    if (s.has("password"))
        std::printf("text (password)\n");
    else
        std::printf("text %s\n", quoted(s.at("text")).c_str());
    long long style = 0, exStyle = 0;
    parseNumber(s.at("style"), &style);
    std::printf("style %s\n", styleNames(cls, static_cast<uint32_t>(style)).c_str());
    if (parseNumber(s.at("exstyle"), &exStyle) && exStyle)
        std::printf("exstyle 0x%llX\n", exStyle);
    std::printf("enabled %s\n", s.at("enabled") == "1" ? "yes" : "no");
    std::printf("visible %s\n", s.at("visible") == "1" ? "yes" : "no");
    long long a = 0, b = 0, n = 0;
    if (isClass(cls, "Button")) {
        const uint32_t type = static_cast<uint32_t>(style) & BS_TYPEMASK;
        // Only these two button types get a "checked" line. A missing check value leaves `n` at 0,
        // which prints as "no".
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
            parseNumber(s.at("check"), &n);
            std::printf("checked %s\n", n == BST_CHECKED         ? "yes"
                                        : n == BST_INDETERMINATE ? "indeterminate"
                                                                 : "no");
        }
        // The state is a set of bits, so the pushed one is masked out, unlike the check value
        // above, which is compared as a whole.
        if (parseNumber(s.at("state"), &n))
            std::printf("pushed %s\n", (n & BST_PUSHED) ? "yes" : "no");
    }
    if (isClass(cls, "Edit")) {
        if (parsePair(s.at("sel"), &a, &b))
            std::printf("selection %lld,%lld\n", a, b);
        if (parseNumber(s.at("limit"), &n))
            std::printf("limit %lld bytes\n", n);
    }
    if (isClass(cls, "ComboBox")) {
        parseNumber(s.at("count"), &n);
        std::printf("items %lld\n", n);
        for (size_t i = 0; i < s.items.size(); ++i)
            std::printf("  %zu %s\n", i, quoted(s.items[i]).c_str());
        // The index is checked against the items actually received before it is used. Windows
        // reports -1 when nothing is selected, and that ends up as "none".
        if (parseNumber(s.at("cursel"), &n) && n >= 0 && size_t(n) < s.items.size())
            std::printf("selection %lld %s\n", n, quoted(s.items[size_t(n)]).c_str());
        else
            std::printf("selection none\n");
    }
    if (s.has("range") && parsePair(s.at("range"), &a, &b))
        std::printf("range %lld,%lld\n", a, b);
    if (s.has("pos") && parseNumber(s.at("pos"), &n))
        std::printf("position %lld\n", n);
    long long r[4] = {0, 0, 0, 0};
    // The numbers are left, top, right and bottom, and the size is their difference: 10,20,110,45
    // prints (100x25).
    if (std::sscanf(s.at("rect").c_str(), "%lld,%lld,%lld,%lld", &r[0], &r[1], &r[2], &r[3]) == 4)
        std::printf("rect %lld,%lld,%lld,%lld (%lldx%lld)\n", r[0], r[1], r[2], r[3], r[2] - r[0],
                    r[3] - r[1]);
}

// Machine milliseconds that last about `realMs` on this machine.
UINT machineTimeout(const MachineFolder& machine, double realMs) {
    std::string error;
    const auto profile = machine.loadProfile(&error);
    const double scale = profile ? profile->timeScale() : 1.0;
    const double ms = realMs / (scale > 0 ? scale : 1.0);
    return ms >= 4e9 ? UINT(4000000000u) : ms < 1 ? 1u : UINT(ms);
}

// Arguments are checked first, then the machine, the window and the control are looked up in that
// order, so the message names the first thing that is missing. Only then is the owner asked.
int controlCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("%s", kUsage);
        return 0;
    }
    std::string window, control;
    // An option in last place has no value to take and is reported as unexpected. When an option
    // is repeated, the last one wins.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window" && i + 1 < args.size())
            window = args[++i];
        else if (args[i] == "--control" && i + 1 < args.size())
            control = args[++i];
        else
            return fail(kExitUsage,
                        "control: unexpected '" + args[i] + "'; expected --window W --control ID");
    }
    if (window.empty() || control.empty())
        return fail(kExitUsage, "control: expected --window CAPTION|HWND and --control ID");
    long long id = 0;
    if (!parseNumber(control, &id) || id < 0 || id > 0xFFFFFFFFll)
        return fail(kExitUsage, "control: bad control id '" + control + "' (a number, 0 to 0xFFFFFFFF)");
    MachineFolder machine("");
    if (!machineOrFail(&machine))
        return kExitFailed;
    int code = 0;
    auto all = listAll(&code);
    if (!all)
        return code;
    // `top` and `item` point into `all`, which therefore has to live until print is done.
    const WindowEntry* top = findTopWindow(*all, window);
    if (!top)
        return fail(kExitFailed, "control: no such window '" + window + "'");
    const WindowEntry* item = findControl(*all, *top, static_cast<uint64_t>(id));
    if (!item)
        return fail(kExitFailed, "control: no such control " + control + " in window '" + window + "'");

    std::random_device random;
    // The nonce is part of the file name and also travels in the message, which ties the file read
    // below to this one request and keeps runs at the same time apart.
    const uint64_t nonce = (uint64_t(random()) << 32) ^ uint64_t(random()) ^ 1;
    const std::filesystem::path file =
        machine.runDir() / "controls" / qmplat::controlStateFileName(item->hwnd, nonce);
    DWORD_PTR answer = 0;
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(item->hwnd));
    // SendMessageTimeoutA can fail without setting an error. Clearing it first makes 0 mean "no
    // reason given" instead of showing an error left by an earlier call.
    SetLastError(0);
    if (!SendMessageTimeoutA(hwnd, qmplat::kControlStateMessage, WPARAM(nonce), 0, SMTO_ABORTIFHUNG,
                             machineTimeout(machine, kAnswerRealMs), &answer)) {
        const DWORD error = GetLastError();
        return fail(kExitFailed, "control " + control + ": its program did not answer (" +
                                     (error ? systemMessage(error) : std::string("no reason given")) + ")");
    }
    // An answer of 1 is what reports a written file. With any other, whatever was left of it is
    // removed and not read.
    if (answer != 1) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return fail(kExitFailed, "control " + control + ": its program could not write its state");
    }
    std::string error;
    auto state = readState(file, &error);
    std::error_code ec;
    // Removed before the result is looked at, so the file goes whether or not it could be read.
    // The separate error code keeps a failed removal from throwing or hiding the reading error.
    std::filesystem::remove(file, ec);
    if (!state)
        return fail(kExitFailed, "control " + control + ": " + error);
    print(*top, *item, *state);
    return 0;
}

// Nothing refers to this object by name: constructing it at program start is what adds the
// command.
CommandGroup g_control("control",
                       "  control --window W --control ID    print a control's state as its program has it",
                       controlCommand);

} // namespace
} // namespace qmsim
