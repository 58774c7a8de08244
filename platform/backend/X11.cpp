// The X11 backend: one thread per process owns the display connection. Each shown top-level
// window gets an override-redirect X window at its rectangle, named by its caption, stacked as
// the machine's window order says and showing the last published frame of its surface. Mouse
// and keyboard events of those windows take the same input road as injected input.
#include "kernel/Utf8.h"
#include "backend/Backend.h"

#include "gdi/GdiObjects.h"
#include "kernel/KernelObject.h"
#include "qmplatform/input.h"
#include "qmplatform/service.h"
#include "sim/protocol/WindowEntry.h"
#include "user/WindowTable.h"
#include "win32.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmplat {

namespace {

// The last published picture of a window, as a copy of its own. A newer one replaces it even if it
// was not shown, so the display thread skips pictures it is too slow for.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool fresh = false; // not yet shown
};

// What sync() needs of a window, copied under the kernel lock so that the X calls can run without
// it.
struct Shown {
    HWND hwnd;
    RECT rect;
    std::string caption;
};

// The X window made for one of our windows, with the rectangle and caption last sent to the
// server. sync() compares against them and sends only differences.
struct XWin {
    ::Window id = 0;
    RECT rect{};
    std::string caption;
};

// Other threads leave frames in m_frames and write a byte to the wake pipe; the display thread
// does the X calls. No Xlib call may be made with m_mutex held: a broken connection calls lost()
// from inside the failing call, and lost() takes that mutex, which is not recursive.
class X11Backend {
public:
    static X11Backend& instance() {
        static auto* b = new X11Backend; // lives to the end of the process
        return *b;
    }

    // Starts the display thread on first use; false when the display is unusable.
    bool ensure() {
        // True means only that the thread was started. The display may still fail to open; until
        // then frames are collected, and on failure run() drops them and sets m_failed, so later
        // calls answer false.
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_failed)
            return false;
        if (m_started)
            return true;
        m_started = true;
        if (pipe(m_wake) != 0) {
            m_failed = true;
            return false;
        }
        m_thread = std::thread([this] { run(); });
        // The thread must be joined before the process ends, so that it can close its windows and
        // the connection itself.
        std::atexit([] { X11Backend::instance().stop(); });
        return true;
    }

    bool active() const { return m_open.load(); }

    void wake() {
        if (m_wake[1] >= 0) {
            char c = 1;
            ssize_t n = write(m_wake[1], &c, 1);
            (void)n; // a full pipe already wakes the thread
        }
    }

    // Called with the kernel and GDI locks held, so the order is kernel lock first, then m_mutex,
    // as in sync(). Code that holds m_mutex must not take the kernel lock. The pixels are copied
    // because the surface may be drawn on again once the caller lets go of its locks.
    void published(HWND hwnd, const Surface& s) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_failed)
                return;
            Frame& f = m_frames[hwnd];
            f.width = s.width();
            f.height = s.height();
            const uint32_t* p = const_cast<Surface&>(s).pixels();
            f.pixels.assign(p, p + static_cast<size_t>(f.width) * f.height);
            f.fresh = true;
        }
        wake();
    }

    void stop() {
        m_stop = true;
        wake();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The display was lost: the process goes on headless.
    void lost() {
        // Runs on the display thread, inside the Xlib call that failed. The flags are set first,
        // so the loops in run() stop at their next test; m_failed then turns away new frames.
        m_open = false;
        m_lost = true;
        std::lock_guard<std::mutex> g(m_mutex);
        m_failed = true;
        m_frames.clear();
    }

private:
    void run();
    void sync();
    void restack(const std::vector<HWND>& frontToBack);
    void showFrame(HWND hwnd, ::Window id);
    void handle(XEvent& e);
    void key(XKeyEvent& e, bool down);

    std::mutex m_mutex;
    bool m_started = false;
    bool m_failed = false;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lost{false};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    // A hidden window keeps its entry, so its last picture is there when it is shown again.
    // Entries go when the window is destroyed or the display is lost.
    std::map<HWND, Frame> m_frames; // guarded by m_mutex

    // The display thread's own.
    Display* m_dpy = nullptr;
    Atom m_hwndAtom = 0, m_utf8 = 0, m_netName = 0;
    std::map<HWND, XWin> m_windows;
    // The key of the last restacking: the window handles from front to back, then the ids of this
    // process's X windows.
    std::vector<uint64_t> m_lastOrder;
    // Whether Alt is down, followed from the key events of our X windows.
    bool m_alt = false;
};

