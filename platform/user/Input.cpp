// Mouse and keyboard: hit testing, coordinates, capture, focus, cursors, leave tracking, key
// translation, and the input road injected input takes.
#include "kernel/Utf8.h"
#include "qmplatform/input.h"

#include "kernel/Clock.h"
#include "kernel/KernelObject.h"
#include "qmplatform/screen.h"
#include "user/Frame.h"
#include "user/Paint.h"
#include "user/WindowTable.h"
#include "win32.h"

#include <algorithm>
#include <deque>
#include <map>

using namespace qmplat;

namespace {

// Kernel lock held for all of it.
struct InputState {
    HWND capture = nullptr;
    HWND pressed = nullptr;    // the window the left button went down on, while it is held
    int pressedHit = HTCLIENT; // where on it: a press on the frame stays a frame press
    bool buttonDown = false;
    POINT cursor{0, 0};
    HWND tracked = nullptr; // leave tracking
    HWND focus = nullptr;
    HCURSOR cursorShape = nullptr;
    std::map<UINT, bool> keys;
    // The character of each key press that types one, taken when it was injected (so the shift
    // state is that of the press): key and character, in order, per window.
    std::map<HWND, std::deque<std::pair<UINT, char32_t>>> typed;
    uint64_t lastDownTime = 0;
    POINT lastDown{-100, -100};
    HWND lastDownWindow = nullptr;
};

InputState& state() {
    static auto* s = new InputState;
    return *s;
}

constexpr uint64_t kDoubleClickMs = 500;

// Where the window's client (0, 0) is on the screen.
POINT screenOrigin(const std::shared_ptr<Window>& w) {
    return clientScreenOrigin(w);
}

bool usable(const std::shared_ptr<Window>& w) {
    return w && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) && !w->messageOnly;
}

// The deepest shown, enabled window at the point (screen), inside its window region; a point on
// a window's frame is that window's.
HWND hitTest(POINT pt) {
    for (HWND top : localTopLevel()) {
        auto w = findWindow(top);
        if (!usable(w) || pt.x < w->rect.left || pt.x >= w->rect.right || pt.y < w->rect.top ||
            pt.y >= w->rect.bottom)
            continue;
        if (!windowShapeContains(top, {pt.x - w->rect.left, pt.y - w->rect.top}))
            continue;
        std::shared_ptr<Window> cur = w;
        while (true) {
            POINT o = screenOrigin(cur);
            SIZE size = clientSize(*cur);
            POINT local{pt.x - o.x, pt.y - o.y};
            if (local.x < 0 || local.y < 0 || local.x >= size.cx || local.y >= size.cy)
                return cur->hwnd;
            std::shared_ptr<Window> next;
            for (HWND c : cur->children) { // front to back
                auto child = findWindow(c);
                if (!usable(child))
                    continue;
                const RECT& r = child->rect;
                if (local.x < r.left || local.x >= r.right || local.y < r.top || local.y >= r.bottom)
                    continue;
                if (!windowShapeContains(c, {local.x - r.left, local.y - r.top}))
                    continue;
                next = child;
                break;
            }
            if (!next)
                return cur->hwnd;
            cur = next;
        }
    }
    return nullptr;
}

// What on the window the screen point is over (HTCLIENT, HTCAPTION, HTCLOSE, ...).
int hitCode(const std::shared_ptr<Window>& w, POINT screen) {
    POINT o = windowScreenOrigin(w);
    return frameHitTest(w->style, {w->rect.right - w->rect.left, w->rect.bottom - w->rect.top},
                        {screen.x - o.x, screen.y - o.y});
}

LPARAM pointParam(POINT p) {
    return MAKELONG(static_cast<SHORT>(p.x), static_cast<SHORT>(p.y));
}

} // namespace

