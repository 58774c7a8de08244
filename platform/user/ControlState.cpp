// Answers a tool's question about a control's state from the control's own thread (see
// qmplatform/controlstate.h).
#include "qmplatform/controlstate.h"

#include "kernel/MachineContext.h"
#include "user/ControlState.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <strings.h>
#include <vector>

namespace qmplat {

namespace {

// Items and texts longer than this are cut: the file is for reading, not for copying data out.
constexpr int kMaxText = 64 * 1024;
// Bounds the item loop alone. The count line still gives the control's own total, so a reader can
// tell a cut list from a complete one.
constexpr int kMaxItems = 4096;

// The buffer is sized from the announced length, cut to kMaxText, plus one byte for the
// terminator: 70000 characters give a buffer of 65537 and at most 65536 characters of text. The
// string is built from the number really copied, because the length is only an estimate. No text
// and a failed call both give an empty string.
std::string windowText(HWND hwnd) {
    const int length = GetWindowTextLengthA(hwnd);
    if (length <= 0)
        return {};
    std::vector<char> buffer(size_t(std::min(length, kMaxText)) + 1, '\0');
    const int n = GetWindowTextA(hwnd, buffer.data(), int(buffer.size()));
    return std::string(buffer.data(), size_t(n > 0 ? n : 0));
}

// A failed call gives an empty name. That matches none of the classes in stateText, so only the
// lines common to every window are written.
std::string className(HWND hwnd) {
    char name[256] = {};
    const int n = GetClassNameA(hwnd, name, int(sizeof name));
    return std::string(name, size_t(n > 0 ? n : 0));
}

// Window class names don't depend on case, so "EDIT" and "Edit" must choose the same branch.
bool sameClass(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Builds one key=value line per fact: first those any window has, then those of its class, asked
// for with the class's own messages. Every value passes through escapeStateValue, so a line break
// inside a text can't start a line of its own.
std::string stateText(HWND hwnd) {
    std::string out;
    auto line = [&](const char* key, const std::string& value) {
        out += key;
        out += '=';
        out += escapeStateValue(value);
        out += '\n';
    };
    auto number = [](long long v) { return std::to_string(v); };
    const std::string cls = className(hwnd);
    const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    const LONG exStyle = GetWindowLongA(hwnd, GWL_EXSTYLE);
    line("class", cls);
    line("id", number(GetDlgCtrlID(hwnd)));
    char hex[16];
    // The cast to DWORD comes before the widening. A style with the top bit set, such as
    // 0x80000000, is negative as a LONG and would be sign-extended where unsigned long has 64
    // bits, giving 16 digits that don't fit the buffer.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(style)));
    line("style", hex);
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(exStyle)));
    line("exstyle", hex);
    line("enabled", IsWindowEnabled(hwnd) ? "1" : "0");
    line("visible", IsWindowVisible(hwnd) ? "1" : "0");
    RECT r{};
    GetWindowRect(hwnd, &r);
    // A RECT is laid out as two POINTs, so both corners are mapped in one call. A window without a
    // parent keeps its screen coordinates.
    if (HWND parent = GetParent(hwnd))
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    line("rect", number(r.left) + "," + number(r.top) + "," + number(r.right) + "," + number(r.bottom));
    // The low style bits mean different things in each class, so ES_PASSWORD counts only together
    // with the class name. The test comes before windowText, which is never called for such a
    // field.
    const bool password = sameClass(cls, "Edit") && (style & ES_PASSWORD);
    if (password)
        line("password", "1"); // its text stays in this process
    else
        line("text", windowText(hwnd));
    if (sameClass(cls, "Button")) {
        line("check", number(SendMessageA(hwnd, BM_GETCHECK, 0, 0)));
        line("state", number(SendMessageA(hwnd, BM_GETSTATE, 0, 0)));
    } else if (sameClass(cls, "Edit")) {
        // The ends are fetched through pointers because the message's return value packs them into
        // 16 bits each, too few for positions above 65535.
        DWORD start = 0, end = 0;
        SendMessageA(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        line("sel", number(start) + "," + number(end));
        line("limit", number(static_cast<long long>(SendMessageA(hwnd, EM_GETLIMITTEXT, 0, 0))));
    } else if (sameClass(cls, "ComboBox")) {
        const LRESULT count = SendMessageA(hwnd, CB_GETCOUNT, 0, 0);
        line("count", number(count));
        for (LRESULT i = 0; i < count && i < kMaxItems; ++i) {
            // An item that reports an error or exceeds kMaxText still gets its line, left empty.
            // The n-th item line thus stays item n, which the index in cursel relies on.
            const LRESULT length = SendMessageA(hwnd, CB_GETLBTEXTLEN, WPARAM(i), 0);
            if (length < 0 || length > kMaxText) {
                line("item", "");
                continue;
            }
            std::vector<char> buffer(size_t(length) + 1, '\0');
            const LRESULT n =
                SendMessageA(hwnd, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buffer.data()));
            // An error code, or a count above the announced length, becomes an empty item instead
            // of a read past the buffer.
            line("item", std::string(buffer.data(), size_t(n >= 0 && n <= length ? n : 0)));
        }
        line("cursel", number(SendMessageA(hwnd, CB_GETCURSEL, 0, 0)));
    } else if (sameClass(cls, TRACKBAR_CLASSA)) {
        line("range", number(SendMessageA(hwnd, TBM_GETRANGEMIN, 0, 0)) + "," +
                          number(SendMessageA(hwnd, TBM_GETRANGEMAX, 0, 0)));
        line("pos", number(SendMessageA(hwnd, TBM_GETPOS, 0, 0)));
    } else if (sameClass(cls, PROGRESS_CLASSA)) {
        // TRUE asks for the low limit and FALSE for the high one.
        line("range", number(SendMessageA(hwnd, PBM_GETRANGE, TRUE, 0)) + "," +
                          number(SendMessageA(hwnd, PBM_GETRANGE, FALSE, 0)));
        line("pos", number(SendMessageA(hwnd, PBM_GETPOS, 0, 0)));
    }
    return out;
}

} // namespace

