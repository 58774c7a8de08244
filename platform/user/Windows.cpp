// Window classes and windows: creation, destruction, attributes, z-order and the foreground.
// Windows of another process are reached through the machine's window directory.
#include "kernel/KernelObject.h"
#include "kernel/ServiceClient.h"
#include "kernel/ThreadState.h"
#include "sim/protocol/WindowEntry.h"
#include "user/DirectChannel.h"
#include "user/Hooks.h"
#include "user/Inbox.h"
#include "user/Paint.h"
#include "user/ThreadQueue.h"
#include "user/Frame.h"
#include "user/WindowTable.h"
#include "user/Dialogs.h"

#include <algorithm>
#include <cstring>
#include <optional>

using namespace qmplat;

namespace {

using namespace qmsim;

uint64_t key(HWND h) {
    return reinterpret_cast<uintptr_t>(h);
}
HWND handleOf(uint64_t v) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
}

// The directory's entry of a window of another process.
std::optional<WindowEntry> remoteInfo(HWND hwnd) {
    // The result is empty when the inbox is unavailable, when the handle is a dead one of this
    // process and when the directory call fails; callers cannot tell these cases apart. Call it
    // without the kernel lock, which it takes itself.
    if (!hwnd || !Inbox::instance().ensure())
        return std::nullopt;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (isOwnDeadHandle(hwnd))
            return std::nullopt;
    }
    proto::Writer body;
    body.u64(key(hwnd));
    std::string response;
    if (callService(proto::Family::Windows, proto::kWinInfo, body, &response) != ERROR_SUCCESS)
        return std::nullopt;
    proto::Reader r(response);
    return WindowEntry::read(r);
}

// Cuts the text to size - 1 characters and adds the terminator: "Hello" into a buffer of 4 gives
// "Hel" with 3 copied. Cutting still counts as success; false means there was no usable buffer,
// and copied is then 0.
bool copyText(const std::string& text, LPSTR buffer, int size, int* copied) {
    if (!buffer || size <= 0) {
        *copied = 0;
        return false;
    }
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    *copied = static_cast<int>(n);
    return true;
}

bool registerInDirectory(const std::shared_ptr<Window>& w) {
    proto::Writer body;
    body.u64(key(w->hwnd))
        .u64(key(w->parent))
        .u64(key(w->owner))
        .u32(w->thread)
        .u32(w->style)
        .u32(w->exStyle);
    body.str(w->cls->name).str(w->text);
    // Signed coordinates travel as their 32-bit patterns, so a left edge of -8 is written as
    // 4294967288.
    body.u32(static_cast<uint32_t>(w->rect.left))
        .u32(static_cast<uint32_t>(w->rect.top))
        .u32(static_cast<uint32_t>(w->rect.right))
        .u32(static_cast<uint32_t>(w->rect.bottom))
        .u64(static_cast<uint64_t>(w->id));
    return callService(proto::Family::Windows, proto::kWinRegister, body, nullptr) == ERROR_SUCCESS;
}

// Works depth first: a window gets WM_DESTROY before its children and WM_NCDESTROY after them, and
// leaves the table only after both. Handles of shared windows are collected, children before
// parents, so that the caller can tell the directory when no lock is held.
void destroyTree(HWND hwnd, std::vector<HWND>* shared) {
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hwnd);
        if (!w)
            return;
        w->destroying = true;
        // Copied because each recursive call removes its window from the parent's own list, which
        // would upset a loop over that list.
        children = w->children;
    }
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    for (HWND c : children)
        destroyTree(c, shared);
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> g(kernelMutex());
    // Looked up again, because the handlers above ran without the lock and may have changed or
    // removed the window.
    auto w = findWindow(hwnd);
    if (w && w->shared)
        shared->push_back(hwnd);
    removeWindow(hwnd);
}