HWND WINAPI WindowFromPoint(POINT Point) {
    std::lock_guard<std::mutex> g(kernelMutex());
    return hitTest(Point);
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    std::lock_guard<std::mutex> g(kernelMutex());
    auto w = ownWindow(hWnd);
    if (!w || !lpPoint)
        return FALSE;
    POINT o = screenOrigin(w);
    lpPoint->x += o.x;
    lpPoint->y += o.y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    std::lock_guard<std::mutex> g(kernelMutex());
    auto w = ownWindow(hWnd);
    if (!w || !lpPoint)
        return FALSE;
    POINT o = screenOrigin(w);
    lpPoint->x -= o.x;
    lpPoint->y -= o.y;
    return TRUE;
}

int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    std::lock_guard<std::mutex> g(kernelMutex());
    POINT from{0, 0}, to{0, 0};
    if (hWndFrom && hWndFrom != desktopWindow()) {
        auto w = ownWindow(hWndFrom);
        if (!w)
            return 0;
        from = screenOrigin(w);
    }
    if (hWndTo && hWndTo != desktopWindow()) {
        auto w = ownWindow(hWndTo);
        if (!w)
            return 0;
        to = screenOrigin(w);
    }
    int dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    SetLastError(NO_ERROR);
    return MAKELONG(static_cast<SHORT>(dx), static_cast<SHORT>(dy));
}

HWND WINAPI SetCapture(HWND hWnd) {
    HWND old;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (!ownWindow(hWnd))
            return nullptr;
        old = state().capture;
        state().capture = hWnd;
    }
    if (old && old != hWnd)
        SendMessageA(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old;
}

BOOL WINAPI ReleaseCapture(void) {
    HWND old;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        old = state().capture;
        state().capture = nullptr;
    }
    if (old)
        SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND WINAPI GetCapture(void) {
    std::lock_guard<std::mutex> g(kernelMutex());
    if (state().capture && !findWindow(state().capture))
        state().capture = nullptr;
    return state().capture;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(kernelMutex());
    *lpPoint = state().cursor;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
    std::lock_guard<std::mutex> g(kernelMutex());
    state().cursor = {X, Y};
    return TRUE;
}

BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack) {
    if (!lpEventTrack || lpEventTrack->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool leftAlready = false;
    HWND hwnd = lpEventTrack->hwndTrack;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (!ownWindow(hwnd))
            return FALSE;
        InputState& s = state();
        if (lpEventTrack->dwFlags & TME_CANCEL) {
            if (s.tracked == hwnd)
                s.tracked = nullptr;
            return TRUE;
        }
        if (!(lpEventTrack->dwFlags & TME_LEAVE))
            return TRUE;
        // The mouse is not over the window any more: the leave comes at once.
        if (hitTest(s.cursor) != hwnd)
            leftAlready = true;
        else
            s.tracked = hwnd;
    }
    if (leftAlready)
        PostMessageA(hwnd, WM_MOUSELEAVE, 0, 0);
    return TRUE;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
    // The system cursors only; the program ships none of its own.
    if (hInstance || !IS_INTRESOURCE(lpCursorName)) {
        SetLastError(1814); // ERROR_RESOURCE_NAME_NOT_FOUND
        return nullptr;
    }
    auto id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpCursorName));
    switch (id) {
    case 32512:
    case 32513:
    case 32514:
    case 32649:
        return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x7F0000u + id));
    default:
        SetLastError(1814);
        return nullptr;
    }
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
    std::lock_guard<std::mutex> g(kernelMutex());
    HCURSOR old = state().cursorShape;
    state().cursorShape = hCursor;
    return old;
}

HCURSOR WINAPI GetCursor(void) {
    std::lock_guard<std::mutex> g(kernelMutex());
    return state().cursorShape;
}

