// qmsim screenshot, click, drag, type, key: the screen of the running programs as they
// published it, and input posted to the window at a point, as a user's lands.
#include "qmplatform/screen.h"
#include "qmplatform/service.h"
#include "sim/machine/MachineFolder.h"
#include "sim/machine/WindowDirectory.h"
#include "sim/tools/Command.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <optional>

namespace qmsim {
namespace {

// Captures the machine's windows as a PNG and posts mouse and keyboard messages to them. Every
// command starts from one window list taken by listAll, and the geometry helpers work on that
// snapshot, so it does not follow windows that move meanwhile. Screenshots read the pixel files
// that programs publish in the machine's run folder, after waiting for pending paints. The input
// commands let parseTarget turn their options into a screen point and hitTest find the window
// there, then send through post. Window entries are passed as pointers into the list, which must
// therefore outlive them.
constexpr uint32_t kSurfaceMagic = 0x46534D51u; // "QMSF"
// Bounds what a file header can make readSurface allocate: 16384 x 16384 pixels of 4 bytes are 1
// GiB.
constexpr uint32_t kMaxSide = 16384;

// Looks at every word, including option values, so a text to type that is exactly "-h" shows the
// help instead.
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
    // Given its own message because a service that is not running is something the user can act
    // on; other errors show just their number.
    if (status == ERROR_SERVICE_NOT_ACTIVE) {
        fail(kExitFailed, std::string(verb) + ": the machine's service cannot be reached");
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        fail(kExitFailed, std::string(verb) + ": error " + std::to_string(status));
        return std::nullopt;
    }
    // An answer that cannot be decoded also gives nullopt. The message is printed here, so callers
    // only return kExitFailed.
    std::optional<std::vector<WindowEntry>> out = readWindowList(response);
    if (!out)
        fail(kExitFailed, std::string(verb) + ": unreadable answer from the service");
    return out;
}

// Where the window's (0, 0) is on the screen: its rectangle in its parents' client areas.
POINT windowOrigin(const std::vector<WindowEntry>& all, const WindowEntry& e) {
    POINT o{e.left, e.top};
    // A child's rectangle counts from its parent's client area, so each ancestor adds its position
    // and its frame. A child at 10,20 in a window at 100,50 with insets of 4 and 23 starts at
    // 114,93. The walk ends where no entry has the parent's handle.
    for (const WindowEntry* p = windowByHandle(all, e.parent); p; p = windowByHandle(all, p->parent)) {
        RECT in = qmplat::frameInsets(p->style);
        o.x += p->left + in.left;
        o.y += p->top + in.top;
    }
    return o;
}

// Where the window's client (0, 0) is on the screen (inside the frame of a captioned window).
POINT screenOrigin(const std::vector<WindowEntry>& all, const WindowEntry& e) {
    // The client area starts behind the window's own frame, which windowOrigin leaves out since it
    // adds only the frames of the ancestors.
    POINT o = windowOrigin(all, e);
    RECT in = qmplat::frameInsets(e.style);
    return {o.x + in.left, o.y + in.top};
}

// What on the window the screen point is over: HTCLIENT, HTCAPTION, HTCLOSE, ...
int hitCode(const std::vector<WindowEntry>& all, const WindowEntry& e, POINT pt) {
    // frameHitTest wants the point relative to the whole window, frame included, so windowOrigin
    // is subtracted and not screenOrigin.
    POINT o = windowOrigin(all, e);
    return qmplat::frameHitTest(e.style, {e.right - e.left, e.bottom - e.top}, {pt.x - o.x, pt.y - o.y});
}

// A window can be marked visible inside a hidden parent, so the whole chain up to the top-level
// window has to be visible.
bool shown(const std::vector<WindowEntry>& all, const WindowEntry& e) {
    for (const WindowEntry* p = &e; p; p = windowByHandle(all, p->parent))
        if (!p->visible())
            return false;
    return true;
}

// Builds the path a program publishes under: handle 0x1A with suffix "surface" gives
// 000000000000001a.surface. Without QMSIM_MACHINE the path is empty, and callers test for that
// before they use it.
std::filesystem::path surfaceFile(uint64_t hwnd, const char* suffix) {
    const char* m = std::getenv("QMSIM_MACHINE");
    char name[48];
    std::snprintf(name, sizeof name, "%016llx.%s", static_cast<unsigned long long>(hwnd), suffix);
    return m ? MachineFolder(m).runDir() / "surfaces" / name : std::filesystem::path();
}

// A published surface; empty when the window has none.
qmplat::ScreenImage readSurface(uint64_t hwnd) {
    qmplat::ScreenImage img;
    std::filesystem::path file = surfaceFile(hwnd, "surface");
    if (file.empty())
        return img;
    std::ifstream in(file, std::ios::binary);
    // The file starts with three 32-bit words, the magic, the width and the height, followed by
    // the pixels at 4 bytes each.
    uint32_t header[3];
    // A file that is absent fails at the read, so it needs no test of its own. The sizes are
    // checked before they are used, and img is still empty on this return.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != kSurfaceMagic ||
        header[1] == 0 || header[2] == 0 || header[1] > kMaxSide || header[2] > kMaxSide)
        return img;
    img.width = static_cast<int>(header[1]);
    img.height = static_cast<int>(header[2]);
    // Widened before the multiplication, so the product is computed in size_t and not in int.
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    // A file shorter than its header promises gives an empty image, so callers see a complete
    // surface or none.
    if (!in.read(reinterpret_cast<char*>(img.pixels.data()),
                 static_cast<std::streamsize>(img.pixels.size() * 4)))
        img = {};
    return img;
}