// Sends WM_WINDOWPOSCHANGING, lets the window change the request, applies it and answers the
// flags that were applied.
UINT changePosition(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    // The handler of WM_WINDOWPOSCHANGING may edit this record, so the code below takes position,
    // size, order and flags from pos and no longer from the arguments.
    WINDOWPOS pos{hwnd, insertAfter, x, y, cx, cy, flags};
    SendMessageA(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    bool zorder = false;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        // The handler may also have destroyed the window; 0 then says that no flags were applied.
        auto w = findWindow(hwnd);
        if (!w)
            return 0;
        if (!(pos.flags & SWP_NOMOVE)) {
            // The size is saved before the corner changes, so that a move keeps it. Moving
            // 10,10,110,60 to 30,40 gives 30,40,130,90.
            LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
            w->rect.left = pos.x;
            w->rect.top = pos.y;
            w->rect.right = pos.x + width;
            w->rect.bottom = pos.y + height;
        }
        // Comes after the move, so the new size is measured from the new top left corner.
        if (!(pos.flags & SWP_NOSIZE)) {
            w->rect.right = w->rect.left + pos.cx;
            w->rect.bottom = w->rect.top + pos.cy;
        }
        if (pos.flags & SWP_SHOWWINDOW)
            w->style |= WS_VISIBLE;
        if (pos.flags & SWP_HIDEWINDOW)
            w->style &= ~WS_VISIBLE;
        if (!(pos.flags & SWP_NOZORDER)) {
            zorder = true;
            // Just these special values touch the topmost bit. HWND_TOP or the handle of a sibling
            // leaves it as it was, and a child window cannot gain it.
            if (pos.hwndInsertAfter == HWND_TOPMOST && !w->parent)
                w->exStyle |= WS_EX_TOPMOST;
            else if (pos.hwndInsertAfter == HWND_NOTOPMOST || pos.hwndInsertAfter == HWND_BOTTOM)
                w->exStyle &= ~WS_EX_TOPMOST;
            auto& order = w->parent ? findWindow(w->parent)->children : localTopLevel();
            auto self = std::find(order.begin(), order.end(), hwnd);
            // The window is taken out before its new neighbour is looked up, so the iterator found
            // is valid for the insertion. With the order A, B, C, placing A after C first leaves
            // B, C and then gives B, C, A. A neighbour that is not in the list, which includes
            // HWND_TOP and HWND_TOPMOST, puts the window in front.
            if (self != order.end()) {
                order.erase(self);
                if (pos.hwndInsertAfter == HWND_BOTTOM)
                    order.push_back(hwnd);
                else if (auto after = std::find(order.begin(), order.end(), pos.hwndInsertAfter);
                         after != order.end())
                    order.insert(after + 1, hwnd);
                else
                    order.insert(order.begin(), hwnd);
            }
        }
    }
    // Carries the style bits changed above to the directory. The new place in the z-order needs
    // the separate call below.
    publishWindow(hwnd);
    if (zorder) {
        bool shared;
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            auto w = findWindow(hwnd);
            // Read under a fresh lock, since the window may have gone while the directory was
            // being told.
            shared = w && w->shared;
        }
        if (shared) {
            proto::Writer body;
            body.u64(key(hwnd)).u64(key(pos.hwndInsertAfter));
            callService(proto::Family::Windows, proto::kWinSetPos, body, nullptr);
        }
    }
    // A window shown, hidden, moved or resized is painted again, with what it uncovers.
    if (!(pos.flags & SWP_NOREDRAW) && ((pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED)) ||
                                        (pos.flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)))
        windowGeometryChanged(hwnd, (pos.flags & SWP_SHOWWINDOW) != 0);
    // Sent after the table and the directory calls, so a handler that asks for the window's
    // position or style gets the new values.
    SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return pos.flags;
}

// Turns a class argument into a name, because atoms are numbered by this process's own table. An
// empty result means that any class will do, unless unknownAtom is set: then the atom names no
// class and the caller must not search.
std::optional<std::string> optionalName(LPCSTR s, bool* unknownAtom) {
    *unknownAtom = false;
    if (!s)
        return std::nullopt;
    if (IS_INTRESOURCE(s)) {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto cls = findClass(s);
        if (!cls) {
            *unknownAtom = true;
            return std::nullopt;
        }
        return cls->name;
    }
    return std::string(s);
}