int ignoreXError(Display*, XErrorEvent*) {
    return 0; // a window of another process went away meanwhile: nothing to do
}

int quietIoError(Display*) {
    return 0; // the exit handler below keeps the process going
}

void displayLost(Display*, void*) {
    X11Backend::instance().lost();
}

void X11Backend::run() {
    XSetErrorHandler(ignoreXError);
    XSetIOErrorHandler(quietIoError);
    m_dpy = XOpenDisplay(nullptr);
    if (!m_dpy) {
        OutputDebugStringA("x11: cannot open the display; windows stay headless");
        std::lock_guard<std::mutex> g(m_mutex);
        m_failed = true;
        m_frames.clear();
        return;
    }
    // Without this handler Xlib ends the process once the I/O error handler returns. It belongs to
    // one connection, so it can be set only after the display is open.
    XSetIOErrorExitHandler(m_dpy, displayLost, nullptr);
    m_hwndAtom = XInternAtom(m_dpy, "_QMSIM_HWND", False);
    m_utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
    m_netName = XInternAtom(m_dpy, "_NET_WM_NAME", False);
    m_open = true;
    int fd = ConnectionNumber(m_dpy);
    while (!m_stop && !m_lost) {
        sync();
        if (m_lost)
            break;
        XFlush(m_dpy);
        // This must come after sync() and before poll(). Replies awaited in sync() can pull events
        // into Xlib's own queue, where they no longer make the socket readable, and poll() would
        // sleep over them.
        while (!m_lost && XPending(m_dpy)) {
            XEvent e;
            XNextEvent(m_dpy, &e);
            handle(e);
        }
        if (m_lost)
            break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The period also picks up z-order and foreground changes made elsewhere.
        poll(fds, 2, 100);
        if (fds[1].revents & POLLIN) {
            char buf[64];
            // One read takes up to 64 wake-ups together, since a single sync() serves them all.
            // Bytes left over make the next poll() return at once.
            ssize_t n = read(m_wake[0], buf, sizeof buf);
            (void)n;
        }
    }
    if (m_lost) {
        OutputDebugStringA("x11: the display was lost; windows stay headless");
        return; // the connection is unusable; it is not touched again
    }
    for (auto& [hwnd, x] : m_windows)
        XDestroyWindow(m_dpy, x.id);
    XCloseDisplay(m_dpy);
    m_open = false;
}

void X11Backend::sync() {
    std::vector<Shown> shown;
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        for (HWND h : localTopLevel()) {
            auto w = findWindow(h);
            // An X window of zero width or height is a protocol error, so empty rectangles are
            // treated like hidden windows. This also keeps the casts to unsigned below in range.
            if (!w || w->messageOnly || w->parent || !(w->style & WS_VISIBLE) ||
                w->rect.right <= w->rect.left || w->rect.bottom <= w->rect.top)
                continue;
            shown.push_back({h, w->rect, w->text});
            order.push_back(h);
        }
        // Taken while the kernel lock is still held, so that a window found here cannot be
        // destroyed between the lookup and the decision to keep its frame.
        std::lock_guard<std::mutex> f(m_mutex);
        for (auto it = m_frames.begin(); it != m_frames.end();)
            it = findWindow(it->first) ? std::next(it) : m_frames.erase(it);
    }
    bool changed = false;
    // Gone or hidden windows lose their X window.
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        bool keep = false;
        for (const Shown& s : shown)
            keep = keep || s.hwnd == it->first;
        if (keep) {
            ++it;
            continue;
        }
        XDestroyWindow(m_dpy, it->second.id);
        it = m_windows.erase(it);
        changed = true;
    }
    int screen = DefaultScreen(m_dpy);
    for (const Shown& s : shown) {
        int w = s.rect.right - s.rect.left, h = s.rect.bottom - s.rect.top;
        auto it = m_windows.find(s.hwnd);
        if (it == m_windows.end()) {
            XSetWindowAttributes a{};
            // The window manager leaves such a window alone: it gets no frame and stays at the
            // position and in the stacking that we set.
            a.override_redirect = True;
            a.background_pixel = BlackPixel(m_dpy, screen);
            a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                           KeyReleaseMask | ExposureMask;
            ::Window id = XCreateWindow(m_dpy, RootWindow(m_dpy, screen), s.rect.left, s.rect.top,
                                        static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                                        InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
            // Xlib takes 32-bit property data as an array of long, even where a long has 64 bits.
            // restack() reads the handle back in the same form to find the X windows of other
            // processes too.
            unsigned long value = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s.hwnd));
            XChangeProperty(m_dpy, id, m_hwndAtom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&value), 1);
            XMapRaised(m_dpy, id);
            // The caption starts as a single NUL character, which differs even from an empty
            // caption, so the name is set below on the first pass.
            it = m_windows.emplace(s.hwnd, XWin{id, s.rect, std::string(1, '\0')}).first;
            {
                // The last frame may already have been drawn into an earlier X window of this
                // handle. It is marked fresh so that the new window gets it without waiting for
                // another publication.
                std::lock_guard<std::mutex> g(m_mutex);
                auto f = m_frames.find(s.hwnd);
                if (f != m_frames.end())
                    f->second.fresh = true;
            }
            changed = true;
        } else if (std::memcmp(&it->second.rect, &s.rect, sizeof(RECT)) != 0) {
            XMoveResizeWindow(m_dpy, it->second.id, s.rect.left, s.rect.top, static_cast<unsigned>(w),
                              static_cast<unsigned>(h));
            it->second.rect = s.rect;
        }
        if (it->second.caption != s.caption) {
            XStoreName(m_dpy, it->second.id, s.caption.c_str());
            // Set beside the classic name because this property is declared as UTF-8, so captions
            // outside Latin-1 can be read correctly.
            XChangeProperty(m_dpy, it->second.id, m_netName, m_utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(s.caption.data()),
                            static_cast<int>(s.caption.size()));
            it->second.caption = s.caption;
        }
    }
    restack(order);
    (void)changed;
    for (auto& [hwnd, x] : m_windows)
        showFrame(hwnd, x.id);
    // The foreground window has the keyboard.
    // The foreground window has the keyboard (set again until the server took it: a window
    // just mapped may not be viewable yet).
    HWND fg = GetForegroundWindow();
    // The foreground window may belong to another process. It is then not in our map, and the
    // focus is left to that process.
    auto f = m_windows.find(fg);
    if (f != m_windows.end()) {
        ::Window current = 0;
        int revert = 0;
        XGetInputFocus(m_dpy, &current, &revert);
        if (current != f->second.id)
            XSetInputFocus(m_dpy, f->second.id, RevertToPointerRoot, CurrentTime);
    }
}

