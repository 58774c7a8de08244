// qmsim screenshot, click, type, key: the screen of the running programs as they published it,
// and input posted to the window at a point, as a user's lands.
#include "qmplatform/screen.h"
#include "qmplatform/service.h"
#include "sim/machine/MachineFolder.h"
#include "sim/machine/WindowDirectory.h"
#include "sim/tools/Command.h"
#include "win32.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

namespace qmsim {
namespace {

constexpr uint32_t kSurfaceMagic = 0x46534D51u; // "QMSF"
constexpr uint32_t kMaxSide = 16384;

bool wantsHelp(const Args& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

// Every window of the machine, front to back; nullopt with a message printed when the service
// cannot tell.
std::optional<std::vector<WindowEntry>> listAll(const char* verb) {
    proto::Writer body;
    body.u64(0).u8(1);
    std::string response;
    uint32_t status = qmplat::callMachineService(proto::Family::Windows, proto::kWinList, body, &response);
    if (status == ERROR_SERVICE_NOT_ACTIVE) {
        fail(kExitFailed, std::string(verb) + ": the machine's service cannot be reached");
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        fail(kExitFailed, std::string(verb) + ": error " + std::to_string(status));
        return std::nullopt;
    }
    try {
        proto::Reader r(response);
        uint32_t n = r.u32();
        std::vector<WindowEntry> out;
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(WindowEntry::read(r));
        return out;
    } catch (const proto::ProtocolError&) {
        fail(kExitFailed, std::string(verb) + ": unreadable answer from the service");
        return std::nullopt;
    }
}

const WindowEntry* byHandle(const std::vector<WindowEntry>& all, uint64_t hwnd) {
    for (const auto& e : all)
        if (e.hwnd == hwnd)
            return &e;
    return nullptr;
}

// A top-level window named by caption or by handle ("0x..." or decimal).
const WindowEntry* findTop(const std::vector<WindowEntry>& all, const std::string& name) {
    char* end = nullptr;
    unsigned long long h = std::strtoull(name.c_str(), &end, 0);
    bool number = !name.empty() && end && *end == '\0';
    for (const auto& e : all)
        if (!e.parent && (e.caption == name || (number && e.hwnd == h)))
            return &e;
    return nullptr;
}

// Where the window's (0, 0) is on the screen: its rectangle and its parents'.
POINT screenOrigin(const std::vector<WindowEntry>& all, const WindowEntry& e) {
    POINT o{e.left, e.top};
    for (const WindowEntry* p = byHandle(all, e.parent); p; p = byHandle(all, p->parent)) {
        o.x += p->left;
        o.y += p->top;
    }
    return o;
}

bool shown(const std::vector<WindowEntry>& all, const WindowEntry& e) {
    for (const WindowEntry* p = &e; p; p = byHandle(all, p->parent))
        if (!p->visible())
            return false;
    return true;
}

// A published surface; empty when the window has none.
qmplat::ScreenImage readSurface(uint64_t hwnd) {
    qmplat::ScreenImage img;
    const char* m = std::getenv("QMSIM_MACHINE");
    if (!m)
        return img;
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.surface", static_cast<unsigned long long>(hwnd));
    std::ifstream in(MachineFolder(m).runDir() / "surfaces" / name, std::ios::binary);
    uint32_t header[3];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != kSurfaceMagic ||
        header[1] == 0 || header[2] == 0 || header[1] > kMaxSide || header[2] > kMaxSide)
        return img;
    img.width = static_cast<int>(header[1]);
    img.height = static_cast<int>(header[2]);
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    if (!in.read(reinterpret_cast<char*>(img.pixels.data()),
                 static_cast<std::streamsize>(img.pixels.size() * 4)))
        img = {};
    return img;
}

int screenshotCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("usage: qmsim screenshot [--window CAPTION|HWND] OUT.png\n"
                    "  writes the screen, or one top-level window, as the programs last painted it\n");
        return 0;
    }
    std::string window, out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window" && i + 1 < args.size())
            window = args[++i];
        else if (out.empty() && args[i].rfind("--", 0) != 0)
            out = args[i];
        else
            return fail(kExitUsage, "screenshot: unexpected '" + args[i] + "'");
    }
    if (out.empty())
        return fail(kExitUsage, "screenshot: expected OUT.png");
    auto all = listAll("screenshot");
    if (!all)
        return kExitFailed;
    qmplat::ScreenImage img;
    if (!window.empty()) {
        const WindowEntry* e = findTop(*all, window);
        if (!e)
            return fail(kExitFailed, "screenshot: no window '" + window + "'");
        img = readSurface(e->hwnd);
        if (img.pixels.empty())
            return fail(kExitFailed, "screenshot: window '" + window + "' has not painted yet");
    } else {
        // The screen: the desktop, then the shown top-level windows from the back.
        img.width = 1024;
        img.height = 768;
        img.pixels.assign(static_cast<size_t>(img.width) * img.height, 0x3A6EA5u);
        for (auto it = all->rbegin(); it != all->rend(); ++it) {
            if (it->parent || !it->visible())
                continue;
            qmplat::ScreenImage s = readSurface(it->hwnd);
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x) {
                    int sx = it->left + x, sy = it->top + y;
                    if (sx >= 0 && sy >= 0 && sx < img.width && sy < img.height)
                        img.pixels[static_cast<size_t>(sy) * img.width + sx] =
                            s.pixels[static_cast<size_t>(y) * s.width + x];
                }
        }
    }
    std::string error;
    if (!qmplat::writePng(img, out, &error))
        return fail(kExitFailed, "screenshot: " + error);
    std::printf("%s: %d x %d\n", out.c_str(), img.width, img.height);
    return 0;
}