bool isDesktopOrNull(HWND h) {
    return h == nullptr || h == desktopWindow();
}

} // namespace

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
    // The atom test stands before the first character is read, since an atom passed as a pointer
    // must not be dereferenced. Negative extra sizes are refused here because CreateWindowExA
    // later converts cbWndExtra to an unsigned size.
    if (!lpWndClass || !lpWndClass->lpszClassName || IS_INTRESOURCE(lpWndClass->lpszClassName) ||
        !*lpWndClass->lpszClassName || lpWndClass->cbWndExtra < 0 || lpWndClass->cbClsExtra < 0 ||
        lpWndClass->cbWndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = lpWndClass->lpszClassName;
    cls->info = *lpWndClass;
    // The copied record still points at the caller's strings, which may not outlive this call.
    // Both pointers are therefore turned to the class's own strings, while a menu given as a
    // resource number is kept as it is.
    if (lpWndClass->lpszMenuName && !IS_INTRESOURCE(lpWndClass->lpszMenuName)) {
        cls->menuName = lpWndClass->lpszMenuName;
        cls->info.lpszMenuName = cls->menuName.c_str();
    }
    cls->info.lpszClassName = cls->name.c_str();
    std::lock_guard<std::mutex> g(kernelMutex());
    if (!registerClass(cls)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    return cls->atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
    std::lock_guard<std::mutex> g(kernelMutex());
    auto cls = findClass(lpClassName);
    // Preset for a class that is not found; unregisterClass replaces it with its own reason, such
    // as windows of the class that still exist.
    DWORD error = ERROR_CLASS_DOES_NOT_EXIST;
    if (!cls || !unregisterClass(cls->name, &error)) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR lpClassName, LPWNDCLASSA lpWndClass) {
    std::lock_guard<std::mutex> g(kernelMutex());
    auto cls = findClass(lpClassName);
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A null record makes the call a plain test for existence. The name pointers in the answer
    // refer to strings owned by the class, so they hold only as long as the class does.
    if (lpWndClass)
        *lpWndClass = cls->info;
    return TRUE;
}

// Checks the class and parent under the lock, fills the record, adds it to the table, lists it in
// the directory and only then sends the creation messages. The table comes first because
// callWindow finds the procedure by handle. If a hook or the window refuses, whatever still exists
// is destroyed and null is returned.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    registerControlClasses(); // the system's control classes exist before any window
    auto w = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        w->cls = findClass(lpClassName);
        if (!w->cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // A message-only window keeps a null parent, and its flag keeps it out of both the
        // top-level list and the directory.
        if (hWndParent == HWND_MESSAGE) {
            w->messageOnly = true;
        } else if (!isDesktopOrNull(hWndParent)) {
            // Only a window of this process is accepted; ownWindow has already set the last error
            // when there is none.
            auto parent = ownWindow(hWndParent);
            if (!parent)
                return nullptr;
            // The one argument means parent or owner depending on WS_CHILD. The two are stored
            // apart because a child is destroyed with its parent's tree, while DestroyWindow looks
            // for owned windows separately.
            if (dwStyle & WS_CHILD)
                w->parent = hWndParent;
            else
                w->owner = hWndParent;
        } else if ((dwStyle & WS_CHILD) && hWndParent == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER); // a child window needs a parent
            return nullptr;
        }
        // A child of the desktop window stands among the top-level windows, keeping its style.
    }
    ThreadQueue::current(); // the window's messages go to this thread's queue
    // Decides whether the handle comes from a service block or the local range, so it must be
    // known before allocation. Both steps run without the kernel lock, which allocateWindowHandle
    // takes itself.
    bool shared = !w->messageOnly && Inbox::instance().ensure();
    w->hwnd = allocateWindowHandle(shared);
    w->proc = w->cls->info.lpfnWndProc;
    w->thread = currentThreadId();
    // WS_VISIBLE is set by the ShowWindow below, after the window has handled WM_CREATE.
    w->style = dwStyle & ~WS_VISIBLE;
    if (!(dwStyle & (WS_CHILD | WS_POPUP)))
        w->style |= WS_CLIPSIBLINGS | WS_CAPTION; // overlapped windows always have a caption
    w->exStyle = dwExStyle;
    if (w->parent)
        w->exStyle &= ~WS_EX_TOPMOST;
    w->text = lpWindowName && !IS_INTRESOURCE(lpWindowName) ? lpWindowName : "";
    w->instance = hInstance;
    // For a child window hMenu carries the control's id; for other windows it is a menu and the id
    // stays 0.
    w->id = (dwStyle & WS_CHILD) ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
    // Zero-filled, so GetWindowLongPtrA gives 0 for extra bytes that were not set yet.
    w->extra.assign(static_cast<size_t>(w->cls->info.cbWndExtra), 0);
    // The marker is replaced before any sum is formed. With four defaults the rectangle becomes
    // 0,0,640,480.
    int x = X == CW_USEDEFAULT ? 0 : X, y = Y == CW_USEDEFAULT ? 0 : Y;
    int cx = nWidth == CW_USEDEFAULT ? 640 : nWidth, cy = nHeight == CW_USEDEFAULT ? 480 : nHeight;
    w->rect = RECT{x, y, x + cx, y + cy};
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        addWindow(w);
    }
    if (shared) {
        // Before the window is listed, so that senders find its process's endpoint with it.
        DirectChannel::instance().ensureEndpoint();
        // If registration fails, shared stays false: the window then works inside this process,
        // and publishWindow skips it.
        w->shared = registerInDirectory(w);
    }

    // The structure takes height before width and y before x. It carries the resolved numbers but
    // the caller's own style, so a handler sees WS_VISIBLE here although the window does not have
    // it yet.
    CREATESTRUCTA cs{
        lpParam,      hInstance,   hMenu,    hWndParent, cy, cx, y, x, static_cast<LONG>(dwStyle),
        lpWindowName, lpClassName, dwExStyle};
    // Each step runs only if the one before agreed. A hook refuses with false, WM_NCCREATE with 0
    // and WM_CREATE with -1, so a WM_CREATE answer of 0 is a success.
    bool created = qmplat::runCreateHooks(w->hwnd, &cs) &&
                   SendMessageA(w->hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) != 0 &&
                   SendMessageA(w->hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) != -1;
    // A handler can destroy the window and still report success, so its existence is checked as
    // well.
    if (!created || !IsWindow(w->hwnd)) {
        if (IsWindow(w->hwnd))
            DestroyWindow(w->hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwStyle & WS_VISIBLE)
        ShowWindow(w->hwnd, SW_SHOW);
    return w->hwnd;
}