// Stacks the X windows of every process of the machine as its window order says (each
// process's display thread does the same, so they agree); this process's own order when there
// is no service.
void X11Backend::restack(const std::vector<HWND>& localOrder) {
    std::vector<uint64_t> order;
    qmsim::proto::Writer body;
    body.u64(0).u8(0);
    std::string response;
    if (callMachineService(qmsim::proto::Family::Windows, qmsim::proto::kWinList, body, &response) ==
        ERROR_SUCCESS) {
        // A reply that breaks off midway is dropped whole, so the local order is used rather than
        // half a list. The same happens when the service cannot be reached or lists no visible
        // top-level window.
        try {
            qmsim::proto::Reader r(response);
            uint32_t n = r.u32();
            for (uint32_t i = 0; i < n; ++i) {
                qmsim::WindowEntry e = qmsim::WindowEntry::read(r);
                if (!e.parent && e.visible())
                    order.push_back(e.hwnd);
            }
        } catch (const qmsim::proto::ProtocolError&) {
            order.clear();
        }
    }
    if (order.empty())
        for (HWND h : localOrder)
            order.push_back(reinterpret_cast<uintptr_t>(h));
    // Only when the order changed, or windows came: reading every X window's handle costs.
    std::vector<uint64_t> key = order;
    // The ids make a recreated window count as a change. Handles A, B with ids 5, 6 give A B 5 6;
    // if B is hidden and comes back as 7, the key is A B 5 7 although the order is the same.
    for (auto& [hwnd, x] : m_windows)
        key.push_back(x.id);
    if (key == m_lastOrder)
        return;
    m_lastOrder = key;
    std::map<uint64_t, ::Window> byHandle;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    // The root's children include windows of other processes and other programs. Only those
    // carrying our handle property as one 32-bit value enter the map.
    if (XQueryTree(m_dpy, DefaultRootWindow(m_dpy), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_dpy, children[i], m_hwndAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &items, &after, &data) == Success &&
                data && items == 1 && format == 32)
                byHandle[*reinterpret_cast<unsigned long*>(data)] = children[i];
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
    }
    std::vector<::Window> stack;
    // Handles without an X window, such as one whose process has not created it yet, are left out,
    // and the others keep their relative order.
    for (uint64_t h : order) {
        auto it = byHandle.find(h);
        if (it != byHandle.end())
            stack.push_back(it->second);
    }
    if (stack.empty())
        return;
    // XRestackWindows leaves the first window where it is and puts each following one beneath the
    // one before. The front window therefore has to be raised first; for A, B, C the result is A
    // on top, then B, then C.
    XRaiseWindow(m_dpy, stack.front());
    if (stack.size() > 1)
        XRestackWindows(m_dpy, stack.data(), static_cast<int>(stack.size()));
}