// The handle is written without padding and the nonce with 16 digits: handle 0x1234 and nonce 0xAB
// give "1234-00000000000000ab.state". Whoever knows both numbers can work out the name, and a new
// nonce gives a new file.
std::string controlStateFileName(uint64_t hwnd, uint64_t nonce) {
    char name[64];
    std::snprintf(name, sizeof name, "%llx-%016llx.state", static_cast<unsigned long long>(hwnd),
                  static_cast<unsigned long long>(nonce));
    return name;
}

std::string escapeStateValue(const std::string& value) {
    std::string out;
    // Read as unsigned so that bytes from 0x80 up aren't negative: they would pass the test for
    // control characters and come out escaped. As it is they are copied unchanged.
    for (unsigned char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

// Reverses escapeStateValue and returns false for malformed input, in which case *value holds what
// was decoded up to that point. The two arguments must be different strings, since *value is
// cleared before text is read.
bool unescapeStateValue(const std::string& text, std::string* value) {
    value->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            *value += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\':
            *value += '\\';
            break;
        case 'n':
            *value += '\n';
            break;
        case 'r':
            *value += '\r';
            break;
        case 't':
            *value += '\t';
            break;
        case 'x': {
            // i stands on the 'x' and both digits must exist: in "\x1F" i is 1, the size is 4, and
            // the last digit sits at 3.
            if (i + 2 >= text.size())
                return false;
            unsigned v = 0;
            // Each digit shifts the earlier one up four bits: "1F" gives 1, then 16 + 15 = 31.
            for (int k = 1; k <= 2; ++k) {
                const char h = text[i + size_t(k)];
                v <<= 4;
                if (h >= '0' && h <= '9')
                    v |= unsigned(h - '0');
                else if (h >= 'A' && h <= 'F')
                    v |= unsigned(h - 'A' + 10);
                else if (h >= 'a' && h <= 'f')
                    v |= unsigned(h - 'a' + 10);
                else
                    return false;
            }
            *value += char(v);
            // Skips the two digits; the loop's own increment then leaves the last one behind.
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// Writes the text under a temporary name and renames it when complete, so a reader that waits for
// the final name never finds half a file. Each failure returns 0, and once the temporary file may
// exist, it is removed first.
LRESULT answerControlState(HWND hwnd, WPARAM nonce) {
    if (!IsWindow(hwnd))
        return 0;
    const std::string text = stateText(hwnd);
    std::error_code ec;
    const std::filesystem::path folder = currentMachine().runDir() / "controls";
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return 0;
    const std::filesystem::path file =
        folder / controlStateFileName(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd)), nonce);
    // Kept in the same folder so that the rename stays within one file system.
    const std::filesystem::path temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Buffered output can fail as late as the flush, so the stream is tested after it.
        out.flush();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return 0;
        }
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return 0;
    }
    return 1;
}

} // namespace qmplat