// Only the thread that made the window may destroy it. Owned windows go first, then the window
// with its children, and the directory entries last; the lock is released between these stages
// because messages are sent.
BOOL WINAPI DestroyWindow(HWND hWnd) {
    std::vector<HWND> owned;
    DWORD self = currentThreadId(); // (its first use on a thread takes the kernel lock)
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(hWnd);
        if (!w)
            return FALSE;
        if (w->thread != self) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->destroying)
            return TRUE; // a DestroyWindow from the window's own WM_DESTROY
        // Set before the owned windows go, so that a handler of theirs that calls DestroyWindow on
        // this window returns at once and starts no second teardown.
        w->destroying = true;
        w->style &= ~WS_VISIBLE;
        // Handles are gathered first, because destroying an owned window sends messages and
        // changes the table, and neither can happen under this lock.
        for (auto& o : windowsOfThread(w->thread))
            if (o->owner == hWnd)
                owned.push_back(o->hwnd);
    }
    for (HWND o : owned)
        DestroyWindow(o);
    std::vector<HWND> shared;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hWnd);
        if (!w)
            return TRUE;
        w->destroying = false; // destroyTree marks the whole tree
    }
    destroyTree(hWnd, &shared);
    // Answered removals: once DestroyWindow returns, no process finds the window any more.
    for (HWND h : shared) {
        proto::Writer body;
        body.u64(key(h));
        if (callService(proto::Family::Windows, proto::kWinRemove, body, nullptr) != ERROR_SUCCESS)
            Inbox::instance().removeWindow(h);
    }
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    if (!hWnd)
        return FALSE;
    {
        // Goes from cheap to costly: the table, the handles known to be dead, the desktop handle
        // and only then a call to the service. That call comes after the locked block, since
        // remoteInfo takes the lock itself.
        std::lock_guard<std::mutex> g(kernelMutex());
        if (findWindow(hWnd))
            return TRUE;
        if (isOwnDeadHandle(hWnd))
            return FALSE;
    }
    if (hWnd == desktopWindow())
        return TRUE;
    return remoteInfo(hWnd) ? TRUE : FALSE;
}

BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
    std::lock_guard<std::mutex> g(kernelMutex());
    auto w = findWindow(hWnd);
    // The walk starts at the parent, so a window is not its own child. A window that has only an
    // owner gives FALSE.
    return w && w->parent && isSelfOrDescendant(hWndParent, w->parent) ? TRUE : FALSE;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(hWnd)) {
            switch (nIndex) {
            case GWLP_WNDPROC:
                return reinterpret_cast<LONG_PTR>(w->proc);
            case GWLP_HINSTANCE:
                return reinterpret_cast<LONG_PTR>(w->instance);
            case GWLP_HWNDPARENT:
                // One index answers for both relations, and at most one of them is set when a
                // window is created.
                return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
            case GWLP_ID:
                return w->id;
            case GWL_STYLE:
                // The step through LONG extends the sign, so a style with WS_POPUP, the top bit,
                // comes back as a negative number where LONG_PTR has 64 bits.
                return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
            case GWL_EXSTYLE:
                return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
            case GWLP_USERDATA:
                return w->userData;
            default:
                // The sign is tested first, because a negative index would become a huge unsigned
                // one. With an 8-byte LONG_PTR and 16 extra bytes, index 8 is the last one
                // accepted and 9 is refused.
                if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
                    LONG_PTR v;
                    // Any byte offset is allowed, so the value is copied bytewise; reading it
                    // through a LONG_PTR pointer could be misaligned.
                    std::memcpy(&v, w->extra.data() + nIndex, sizeof(v));
                    return v;
                }
                SetLastError(1413); // ERROR_INVALID_INDEX
                return 0;
            }
        }
    }
    auto e = remoteInfo(hWnd);
    if (!e) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // For a window of another process only the two style values are answered, from the directory's
    // entry. Other indexes are refused with an access error, which tells them apart from an
    // unknown handle.
    if (nIndex == GWL_STYLE)
        return static_cast<LONG_PTR>(static_cast<LONG>(e->style));
    if (nIndex == GWL_EXSTYLE)
        return static_cast<LONG_PTR>(static_cast<LONG>(e->exStyle));
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

// Returns the value that was replaced. Zero is also the answer on failure, so by itself it does
// not tell whether the change was made.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    LONG_PTR old = 0;
    bool publish = false;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(hWnd);
        if (!w)
            return 0; // another process's windows cannot be changed from here
        switch (nIndex) {
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
            break;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
            break;
        case GWLP_ID:
            old = w->id;
            w->id = dwNewLong;
            break;
        case GWL_STYLE:
            old = static_cast<LONG>(w->style);
            w->style = static_cast<DWORD>(dwNewLong);
            publish = true;
            break;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(w->exStyle);
            // The topmost bit changes only through SetWindowPos.
            w->exStyle = (static_cast<DWORD>(dwNewLong) & ~WS_EX_TOPMOST) | (w->exStyle & WS_EX_TOPMOST);
            publish = true;
            break;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = dwNewLong;
            break;
        default:
            if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
                // The old bytes are saved before the new ones overwrite them, with the same bounds
                // as in GetWindowLongPtrA.
                std::memcpy(&old, w->extra.data() + nIndex, sizeof(old));
                std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof(dwNewLong));
                break;
            }
            SetLastError(1413); // ERROR_INVALID_INDEX
            return 0;
        }
    }
    // Waits until the locked block has closed, because publishWindow takes the kernel lock itself.
    // Only the style values are published; the other attributes stay inside this process.
    if (publish)
        publishWindow(hWnd);
    return old;
}

LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
    // Keeps the low 32 bits, which is enough for styles but cuts off a pointer such as
    // GWLP_WNDPROC in a 64-bit process.
    return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex));
}
LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, dwNewLong));
}

// Windows of the calling thread answer WM_GETTEXT; other windows give the text they hold, so
// that asking never blocks on another thread's loop.
int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    // Ended up front, so that a call that fails leaves an empty string and not the buffer's old
    // contents.
    if (lpString && nMaxCount > 0)
        lpString[0] = '\0';
    bool ownThread = false;
    DWORD self = currentThreadId();
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(hWnd)) {
            if (w->thread != self) {
                int n;
                copyText(w->text, lpString, nMaxCount, &n);
                return n;
            }
            // Only noted here. WM_GETTEXT is sent after the lock is released, because window
            // procedures run without it.
            ownThread = true;
        }
    }
    if (ownThread) {
        if (!lpString || nMaxCount <= 0)
            return 0;
        return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                             reinterpret_cast<LPARAM>(lpString)));
    }
    auto e = remoteInfo(hWnd);
    if (!e) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // copyText sets this even when it refuses the buffer, so a null or zero-sized one answers 0.
    int n;
    copyText(e->caption, lpString, nMaxCount, &n);
    return n;
}