void X11Backend::showFrame(HWND hwnd, ::Window id) {
    Frame frame;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = m_frames.find(hwnd);
        if (it == m_frames.end() || !it->second.fresh)
            return;
        // Cleared together with taking the copy, under one lock. A frame published during the
        // drawing sets it again and is shown on a later pass.
        it->second.fresh = false;
        frame = it->second;
    }
    int screen = DefaultScreen(m_dpy);
    Visual* visual = DefaultVisual(m_dpy, screen);
    int depth = DefaultDepth(m_dpy, screen);
    // Pixels are 0x..RRGGBB: what a 24-bit true-colour visual takes as they are.
    bool direct = depth >= 24 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                  visual->blue_mask == 0xFF;
    if (!direct) {
        for (uint32_t& p : frame.pixels) {
            unsigned long v = 0;
            auto scale = [](uint32_t c, unsigned long mask) {
                // A mask of zero has no set bit, and the search for the lowest one below would
                // never end.
                if (!mask)
                    return 0ul;
                int shift = 0, bits = 0;
                while (!((mask >> shift) & 1))
                    ++shift;
                while ((mask >> (shift + bits)) & 1)
                    ++bits;
                // Keeps the channel's highest bits and moves them under the mask. For mask 0xF800,
                // shift is 11 and bits is 5, so 0xFF becomes 0x1F and then 0xF800.
                return (static_cast<unsigned long>(c >> (8 - std::min(bits, 8))) << shift) & mask;
            };
            v = scale((p >> 16) & 0xFF, visual->red_mask) | scale((p >> 8) & 0xFF, visual->green_mask) |
                scale(p & 0xFF, visual->blue_mask);
            p = static_cast<uint32_t>(v);
        }
    }
    XImage* img = XCreateImage(
        m_dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, reinterpret_cast<char*>(frame.pixels.data()),
        static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height), 32, frame.width * 4);
    if (!img)
        return;
    GC gc = XCreateGC(m_dpy, id, 0, nullptr);
    XPutImage(m_dpy, id, gc, img, 0, 0, 0, 0, static_cast<unsigned>(frame.width),
              static_cast<unsigned>(frame.height));
    XFreeGC(m_dpy, gc);
    // XDestroyImage would otherwise free this memory, which the vector frees itself.
    img->data = nullptr; // the pixels are the frame's
    XDestroyImage(img);
}

// Virtual keys of the keys that have one; 0 for keys that only type characters.
UINT virtualKey(KeySym k) {
    switch (k) {
    case XK_Return:
    case XK_KP_Enter:
        return VK_RETURN;
    case XK_Escape:
        return VK_ESCAPE;
    case XK_Tab:
        return VK_TAB;
    case XK_space:
        return VK_SPACE;
    case XK_BackSpace:
        return VK_BACK;
    case XK_Left:
        return VK_LEFT;
    case XK_Right:
        return VK_RIGHT;
    case XK_Up:
        return VK_UP;
    case XK_Down:
        return VK_DOWN;
    case XK_Shift_L:
    case XK_Shift_R:
        return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
        return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
        return VK_MENU;
    default:
        // The function keys run in the same order on both sides: F3 lies 2 after F1 and gives
        // 0x72.
        if (k >= XK_F1 && k <= XK_F12)
            return static_cast<UINT>(0x70 + (k - XK_F1)); // VK_F1 onwards
        // Virtual keys of letters are their capital ASCII codes whatever the shift state, so both
        // cases give the same key.
        if (k >= XK_a && k <= XK_z)
            return static_cast<UINT>('A' + (k - XK_a));
        if (k >= XK_A && k <= XK_Z)
            return static_cast<UINT>('A' + (k - XK_A));
        if (k >= XK_0 && k <= XK_9)
            return static_cast<UINT>('0' + (k - XK_0));
        return 0;
    }
}

// The code point a key symbol types (Latin-1 symbols and the Unicode range); 0 for none.
char32_t codePointOf(KeySym k) {
    // Latin-1 key symbols equal their code points. The control ranges, 0x7F to 0x9F among them,
    // are left out.
    if ((k >= 0x20 && k <= 0x7E) || (k >= 0xA0 && k <= 0xFF))
        return static_cast<char32_t>(k);
    // Unicode symbols carry the code point in the low 24 bits: 0x010020AC gives U+20AC.
    if ((k & 0xFF000000u) == 0x01000000u)
        return static_cast<char32_t>(k & 0x00FFFFFFu);
    return 0;
}