constexpr uint32_t kShapeMagic = 0x47524D51u; // "QMRG"
// Limits the loop below to 1,048,576 rectangles whatever count the header holds.
constexpr uint32_t kMaxShapeRects = 1u << 20;

// Whether the point (window coordinates) is inside the window's published region; true for a
// window without one (or whose region cannot be read).
bool insideShape(uint64_t hwnd, POINT p) {
    std::filesystem::path file = surfaceFile(hwnd, "shape");
    if (file.empty())
        return true;
    std::ifstream in(file, std::ios::binary);
    uint32_t header[2];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != kShapeMagic ||
        header[1] > kMaxShapeRects)
        return true;
    // The rectangles are left, top, right, bottom, with right and bottom outside. A region with a
    // count of 0 contains no point, unlike a missing region, which contains them all.
    for (uint32_t i = 0; i < header[1]; ++i) {
        int32_t r[4];
        if (!in.read(reinterpret_cast<char*>(r), sizeof r))
            return true;
        if (p.x >= r[0] && p.y >= r[1] && p.x < r[2] && p.y < r[3])
            return true;
    }
    return false;
}

// Whether the window's program has painting left to do (its thread has not published since the
// window was last invalidated).
bool paintPending(uint64_t hwnd) {
    // With an error_code, exists does not throw; a path that cannot be examined counts as nothing
    // pending.
    std::error_code ec;
    std::filesystem::path file = surfaceFile(hwnd, "pending");
    return !file.empty() && std::filesystem::exists(file, ec);
}

// The screen's size from the machine's profile (1024 x 768 when it cannot be read).
SIZE profileScreen() {
    const char* m = std::getenv("QMSIM_MACHINE");
    if (m) {
        std::string error;
        if (auto p = MachineFolder(m).loadProfile(&error))
            return {static_cast<LONG>(p->screenWidth), static_cast<LONG>(p->screenHeight)};
    }
    return {1024, 768};
}