int WINAPI GetWindowTextLengthA(HWND hWnd) {
    // A window of this thread answers itself, as GetWindowTextA asks it: a password edit keeps
    // its text out of the caption, so the caption's length would be 0.
    bool ownThread = false;
    DWORD self = currentThreadId(); // before the kernel lock: its first use takes it
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(hWnd)) {
            if (w->thread != self)
                return static_cast<int>(w->text.size());
            ownThread = true;
        }
    }
    if (ownThread)
        return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
    auto e = remoteInfo(hWnd);
    if (!e) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(e->caption.size());
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        // Only windows of this process can be given a new text. An unknown handle gets the same
        // access error as a foreign one, since the directory is not asked.
        if (!findWindow(hWnd)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // A null text is passed on as an empty one, so the window procedure does not see a null
    // pointer.
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")) ? TRUE
                                                                                                 : FALSE;
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    std::string name;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(hWnd))
            name = w->cls->name;
    }
    // An empty name stands for a window not found in this process; RegisterClassA admits no class
    // with an empty name.
    if (name.empty()) {
        auto e = remoteInfo(hWnd);
        if (!e) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        name = e->className;
    }
    int n;
    // Fails only without a usable buffer. One that is merely too short gets the name cut to fit,
    // and the call succeeds.
    if (!copyText(name, lpClassName, nMaxCount, &n)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return n;
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    bool wasVisible;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(hWnd);
        if (!w)
            return FALSE;
        wasVisible = (w->style & WS_VISIBLE) != 0;
    }
    bool show = nCmdShow != SW_HIDE;
    // Nothing is sent when the visibility would not change. On both paths the return value tells
    // whether the window was visible before, not whether the call worked.
    if (show == wasVisible)
        return wasVisible ? TRUE : FALSE;
    SendMessageA(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    // Position, size and order are masked out, so the zeros handed to changePosition mean nothing
    // and the visible bit is what changes.
    UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
    if (nCmdShow == SW_SHOWNA || nCmdShow == SW_SHOWNOACTIVATE || nCmdShow == SW_HIDE)
        flags |= SWP_NOACTIVATE;
    changePosition(hWnd, nullptr, 0, 0, 0, 0, flags);
    return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(hWnd)) {
            // Visible only when every ancestor is visible too.
            for (auto a = w; a; a = a->parent ? findWindow(a->parent) : nullptr)
                if (!(a->style & WS_VISIBLE))
                    return FALSE;
            return TRUE;
        }
    }
    auto e = remoteInfo(hWnd);
    // A handle that the directory does not know counts as not visible, and no last error is set
    // here.
    return e && e->visible() ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(hWnd);
        if (!w)
            return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // bEnable may be any non-zero number, so the negation first makes it a bool. A disabled
        // window asked to be disabled compares true with true and returns before any message is
        // sent.
        if (wasDisabled == !bEnable)
            return wasDisabled ? TRUE : FALSE;
        if (bEnable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    // Published before WM_ENABLE, so the directory has been told of the new style by the time the
    // window's handler runs.
    publishWindow(hWnd);
    SendMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(hWnd))
            return (w->style & WS_DISABLED) ? FALSE : TRUE;
    }
    auto e = remoteInfo(hWnd);
    // A window that cannot be found counts as not enabled.
    return e && !(e->style & WS_DISABLED) ? TRUE : FALSE;
}

// The parent of a child window, the owner of a pop-up, else null.
HWND WINAPI GetParent(HWND hWnd) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(hWnd)) {
            // The style decides here, not the stored handles. An overlapped window gives null even
            // when it has an owner, while GetWindowLongPtrA with GWLP_HWNDPARENT reports that
            // owner.
            if (w->style & WS_CHILD)
                return w->parent;
            return (w->style & WS_POPUP) ? w->owner : nullptr;
        }
    }
    auto e = remoteInfo(hWnd);
    if (!e) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (e->style & WS_CHILD)
        return handleOf(e->parent);
    return (e->style & WS_POPUP) ? handleOf(e->owner) : nullptr;
}