std::string utf8Of(char32_t c) {
    std::string out;
    appendUtf8(out, c);
    return out;
}

void X11Backend::key(XKeyEvent& e, bool down) {
    // Index 0 is the symbol without Shift, so Shift+1 still looks up the digit key. The shifted
    // symbol is asked for only below, for keys that type text.
    KeySym plain = XLookupKeysym(&e, 0);
    UINT vk = virtualKey(plain);
    if (vk == VK_MENU)
        m_alt = down;
    if (vk) {
        // Presses and releases are both passed on. The last argument tells that Alt is held with
        // the key, and is false for the Alt key itself.
        injectKey(vk, down, m_alt && vk != VK_MENU);
        return;
    }
    // A key without a virtual key of ours types its character (as the keyboard layout and the
    // shift state give it).
    if (!down)
        return;
    char buf[16];
    KeySym typed = 0;
    // Only the symbol is used; the buffer is there because the call wants one.
    XLookupString(&e, buf, sizeof buf, &typed, nullptr);
    if (char32_t c = codePointOf(typed))
        injectText(utf8Of(c));
}

void X11Backend::handle(XEvent& e) {
    switch (e.type) {
    case ButtonPress:
    case ButtonRelease:
        // Root coordinates serve directly as machine screen coordinates, because each X window
        // sits at its window's own rectangle. Other buttons are ignored.
        if (e.xbutton.button == Button1)
            injectMouse(e.type == ButtonPress ? MouseAction::LeftDown : MouseAction::LeftUp,
                        {e.xbutton.x_root, e.xbutton.y_root});
        break;
    case MotionNotify:
        injectMouse(MouseAction::Move, {e.xmotion.x_root, e.xmotion.y_root});
        break;
    case KeyPress:
    case KeyRelease:
        key(e.xkey, e.type == KeyPress);
        break;
    case Expose:
        // The server sends one event per uncovered area and counts down; the whole frame is drawn
        // once, at the last of them.
        if (e.xexpose.count == 0)
            for (auto& [hwnd, x] : m_windows)
                if (x.id == e.xexpose.window) {
                    {
                        // showFrame() skips a frame that is not fresh, so the mark is set again.
                        // The lock has to end before the call, which takes it itself.
                        std::lock_guard<std::mutex> g(m_mutex);
                        auto f = m_frames.find(hwnd);
                        if (f != m_frames.end())
                            f->second.fresh = true;
                    }
                    showFrame(hwnd, x.id);
                }
        break;
    default:
        break;
    }
}

// -1 while undecided, then 0 for headless or 1 for X11.
std::atomic<int> g_choice{-1};

} // namespace

BackendKind chosenBackend() {
    int c = g_choice.load();
    if (c < 0) {
        const char* b = std::getenv("QMSIM_BACKEND");
        const char* d = std::getenv("DISPLAY");
        // An empty variable counts as unset, so DISPLAY decides, and an empty DISPLAY means
        // headless. Any value other than the two names gives 0 and a debug message.
        if (b && *b) {
            c = std::strcmp(b, "x11") == 0 ? 1 : 0;
            if (!c && std::strcmp(b, "headless") != 0)
                OutputDebugStringA(("QMSIM_BACKEND=" + std::string(b) +
                                    " is neither \"headless\" nor \"x11\"; windows stay headless")
                                       .c_str());
        } else
            c = d && *d ? 1 : 0;
        g_choice = c;
    }
    return c == 1 ? BackendKind::X11 : BackendKind::Headless;
}

bool x11Active() {
    // Stays false after X11 was chosen until the display thread has opened the display, and
    // becomes false again when it is lost.
    return chosenBackend() == BackendKind::X11 && X11Backend::instance().active();
}

void backendWindowsChanged() {
    if (chosenBackend() != BackendKind::X11)
        return;
    // The first change or published frame starts the display thread, so a process that shows no
    // windows need not open a connection.
    if (X11Backend::instance().ensure())
        X11Backend::instance().wake();
}

void backendFramePublished(HWND hwnd, const Surface& surface) {
    if (chosenBackend() != BackendKind::X11 || !X11Backend::instance().ensure())
        return;
    X11Backend::instance().published(hwnd, surface);
}

} // namespace qmplat