HWND WINAPI SetFocus(HWND hWnd) {
    HWND old;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (hWnd && !ownWindow(hWnd))
            return nullptr;
        old = state().focus;
        if (old && !findWindow(old)) {
            old = nullptr; // a destroyed window's handle keeps no focus
            state().focus = nullptr;
        }
        if (old == hWnd)
            return old;
        state().focus = hWnd;
    }
    if (old)
        SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (hWnd)
        SendMessageA(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WINAPI GetFocus(void) {
    std::lock_guard<std::mutex> g(kernelMutex());
    if (state().focus && !findWindow(state().focus))
        state().focus = nullptr;
    return state().focus;
}

SHORT WINAPI GetKeyState(int nVirtKey) {
    std::lock_guard<std::mutex> g(kernelMutex());
    auto it = state().keys.find(static_cast<UINT>(nVirtKey));
    return it != state().keys.end() && it->second ? static_cast<SHORT>(0x8000) : 0;
}

// WM_KEYDOWN gives WM_CHAR (WM_SYSKEYDOWN WM_SYSCHAR) for keys that type: one message per
// UTF-8 byte of the character.
BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg || (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_SYSKEYDOWN))
        return FALSE;
    char32_t ch = 0;
    UINT vk = static_cast<UINT>(lpMsg->wParam & 0xFFFF);
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto it = state().typed.find(lpMsg->hwnd);
        if (it == state().typed.end())
            return FALSE;
        // Presses before this one that the program did not translate are dropped.
        auto& q = it->second;
        auto hit = std::find_if(q.begin(), q.end(), [&](const auto& e) { return e.first == vk; });
        if (hit == q.end())
            return FALSE;
        ch = hit->second;
        q.erase(q.begin(), hit + 1);
        if (q.empty())
            state().typed.erase(it);
    }
    if (!ch)
        return FALSE;
    std::string bytes;
    qmplat::appendUtf8(bytes, static_cast<char32_t>(ch));
    UINT charMsg = lpMsg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    for (char b : bytes)
        PostMessageA(lpMsg->hwnd, charMsg, static_cast<WPARAM>(static_cast<unsigned char>(b)), lpMsg->lParam);
    return TRUE;
}

namespace qmplat {

bool injectMouse(MouseAction action, POINT screen) {
    HWND target = nullptr, leave = nullptr;
    UINT msg = WM_MOUSEMOVE;
    WPARAM keys = 0;
    POINT client{};
    int hit = HTCLIENT;
    bool setCursor = false;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        InputState& s = state();
        s.cursor = screen;
        if (s.capture && !findWindow(s.capture))
            s.capture = nullptr;
        if (s.pressed && !findWindow(s.pressed))
            s.pressed = nullptr;
        // While the button is held the mouse stays with the window it went down on.
        bool held = s.buttonDown && s.pressed;
        target = s.capture ? s.capture : held ? s.pressed : hitTest(screen);
        if (target && !s.capture) {
            hit = held ? s.pressedHit : hitCode(findWindow(target), screen);
            setCursor = !held;
        }
        if (s.tracked && (!findWindow(s.tracked) || s.tracked != hitTest(screen))) {
            leave = findWindow(s.tracked) ? s.tracked : nullptr;
            s.tracked = nullptr;
        }
        bool dbl = false;
        if (action == MouseAction::LeftDown) {
            s.buttonDown = true;
            s.pressed = target;
            s.pressedHit = hit;
            uint64_t now = machineNowMs();
            bool near = std::abs(screen.x - s.lastDown.x) <= 2 && std::abs(screen.y - s.lastDown.y) <= 2;
            auto w = target ? findWindow(target) : nullptr;
            dbl = w && w->cls && (w->cls->info.style & CS_DBLCLKS) && near && target == s.lastDownWindow &&
                  now - s.lastDownTime <= kDoubleClickMs;
            msg = dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
            // A third press starts a new pair.
            s.lastDownTime = dbl ? 0 : now;
            s.lastDown = screen;
            s.lastDownWindow = target;
        } else if (action == MouseAction::LeftUp) {
            msg = WM_LBUTTONUP;
            s.buttonDown = false;
            s.pressed = nullptr;
        }
        if (hit != HTCLIENT) {
            // On the frame: the non-client messages, with the hit code and the screen point.
            msg = msg == WM_MOUSEMOVE       ? WM_NCMOUSEMOVE
                  : msg == WM_LBUTTONUP     ? WM_NCLBUTTONUP
                  : msg == WM_LBUTTONDBLCLK ? WM_NCLBUTTONDBLCLK
                                            : WM_NCLBUTTONDOWN;
            keys = static_cast<WPARAM>(hit);
            client = screen;
        } else {
            if (s.buttonDown)
                keys |= MK_LBUTTON;
            if (s.keys[VK_SHIFT])
                keys |= MK_SHIFT;
            if (s.keys[VK_CONTROL])
                keys |= MK_CONTROL;
            if (target) {
                POINT o = screenOrigin(findWindow(target));
                client = {screen.x - o.x, screen.y - o.y};
            }
        }
    }
    if (leave)
        PostMessageA(leave, WM_MOUSELEAVE, 0, 0);
    if (!target)
        return false;
    // The window chooses the cursor before the mouse message reaches it.
    if (setCursor)
        PostMessageA(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                     MAKELONG(static_cast<WORD>(hit), static_cast<WORD>(msg)));
    return PostMessageA(target, msg, keys, pointParam(client)) != FALSE;
}