HWND WINAPI GetDesktopWindow(void) {
    return desktopWindow();
}

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
    bool unknownAtom;
    auto cls = optionalName(lpszClass, &unknownAtom);
    // Without this return an unknown atom would look like a missing class argument, and the search
    // would match any class.
    if (unknownAtom)
        return nullptr;
    std::optional<std::string> caption;
    if (lpszWindow)
        caption = lpszWindow;
    // The desktop and null both mean the top-level windows, so one form is used from here on.
    HWND parent = isDesktopOrNull(hWndParent) ? nullptr : hWndParent;
    bool localParent;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        localParent = parent && findWindow(parent);
    }
    if (Inbox::instance().ensure()) {
        proto::Writer body;
        body.u64(key(parent)).u64(key(hWndChildAfter));
        // A flag goes before each string, so that an argument left out stays different from an
        // empty text.
        body.u8(cls ? 1 : 0).str(cls.value_or("")).u8(caption ? 1 : 0).str(caption.value_or(""));
        std::string response;
        if (callService(proto::Family::Windows, proto::kWinFind, body, &response) == ERROR_SUCCESS) {
            proto::Reader r(response);
            HWND found = handleOf(r.u64());
            // For top-level windows and foreign parents the directory's answer is final, even when
            // it is null. Under a parent of this process the search goes on, since a child whose
            // registration failed is known only here.
            if (found || !localParent)
                return found;
        }
    }
    // Without the directory (or for windows it does not hold): this process's windows.
    std::lock_guard<std::mutex> g(kernelMutex());
    std::vector<HWND> order;
    if (parent) {
        auto p = findWindow(parent);
        if (!p)
            return nullptr;
        order = p->children;
    } else {
        order = localTopLevel();
    }
    auto it = order.begin();
    if (hWndChildAfter) {
        // A starting window that is not in the list ends the search with null. Otherwise it begins
        // one place further, so a caller can walk through all matches by passing each result back
        // in.
        it = std::find(order.begin(), order.end(), hWndChildAfter);
        if (it == order.end())
            return nullptr;
        ++it;
    }
    for (; it != order.end(); ++it) {
        auto w = findWindow(*it);
        if (!w)
            continue;
        // Class names are compared without regard to case, as the class table does with its
        // lower-case keys, while a caption must match exactly.
        if (cls && strcasecmp(cls->c_str(), w->cls->name.c_str()) != 0)
            continue;
        if (caption && *caption != w->text)
            continue;
        return *it;
    }
    return nullptr;
}

namespace {

// Asks the directory for the windows below parent. If it cannot answer, both arguments are ignored
// and the result is this process's top-level list, which suits EnumWindows and its null parent.
std::vector<HWND> listWindows(HWND parent, bool allLevels) {
    std::vector<HWND> out;
    if (Inbox::instance().ensure()) {
        proto::Writer body;
        body.u64(key(parent)).u8(allLevels ? 1 : 0);
        std::string response;
        if (callService(proto::Family::Windows, proto::kWinList, body, &response) == ERROR_SUCCESS) {
            proto::Reader r(response);
            uint32_t n = r.u32();
            // Each entry is read in full although only its handle is kept, because the next entry
            // begins where this one ends.
            for (uint32_t i = 0; i < n; ++i)
                out.push_back(handleOf(WindowEntry::read(r).hwnd));
            return out;
        }
    }
    std::lock_guard<std::mutex> g(kernelMutex());
    return localTopLevel();
}

} // namespace

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The callback runs on a finished list and without the kernel lock, so it may create or
    // destroy windows. A handle can therefore be dead by the time it is passed on.
    for (HWND h : listWindows(nullptr, false))
        if (!lpEnumFunc(h, lParam))
            break;
    return TRUE;
}