// The deepest shown, enabled window at the screen point: top-level windows front to back,
// then their children front to back.
const WindowEntry* hitTest(const std::vector<WindowEntry>& all, POINT pt) {
    auto usable = [&](const WindowEntry& e) { return shown(all, e) && !(e.style & 0x08000000u); };
    auto contains = [&](const WindowEntry& e) {
        POINT o = screenOrigin(all, e);
        return pt.x >= o.x && pt.y >= o.y && pt.x < o.x + (e.right - e.left) &&
               pt.y < o.y + (e.bottom - e.top);
    };
    const WindowEntry* hit = nullptr;
    for (const auto& e : all)
        if (!e.parent && usable(e) && contains(e)) {
            hit = &e;
            break;
        }
    while (hit) {
        const WindowEntry* next = nullptr;
        for (const auto& e : all)
            if (e.parent == hit->hwnd && usable(e) && contains(e)) {
                next = &e;
                break;
            }
        if (!next)
            break;
        hit = next;
    }
    return hit;
}

struct Target {
    const WindowEntry* window = nullptr;
    POINT screen{};
};

// --window CAPTION, --control ID, --at X,Y (screen, or in the window with --window).
std::optional<Target> parseTarget(const char* verb, const std::vector<WindowEntry>& all, const Args& args,
                                  int* code, std::vector<std::string>* rest) {
    *code = kExitFailed;
    std::string window, control, at;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window" && i + 1 < args.size())
            window = args[++i];
        else if (args[i] == "--control" && i + 1 < args.size())
            control = args[++i];
        else if (args[i] == "--at" && i + 1 < args.size())
            at = args[++i];
        else
            rest->push_back(args[i]);
    }
    const WindowEntry* top = nullptr;
    if (!window.empty() && !(top = findTop(all, window))) {
        fail(kExitFailed, std::string(verb) + ": no window '" + window + "'");
        return std::nullopt;
    }
    Target t;
    if (!control.empty()) {
        char* end = nullptr;
        unsigned long long id = std::strtoull(control.c_str(), &end, 0);
        if (!end || *end) {
            *code = fail(kExitUsage, std::string(verb) + ": bad control id '" + control + "'");
            return std::nullopt;
        }
        for (const auto& e : all)
            if (e.parent && e.id == id && (!top || e.parent == top->hwnd)) {
                POINT o = screenOrigin(all, e);
                t.screen = {o.x + (e.right - e.left) / 2, o.y + (e.bottom - e.top) / 2};
                t.window = &e;
                break;
            }
        if (!t.window) {
            fail(kExitFailed, std::string(verb) + ": no control " + control);
            return std::nullopt;
        }
    } else if (!at.empty()) {
        int x = 0, y = 0;
        if (std::sscanf(at.c_str(), "%d,%d", &x, &y) != 2) {
            *code = fail(kExitUsage, std::string(verb) + ": expected --at X,Y");
            return std::nullopt;
        }
        POINT base = top ? screenOrigin(all, *top) : POINT{0, 0};
        t.screen = {base.x + x, base.y + y};
    } else if (top) {
        POINT o = screenOrigin(all, *top);
        t.screen = {o.x + (top->right - top->left) / 2, o.y + (top->bottom - top->top) / 2};
        t.window = top;
    }
    // Input lands on what is at the point, as a user's does.
    const WindowEntry* hit = hitTest(all, t.screen);
    if (!hit && (!control.empty() || !at.empty() || top)) {
        fail(kExitFailed, std::string(verb) + ": no window at the point");
        return std::nullopt;
    }
    t.window = hit ? hit : t.window;
    return t;
}