bool injectClick(POINT screen) {
    return injectMouse(MouseAction::Move, screen) && injectMouse(MouseAction::LeftDown, screen) &&
           injectMouse(MouseAction::LeftUp, screen);
}

namespace {

// The character a key types with the shift state given; 0 for keys that type none.
char32_t typedBy(UINT vk, bool shift) {
    switch (vk) {
    case VK_RETURN:
        return '\r';
    case VK_ESCAPE:
        return 0x1B;
    case VK_TAB:
        return '\t';
    case VK_SPACE:
        return ' ';
    case VK_BACK:
        return 0x08;
    default:
        if (vk >= 'A' && vk <= 'Z')
            return shift ? vk : vk + ('a' - 'A');
        if (vk >= '0' && vk <= '9')
            return vk;
        return 0;
    }
}

bool postKey(UINT vk, bool down, bool alt, char32_t packet) {
    HWND target;
    LPARAM lParam;
    // The machine's foreground window, when it is one of this process's, takes keys nobody has
    // the focus for.
    HWND foreground = GetForegroundWindow();
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        InputState& s = state();
        if (!foreground || !findWindow(foreground))
            foreground = localForeground();
        target = s.focus && findWindow(s.focus) ? s.focus : foreground;
        bool was = s.keys[vk];
        s.keys[vk] = down;
        // Repeat count 1, the context code with Alt, the previous state and the transition.
        lParam =
            1 | (alt ? (1 << 29) : 0) | (was ? (1 << 30) : 0) | (down ? 0 : static_cast<LPARAM>(1u << 31));
        if (!target || !findWindow(target))
            return false;
        if (down) {
            char32_t ch = vk == VK_PACKET ? packet : typedBy(vk, s.keys[VK_SHIFT]);
            if (ch)
                s.typed[target].push_back({vk, ch});
        }
    }
    UINT msg = alt || vk == VK_MENU ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    return PostMessageA(target, msg, vk, lParam) != FALSE;
}

} // namespace

bool injectKey(UINT vk, bool down, bool alt) {
    if (vk == VK_PACKET)
        return false; // typed text comes through injectText
    return postKey(vk, down, alt, 0);
}

bool injectText(const std::string& utf8) {
    // Decoding as the drawing layer does: a bad byte types U+FFFD.
    std::u32string cps;
    for (size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = n > 0 && i + n <= utf8.size();
        for (int k = 1; ok && k < n; ++k) {
            auto c = static_cast<unsigned char>(utf8[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            cps.push_back(0xFFFD);
            ++i;
            continue;
        }
        cps.push_back(cp);
        i += static_cast<size_t>(n);
    }
    for (char32_t cp : cps)
        if (!postKey(VK_PACKET, true, false, cp) || !postKey(VK_PACKET, false, false, 0))
            return false;
    return true;
}

} // namespace qmplat