// Waits, up to `limitMs` of real time, until none of the windows has painting pending. False
// when some still had when the time ran out.
bool waitForPaints(const std::vector<uint64_t>& windows, int limitMs) {
    // The steady clock keeps the limit right even when the system time is changed during the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (true) {
        // Every window is asked again on each pass, as one that was finished may have been
        // invalidated since. The question comes before the time check, so a limit of 0 still looks
        // once.
        bool pending = false;
        for (uint64_t h : windows)
            pending = pending || paintPending(h);
        if (!pending)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int screenshotCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("usage: qmsim screenshot [--window CAPTION|HWND] [--timeout MS] OUT.png\n"
                    "  writes the screen (the profile's size), or one top-level window, as the programs\n"
                    "  painted it; first waits up to MS milliseconds (default 5000) for pending paints\n");
        return 0;
    }
    std::string window, out;
    int timeoutMs = 5000;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window" && i + 1 < args.size()) {
            window = args[++i];
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            char* end = nullptr;
            long v = std::strtol(args[++i].c_str(), &end, 10);
            // *end refuses text after the number, such as "50ms", and the upper limit also keeps
            // the value within an int.
            if (!end || *end || v < 0 || v > 600000)
                return fail(kExitUsage, "screenshot: bad --timeout '" + args[i] + "' (0 to 600000 ms)");
            timeoutMs = static_cast<int>(v);
        } else if (out.empty() && args[i].rfind("--", 0) != 0) {
            // The first word that does not start with "--" is the output file; a second one is
            // refused below.
            out = args[i];
        } else {
            return fail(kExitUsage, "screenshot: unexpected '" + args[i] + "'");
        }
    }
    if (out.empty())
        return fail(kExitUsage, "screenshot: expected OUT.png");
    auto all = listAll("screenshot");
    if (!all)
        return kExitFailed;
    // The windows whose paints are waited for: just the chosen one, or all visible top-level ones.
    // Others cannot hold up the picture.
    std::vector<uint64_t> shownTops;
    const WindowEntry* chosen = nullptr;
    if (!window.empty()) {
        chosen = findTopWindow(*all, window);
        if (!chosen)
            return fail(kExitFailed, "screenshot: no window '" + window + "'");
        shownTops.push_back(chosen->hwnd);
    } else {
        for (const auto& e : *all)
            if (!e.parent && e.visible())
                shownTops.push_back(e.hwnd);
    }
    // No half-painted window: what is being painted is waited for, a bounded time.
    if (!waitForPaints(shownTops, timeoutMs))
        std::fprintf(stderr, "screenshot: painting still pending after %d ms; taking the last frames\n",
                     timeoutMs);
    qmplat::ScreenImage img;
    if (chosen) {
        // A single window is written at its surface's own size and is not clipped to the screen.
        img = readSurface(chosen->hwnd);
        if (img.pixels.empty())
            return fail(kExitFailed, "screenshot: window '" + window + "' has not painted yet");
    } else {
        // The screen: the desktop, then the shown top-level windows from the back.
        SIZE screen = profileScreen();
        img.width = screen.cx;
        img.height = screen.cy;
        // Pixels that no window covers keep this fill.
        img.pixels.assign(static_cast<size_t>(img.width) * img.height, 0x3A6EA5u);
        // The list runs front to back, so walking it in reverse lets nearer windows overwrite
        // those behind them.
        for (auto it = all->rbegin(); it != all->rend(); ++it) {
            if (it->parent || !it->visible())
                continue;
            qmplat::ScreenImage s = readSurface(it->hwnd);
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x) {
                    int sx = it->left + x, sy = it->top + y;
                    // Windows may reach beyond the screen. For one at left -10 the first ten
                    // columns are skipped, and the index into img.pixels stays in range.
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
// then their children front to back; a point on a window's frame is that window's.
const WindowEntry* hitTest(const std::vector<WindowEntry>& all, POINT pt) {
    // A window refused here does not block the point: the search goes on to the next one in the
    // list, and may end at the parent.
    auto usable = [&](const WindowEntry& e) { return shown(all, e) && !(e.style & 0x08000000u); };
    // Inside the window's rectangle and its region.
    auto contains = [&](const WindowEntry& e) {
        // The right and bottom edges are outside, so windows that touch do not both contain a
        // point on their border. The region is tested in window coordinates, hence the
        // subtraction.
        POINT o = windowOrigin(all, e);
        return pt.x >= o.x && pt.y >= o.y && pt.x < o.x + (e.right - e.left) &&
               pt.y < o.y + (e.bottom - e.top) && insideShape(e.hwnd, {pt.x - o.x, pt.y - o.y});
    };
    const WindowEntry* hit = nullptr;
    // The first match is the frontmost, because the list is ordered front to back.
    for (const auto& e : all)
        if (!e.parent && usable(e) && contains(e)) {
            hit = &e;
            break;
        }
    // Goes one level deeper per pass, and only from a client area: on a caption or border the
    // window itself is the answer, whatever children it has.
    while (hit && hitCode(all, *hit, pt) == HTCLIENT) {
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

// A caption without the blanks around it.
std::string trimmed(const std::string& text) {
    // Text of blanks alone finds no start and gives an empty string. Otherwise b is the last kept
    // character, hence the + 1: for "  OK " a is 2, b is 3 and the length 2.
    size_t a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

// What an input command acts on. The window pointer refers to an entry of the list given to
// parseTarget, so it is valid only as long as that list.
struct Target {
    const WindowEntry* window = nullptr;
    // Always in screen coordinates; mouseAt converts it for the message.
    POINT screen{};
};

// --window CAPTION, --control ID, --at X,Y (screen, or in the window with --window).
std::optional<Target> parseTarget(const char* verb, const std::vector<WindowEntry>& all, const Args& args,
                                  int* code, std::vector<std::string>* rest) {
    *code = kExitFailed;
    // The exit code is preset to kExitFailed, so of the errors below only those in the command's
    // wording set it to kExitUsage.
    std::string window, control, at, text;
    // Kept apart from the text because --text "" is a valid choice, which an empty string alone
    // could not show.
    bool byText = false;
    // Words not understood here are handed back in rest, since what they mean depends on the
    // command: text, key names or an error. An option without a value after it lands there too.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window" && i + 1 < args.size())
            window = args[++i];
        else if (args[i] == "--control" && i + 1 < args.size())
            control = args[++i];
        else if (args[i] == "--text" && i + 1 < args.size())
            text = args[++i], byText = true;
        else if (args[i] == "--at" && i + 1 < args.size())
            at = args[++i];
        else
            rest->push_back(args[i]);
    }
    // Stays null without --window, and the searches below then accept controls of any parent.
    const WindowEntry* top = nullptr;
    if (!window.empty() && !(top = findTopWindow(all, window))) {
        fail(kExitFailed, std::string(verb) + ": no window '" + window + "'");
        return std::nullopt;
    }
    Target t;
    // Each condition counts as 0 or 1, so the sum is the number of ways given to choose a point;
    // --window combines with any one of them.
    if (!control.empty() + !at.empty() + byText > 1) {
        *code = fail(kExitUsage, std::string(verb) + ": --control, --text and --at exclude each other");
        return std::nullopt;
    }
    if (byText) {
        // A control whose caption, blanks trimmed, is the text.
        std::string want = trimmed(text);
        // With --window only its direct children are considered. If several controls match, the
        // first in the list is taken.
        for (const auto& e : all)
            if (e.parent && shown(all, e) && trimmed(e.caption) == want && (!top || e.parent == top->hwnd)) {
                POINT o = windowOrigin(all, e);
                // The middle of the control: one 80 wide and 20 high is hit 40 right of and 10
                // below its corner.
                t.screen = {o.x + (e.right - e.left) / 2, o.y + (e.bottom - e.top) / 2};
                t.window = &e;
                break;
            }
        if (!t.window) {
            fail(kExitFailed, std::string(verb) + ": no control with the text '" + want + "'");
            return std::nullopt;
        }
    } else if (!control.empty()) {
        char* end = nullptr;
        // Base 0 lets the id be written as 1001 or 0x3E9.
        unsigned long long id = std::strtoull(control.c_str(), &end, 0);
        if (!end || *end) {
            *code = fail(kExitUsage, std::string(verb) + ": bad control id '" + control + "'");
            return std::nullopt;
        }
        for (const auto& e : all)
            if (e.parent && e.id == id && (!top || e.parent == top->hwnd)) {
                POINT o = windowOrigin(all, e);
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
        // With --window the point counts from the client area, so 0,0 lies inside the frame and
        // not on its corner.
        POINT base = top ? screenOrigin(all, *top) : POINT{0, 0};
        t.screen = {base.x + x, base.y + y};
    } else if (top) {
        POINT o = screenOrigin(all, *top);
        RECT in = qmplat::frameInsets(top->style);
        // With a window alone the point is the middle of its client area, so the insets of both
        // sides come off the size first.
        t.screen = {o.x + (top->right - top->left - in.left - in.right) / 2,
                    o.y + (top->bottom - top->top - in.top - in.bottom) / 2};
        t.window = top;
    }
    // Input lands on what is at the point, as a user's does.
    const WindowEntry* hit = hitTest(all, t.screen);
    // Without any option a miss is no error here. The target then has no window, and the command
    // answers with its own usage message.
    if (!hit && (!control.empty() || !at.empty() || byText || top)) {
        fail(kExitFailed, std::string(verb) + ": no window at the point");
        return std::nullopt;
    }
    t.window = hit ? hit : t.window;
    return t;
}

// False means the message could not be posted, which callers report as a window that is gone.
bool post(const WindowEntry& e, UINT msg, WPARAM w, LPARAM l) {
    return PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(e.hwnd)), msg, w, l) != FALSE;
}

// The mouse message at a screen point on the window: client messages with the point in its
// client area, non-client ones (hit code, screen point) on its frame.
struct MouseAt {
    // The three messages of one press, chosen together so that they are all client or all frame
    // messages.
    UINT move, down, up;
    WPARAM code; // the hit code on the frame; 0 in the client area
    LPARAM at;
};

MouseAt mouseAt(const std::vector<WindowEntry>& all, const WindowEntry& e, POINT screen) {
    // Decides the kind of message and its coordinates together, since frame messages carry screen
    // points and client messages points in the client area. The SHORT casts keep negative values
    // in the 16 bits of each half: -5 is sent as 0xFFFB.
    int hit = hitCode(all, e, screen);
    if (hit != HTCLIENT)
        return {WM_NCMOUSEMOVE, WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, static_cast<WPARAM>(hit),
                MAKELONG(static_cast<SHORT>(screen.x), static_cast<SHORT>(screen.y))};
    POINT o = screenOrigin(all, e);
    return {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, 0,
            MAKELONG(static_cast<SHORT>(screen.x - o.x), static_cast<SHORT>(screen.y - o.y))};
}

// Sends move, press and release to one window found once, so the release goes where the press went
// even if the press moves something.
int clickCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("usage: qmsim click [--window CAPTION|HWND] [--control ID | --text TEXT | --at X,Y]\n"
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
        return fail(kExitUsage, "click: expected --window, --control, --text or --at");
    MouseAt m = mouseAt(*all, *t->window, t->screen);
    // On the frame each message carries the hit code. In the client area the press carries
    // MK_LBUTTON, and the release 0 because the button is up by then.
    WPARAM down = m.code ? m.code : MK_LBUTTON;
    if (!post(*t->window, m.move, m.code, m.at) || !post(*t->window, m.down, down, m.at) ||
        !post(*t->window, m.up, m.code, m.at))
        return fail(kExitFailed, "click: the window is gone");
    // Shows the coordinates that were sent: screen ones for a frame, otherwise those in the client
    // area. The SHORT casts restore the sign.
    std::printf("clicked 0x%08llX at %d,%d\n", static_cast<unsigned long long>(t->window->hwnd),
                static_cast<int>(static_cast<SHORT>(LOWORD(m.at))),
                static_cast<int>(static_cast<SHORT>(HIWORD(m.at))));
    return 0;
}

int dragCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf(
            "usage: qmsim drag [--window CAPTION|HWND] [--control ID | --text TEXT | --at X,Y] --by DX,DY\n"
            "  presses the left button on what is at the point, moves by DX,DY in steps and\n"
            "  releases it there; the window pressed on gets every message, as with a user's\n");
        return 0;
    }
    Args targetArgs;
    std::string by;
    // --by is taken out first because parseTarget does not know it and would hand it back as an
    // unexpected word.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--by" && i + 1 < args.size())
            by = args[++i];
        else
            targetArgs.push_back(args[i]);
    }
    int dx = 0, dy = 0;
    char extra = 0;
    // The extra %c detects text after the numbers: "10,5" fills two fields, while "10,5x" fills
    // three and is refused.
    if (by.empty() || std::sscanf(by.c_str(), "%d,%d%c", &dx, &dy, &extra) != 2)
        return fail(kExitUsage, "drag: expected --by DX,DY");
    auto all = listAll("drag");
    if (!all)
        return kExitFailed;
    int code = 0;
    std::vector<std::string> rest;
    auto t = parseTarget("drag", *all, targetArgs, &code, &rest);
    if (!t)
        return code;
    if (!rest.empty())
        return fail(kExitUsage, "drag: unexpected '" + rest[0] + "'");
    if (!t->window)
        return fail(kExitUsage, "drag: expected --window, --control, --text or --at");
    const WindowEntry& w = *t->window;
    // The kind of message is fixed by the point pressed on and kept for the whole drag, even when
    // later points lie over something else.
    MouseAt start = mouseAt(*all, w, t->screen);
    if (!post(w, start.move, start.code, start.at) ||
        !post(w, start.down, start.code ? start.code : MK_LBUTTON, start.at))
        return fail(kExitFailed, "drag: the window is gone");
    // The window pressed on keeps the mouse until the release: points relative to its client
    // area, even outside it.
    POINT o = screenOrigin(*all, w);
    const int steps = 4;
    LPARAM last = start.at;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last step exact: a dx of 10 gives 2, 5, 7 and 10.
        POINT p{t->screen.x + dx * i / steps, t->screen.y + dy * i / steps};
        last = start.code ? MAKELONG(static_cast<SHORT>(p.x), static_cast<SHORT>(p.y))
                          : MAKELONG(static_cast<SHORT>(p.x - o.x), static_cast<SHORT>(p.y - o.y));
        if (!post(w, start.move, start.code ? start.code : MK_LBUTTON, last))
            return fail(kExitFailed, "drag: the window is gone");
    }
    // Released at the last point sent, so the drop position matches the final move.
    if (!post(w, start.up, start.code, last))
        return fail(kExitFailed, "drag: the window is gone");
    std::printf("dragged 0x%08llX by %d,%d\n", static_cast<unsigned long long>(w.hwnd), dx, dy);
    return 0;
}

int typeCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("usage: qmsim type [--window CAPTION|HWND] [--control ID | --text TEXT] TEXT\n"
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
    // Everything left over must be a single word, so text with blanks has to be quoted in the
    // shell.
    if (rest.size() != 1)
        return fail(kExitUsage, "type: expected one TEXT");
    if (!t->window)
        return fail(kExitUsage, "type: expected --window or --control");
    // Read as unsigned char so that bytes above 0x7F do not become huge sign-extended values. An
    // "é" sends two messages, 0xC3 and 0xA9. Empty text sends none and succeeds.
    for (unsigned char c : rest[0])
        if (!post(*t->window, WM_CHAR, c, 1))
            return fail(kExitFailed, "type: the window is gone");
    return 0;
}

int keyCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("usage: qmsim key [--window CAPTION|HWND] [--control ID | --text TEXT] KEY...\n"
                    "  KEY: Enter Escape Tab Space Left Right Up Down F5 Alt+F4\n");
        return 0;
    }
    // Alt+F4 stands here as plain F4; the Alt part is added by the message and flags chosen below.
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
    // All names are checked before the first key is sent, so a typing error late in the list does
    // not leave half the keys posted.
    for (const auto& k : rest)
        if (!keys.count(k))
            return fail(kExitUsage, "key: unknown key '" + k + "'");
    // Keys are compared by address further down, so "last" means the last position and not an
    // equal name. A failed release is forgiven only there, and only if the window no longer
    // exists; keys still to come would have no receiver.
    for (const auto& k : rest) {
        UINT vk = keys.at(k);
        bool alt = k == "Alt+F4";
        UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN, up = alt ? WM_SYSKEYUP : WM_KEYUP;
        // Bit 29 tells the window that Alt is held. The release also sets bits 30 and 31, for a
        // key that was down and is now going up, and the low 1 is the repeat count.
        LPARAM flags = alt ? (1 << 29) : 0;
        if (!post(*t->window, down, vk, 1 | flags))
            return fail(kExitFailed, "key: the window is gone");
        // A key that closes the window (Alt+F4) leaves nobody for its release.
        if (!post(*t->window, up, vk, 1 | flags | (1 << 30) | static_cast<LPARAM>(1u << 31)) &&
            (&k != &rest.back() || IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(t->window->hwnd)))))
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
                     "  click [--window W] [--control ID | --text T | --at X,Y]\n"
                     "                                         a left click on what is at the point",
                     clickCommand);
CommandGroup g_drag("drag",
                    "  drag [--window W] [--control ID | --text T | --at X,Y] --by DX,DY\n"
                    "                                         press, move and release the left button",
                    dragCommand);
// This command and key use parseTarget as well, so they take --text and --at too, besides the
// options listed here.
CommandGroup g_type("type", "  type [--window W] [--control ID] TEXT  characters into the window",
                    typeCommand);
CommandGroup g_key("key",
                   "  key [--window W] [--control ID] KEY... Enter, Escape, Tab, Space, arrows, F5, Alt+F4",
                   keyCommand);

} // namespace
} // namespace qmsim