bool post(const WindowEntry& e, UINT msg, WPARAM w, LPARAM l) {
    return PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(e.hwnd)), msg, w, l) != FALSE;
}

int clickCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("usage: qmsim click [--window CAPTION|HWND] [--control ID | --at X,Y]\n"
                    "  presses and releases the left button on what is at the point\n");
        return 0;
    }
    auto all = listAll("click");
    if (!all)
        return kExitFailed;
    int code = 0;
    std::vector<std::string> rest;
    auto t = parseTarget("click", *all, args, &code, &rest);
    if (!t)
        return code;
    if (!rest.empty())
        return fail(kExitUsage, "click: unexpected '" + rest[0] + "'");
    if (!t->window)
        return fail(kExitUsage, "click: expected --window, --control or --at");
    POINT o = screenOrigin(*all, *t->window);
    LPARAM at = MAKELONG(static_cast<SHORT>(t->screen.x - o.x), static_cast<SHORT>(t->screen.y - o.y));
    if (!post(*t->window, WM_MOUSEMOVE, 0, at) || !post(*t->window, WM_LBUTTONDOWN, MK_LBUTTON, at) ||
        !post(*t->window, WM_LBUTTONUP, 0, at))
        return fail(kExitFailed, "click: the window is gone");
    std::printf("clicked 0x%08llX at %d,%d\n", static_cast<unsigned long long>(t->window->hwnd),
                static_cast<int>(t->screen.x - o.x), static_cast<int>(t->screen.y - o.y));
    return 0;
}

int typeCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("usage: qmsim type [--window CAPTION|HWND] [--control ID] TEXT\n"
                    "  types the text into the window: one WM_CHAR per UTF-8 byte\n");
        return 0;
    }
    auto all = listAll("type");
    if (!all)
        return kExitFailed;
    int code = 0;
    std::vector<std::string> rest;
    auto t = parseTarget("type", *all, args, &code, &rest);
    if (!t)
        return code;
    if (rest.size() != 1)
        return fail(kExitUsage, "type: expected one TEXT");
    if (!t->window)
        return fail(kExitUsage, "type: expected --window or --control");
    for (unsigned char c : rest[0])
        if (!post(*t->window, WM_CHAR, c, 1))
            return fail(kExitFailed, "type: the window is gone");
    return 0;
}

int keyCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("usage: qmsim key [--window CAPTION|HWND] [--control ID] KEY...\n"
                    "  KEY: Enter Escape Tab Space Left Right Up Down F5 Alt+F4\n");
        return 0;
    }
    static const std::map<std::string, UINT> keys = {
        {"Enter", VK_RETURN}, {"Escape", VK_ESCAPE}, {"Tab", VK_TAB}, {"Space", VK_SPACE},
        {"Left", VK_LEFT},    {"Right", VK_RIGHT},   {"Up", VK_UP},   {"Down", VK_DOWN},
        {"F5", VK_F5},        {"Alt+F4", VK_F4},
    };
    auto all = listAll("key");
    if (!all)
        return kExitFailed;
    int code = 0;
    std::vector<std::string> rest;
    auto t = parseTarget("key", *all, args, &code, &rest);
    if (!t)
        return code;
    if (rest.empty())
        return fail(kExitUsage, "key: expected KEY...");
    if (!t->window)
        return fail(kExitUsage, "key: expected --window or --control");
    for (const auto& k : rest)
        if (!keys.count(k))
            return fail(kExitUsage, "key: unknown key '" + k + "'");
    for (const auto& k : rest) {
        UINT vk = keys.at(k);
        bool alt = k == "Alt+F4";
        UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN, up = alt ? WM_SYSKEYUP : WM_KEYUP;
        LPARAM flags = alt ? (1 << 29) : 0;
        if (!post(*t->window, down, vk, 1 | flags) ||
            !post(*t->window, up, vk, 1 | flags | (1 << 30) | static_cast<LPARAM>(1u << 31)))
            return fail(kExitFailed, "key: the window is gone");
    }
    return 0;
}

CommandGroup
    g_screenshot("screenshot",
                 "  screenshot [--window CAPTION|HWND] OUT.png\n"
                 "                                         the screen or a window as painted, as PNG",
                 screenshotCommand);
CommandGroup g_click("click",
                     "  click [--window W] [--control ID | --at X,Y]\n"
                     "                                         a left click on what is at the point",
                     clickCommand);
CommandGroup g_type("type", "  type [--window W] [--control ID] TEXT  characters into the window",
                    typeCommand);
CommandGroup g_key("key",
                   "  key [--window W] [--control ID] KEY... Enter, Escape, Tab, Space, arrows, F5, Alt+F4",
                   keyCommand);

} // namespace
} // namespace qmsim