// Every descendant, each window followed by its own descendants.
BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (isDesktopOrNull(hWndParent))
        return EnumWindows(lpEnumFunc, lParam);
    std::vector<HWND> all;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        std::vector<HWND> stack;
        if (auto p = findWindow(hWndParent))
            stack.assign(p->children.rbegin(), p->children.rend());
        // Children are pushed from back to front, so the front one is popped first. If A and B are
        // the children and A has a child A1, the list becomes A, A1, B.
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            all.push_back(h);
            if (auto w = findWindow(h))
                stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
        }
    }
    for (HWND h : all)
        if (!lpEnumFunc(h, lParam))
            break;
    return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    bool local;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        // Only the answer is kept, because changePosition sends messages and must be called
        // without this lock.
        local = findWindow(hWnd) != nullptr;
    }
    if (local) {
        changePosition(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags);
        return TRUE;
    }
    // Another process's window: its place in the z-order only.
    if (!remoteInfo(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!(uFlags & SWP_NOZORDER)) {
        proto::Writer body;
        body.u64(key(hWnd)).u64(key(hWndInsertAfter));
        uint32_t status = callService(proto::Family::Windows, proto::kWinSetPos, body, nullptr);
        if (status != ERROR_SUCCESS) {
            SetLastError(status);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL WINAPI BringWindowToTop(HWND hWnd) {
    return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

namespace {

// The window's rectangle on the screen, or its client area's from 0,0.
BOOL copyWindowRect(HWND hWnd, LPRECT lpRect, bool client) {
    std::lock_guard<std::mutex> g(kernelMutex());
    auto w = findWindow(hWnd);
    if (!w || !lpRect) {
        // When both the handle and the rectangle are bad, the handle's error wins. Windows of
        // other processes fail here too, since only this process's table is searched.
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // On the window path just the corner is converted and the stored size added again: a 100 by 50
    // child whose screen origin is 300,200 answers 300,200,400,250.
    if (client) {
        SIZE size = clientSize(*w); // inside the frame of a captioned window
        *lpRect = RECT{0, 0, size.cx, size.cy};
    } else {
        // A child's rectangle is kept in its parent's client coordinates and answered in the
        // screen's.
        const POINT origin = windowScreenOrigin(w);
        *lpRect = RECT{origin.x, origin.y, origin.x + (w->rect.right - w->rect.left),
                       origin.y + (w->rect.bottom - w->rect.top)};
    }
    return TRUE;
}

} // namespace

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    return copyWindowRect(hWnd, lpRect, false);
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    return copyWindowRect(hWnd, lpRect, true);
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
    // The null neighbour has no effect because SWP_NOZORDER is set; without that flag it would
    // move the window to the front.
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The service is asked first, and when it accepts, the local record is left alone. The code
    // below serves only when it is unavailable or refuses.
    if (Inbox::instance().ensure()) {
        proto::Writer body;
        body.u64(key(hWnd));
        if (callService(proto::Family::Windows, proto::kWinSetForeground, body, nullptr) == ERROR_SUCCESS)
            return TRUE;
    }
    std::lock_guard<std::mutex> g(kernelMutex());
    HWND top = hWnd;
    // Climbs to the top-level ancestor, as the local order and foreground hold no child windows.
    // Naming a button thus brings its whole window forward.
    while (auto w = findWindow(top)) {
        if (!w->parent)
            break;
        top = w->parent;
    }
    localForeground() = top;
    auto& order = localTopLevel();
    // Removed before it is put in front, so the window stands in the list only once.
    order.erase(std::remove(order.begin(), order.end(), top), order.end());
    order.insert(order.begin(), top);
    return TRUE;
}

HWND WINAPI GetForegroundWindow(void) {
    if (Inbox::instance().ensure()) {
        std::string response;
        // A successful answer is returned even when it is null. The local record counts only when
        // the service could not give one.
        if (callService(proto::Family::Windows, proto::kWinGetForeground, proto::Writer(), &response) ==
            ERROR_SUCCESS) {
            proto::Reader r(response);
            return handleOf(r.u64());
        }
    }
    std::lock_guard<std::mutex> g(kernelMutex());
    return localForeground();
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(hWnd)) {
            if (lpdwProcessId)
                *lpdwProcessId = GetCurrentProcessId();
            return w->thread;
        }
    }
    auto e = remoteInfo(hWnd);
    // The process id is written only when the window is found, so the caller's variable keeps its
    // old value for an unknown handle.
    if (!e) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId)
        *lpdwProcessId = e->process;
    return e->thread;
}

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // Calls the given procedure directly, without looking at the window's current one. A
    // replacement procedure can so hand messages on to the one that SetWindowLongPtrA returned;
    // going through the window again would lead back to itself.
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}
