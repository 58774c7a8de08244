// Update regions, WM_PAINT, BeginPaint/EndPaint, GetDC/ReleaseDC, window regions and the
// surfaces of top-level windows. A child draws into its top-level window's surface, clipped to
// what of it shows: its parents' areas, siblings in front when it clips them, its children when
// it clips those, and its window region.
#include "user/Paint.h"

#include "backend/Backend.h"
#include "gdi/GdiObjects.h"
#include "kernel/KernelObject.h"
#include "kernel/MachineContext.h"
#include "user/Frame.h"
#include "win32/frame.h"
#include "user/ThreadQueue.h"
#include "user/WindowTable.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace qmplat {

namespace {

struct PaintInfo {
    Region update; // client coordinates
    bool erase = false;
};

struct PaintTables {
    std::map<HWND, PaintInfo> paint;
    std::map<HWND, std::shared_ptr<Surface>> surfaces;
    std::map<HWND, Region> shapes; // window regions, window coordinates
    std::set<HWND> painted;        // top-level windows drawn on since they were last published
    std::map<HWND, std::pair<HICON, HICON>> icons; // small, big
    std::set<HWND> frameDirty;                     // frames to draw; a paint message will be made for them
    std::set<HWND> framePending;                   // frames whose paint message went out: drawn by BeginPaint
    std::set<HWND> pendingMarked;                  // shared top-level windows with a ".pending" file out
};

// Kernel lock held.
PaintTables& tables() {
    static auto* t = new PaintTables;
    return *t;
}

LONG widthOf(const RECT& r) {
    return r.right - r.left;
}
LONG heightOf(const RECT& r) {
    return r.bottom - r.top;
}

// Kernel lock held for all below.

std::shared_ptr<Window> topOf(std::shared_ptr<Window> w) {
    while (w && w->parent) {
        auto p = findWindow(w->parent);
        if (!p)
            break;
        w = p;
    }
    return w;
}

// Where the window's (0, 0) lies on its top-level window's surface.
POINT windowOffsetInTop(const std::shared_ptr<Window>& w) {
    POINT o{0, 0};
    for (auto cur = w; cur && cur->parent; cur = findWindow(cur->parent)) {
        auto parent = findWindow(cur->parent);
        POINT c = parent ? clientOffset(*parent) : POINT{0, 0};
        o.x += cur->rect.left + c.x;
        o.y += cur->rect.top + c.y;
    }
    return o;
}

// Where the window's client (0, 0) lies on its top-level window's surface.
POINT offsetInTop(const std::shared_ptr<Window>& w) {
    POINT o = windowOffsetInTop(w), c = clientOffset(*w);
    return {o.x + c.x, o.y + c.y};
}

// The window's own area on the surface: its rectangle and its window region.
Region ownArea(const std::shared_ptr<Window>& w) {
    POINT o = windowOffsetInTop(w);
    Region r(RECT{o.x, o.y, o.x + widthOf(w->rect), o.y + heightOf(w->rect)});
    auto shape = tables().shapes.find(w->hwnd);
    if (shape != tables().shapes.end()) {
        Region s = shape->second;
        s.translate(o.x, o.y);
        r.intersect(s);
    }
    return r;
}

// The window's client area on the surface, inside its window region.
Region clientArea(const std::shared_ptr<Window>& w) {
    POINT o = offsetInTop(w);
    SIZE c = clientSize(*w);
    Region r = ownArea(w);
    r.intersectRect({o.x, o.y, o.x + c.cx, o.y + c.cy});
    return r;
}

bool isShown(const std::shared_ptr<Window>& w) {
    for (auto cur = w; cur; cur = cur->parent ? findWindow(cur->parent) : nullptr)
        if (!(cur->style & WS_VISIBLE))
            return false;
    return true;
}

// What of the window (of its client area unless `whole`) shows, on its top-level window's
// surface.
Region visibleArea(const std::shared_ptr<Window>& w, bool clipChildren, bool whole = false) {
    if (!isShown(w))
        return Region();
    Region r = whole ? ownArea(w) : clientArea(w);
    std::shared_ptr<Window> cur = w;
    while (cur->parent) {
        auto parent = findWindow(cur->parent);
        if (!parent)
            break;
        r.intersect(clientArea(parent));
        // Siblings in front (earlier in the list) cut it when it clips them.
        if (cur->style & WS_CLIPSIBLINGS) {
            for (HWND s : parent->children) {
                if (s == cur->hwnd)
                    break;
                auto sib = findWindow(s);
                if (sib && (sib->style & WS_VISIBLE))
                    r.subtract(ownArea(sib));
            }
        }
        cur = parent;
    }
    if (clipChildren && (w->style & WS_CLIPCHILDREN))
        for (HWND c : w->children) {
            auto child = findWindow(c);
            if (child && (child->style & WS_VISIBLE))
                r.subtract(ownArea(child));
        }
    return r;
}

void wakeThread(DWORD thread) {
    if (auto q = ThreadQueue::find(thread))
        q->touch();
}

std::filesystem::path surfacePath(HWND hwnd, const char* suffix) {
    char name[48];
    std::snprintf(name, sizeof name, "%016llx.%s",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)), suffix);
    return currentMachine().runDir() / "surfaces" / name;
}

// Tells the machine that the window's picture is about to change: while run/surfaces/
// HWND.pending exists, a screenshot waits (a bounded time) for the next published frame.
void markPaintPending(const std::shared_ptr<Window>& w) {
    auto top = topOf(w);
    if (!top || !top->shared || tables().pendingMarked.count(top->hwnd))
        return;
    tables().pendingMarked.insert(top->hwnd);
    std::error_code ec;
    std::filesystem::create_directories(currentMachine().runDir() / "surfaces", ec);
    if (FILE* f = std::fopen(surfacePath(top->hwnd, "pending").c_str(), "wb"))
        std::fclose(f);
}

void clearPaintPending(HWND top) {
    if (!tables().pendingMarked.erase(top))
        return;
    std::error_code ec;
    std::filesystem::remove(surfacePath(top, "pending"), ec);
}

// Adds `area` (client coordinates of w) to the update region; a parent that does not clip its
// children passes the part over each shown child on to it.
void invalidateArea(const std::shared_ptr<Window>& w, Region area, bool erase) {
    SIZE size = clientSize(*w);
    area.intersectRect({0, 0, size.cx, size.cy});
    if (area.empty())
        return;
    PaintInfo& info = tables().paint[w->hwnd];
    info.update.unite(area);
    info.erase = info.erase || erase;
    markPaintPending(w);
    wakeThread(w->thread);
    if (w->style & WS_CLIPCHILDREN)
        return;
    for (HWND c : w->children) {
        auto child = findWindow(c);
        if (!child || !(child->style & WS_VISIBLE))
            continue;
        Region part = area;
        POINT inset = clientOffset(*child);
        part.translate(-child->rect.left - inset.x, -child->rect.top - inset.y);
        invalidateArea(child, part, erase);
    }
}

void validateArea(HWND hwnd, const RECT* rect) {
    auto it = tables().paint.find(hwnd);
    if (it == tables().paint.end())
        return;
    if (!rect) {
        tables().paint.erase(it);
        return;
    }
    it->second.update.subtract(Region(*rect));
    if (it->second.update.empty())
        tables().paint.erase(it);
}

bool needsPaint(HWND hwnd) {
    if (tables().frameDirty.count(hwnd))
        return true;
    auto it = tables().paint.find(hwnd);
    return it != tables().paint.end() && !it->second.update.empty();
}

// The paint message for the window goes out: its frame, when due, is drawn by BeginPaint.
HWND paintMessageFor(HWND hwnd) {
    if (tables().frameDirty.erase(hwnd))
        tables().framePending.insert(hwnd);
    return hwnd;
}

// Depth first: the window, then its children bottom to top, transparent ones last.
HWND firstToPaint(const std::shared_ptr<Window>& w, HWND filter) {
    if (!(w->style & WS_VISIBLE))
        return nullptr;
    if (needsPaint(w->hwnd) && matchesWindowFilter(filter, w->hwnd))
        return w->hwnd;
    for (bool transparentPass : {false, true})
        for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
            auto child = findWindow(*it);
            if (!child || ((child->exStyle & WS_EX_TRANSPARENT) != 0) != transparentPass)
                continue;
            if (HWND h = firstToPaint(child, filter))
                return h;
        }
    return nullptr;
}

std::shared_ptr<Surface> surfaceOf(const std::shared_ptr<Window>& top) {
    auto& s = tables().surfaces[top->hwnd];
    int w = std::max<LONG>(widthOf(top->rect), 1), h = std::max<LONG>(heightOf(top->rect), 1);
    if (!s) {
        s = std::make_shared<Surface>(w, h);
    } else if (s->width() != w || s->height() != h) {
        // Other threads may be drawing on it: the pixels change hands under the drawing lock.
        std::lock_guard<std::recursive_mutex> g(gdiMutex());
        s->resize(w, h, 0xFF000000u | pixelOf(GetSysColor(COLOR_BTNFACE)));
    }
    return s;
}

// A context over the window's client area (the whole window with `whole`) on its top-level
// surface, limited to `update` (client coordinates) when given.
HDC windowDc(HWND hwnd, const Region* update, RECT* box, bool whole = false) {
    DcTarget target;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(hwnd);
        if (!w)
            return nullptr;
        auto top = topOf(w);
        POINT o = whole ? windowOffsetInTop(w) : offsetInTop(w);
        Region vis = visibleArea(w, true, whole);
        vis.translate(-o.x, -o.y); // device coordinates of the window
        if (update)
            vis.intersect(*update);
        SIZE size = whole ? SIZE{widthOf(w->rect), heightOf(w->rect)} : clientSize(*w);
        if (box)
            *box = update ? update->box() : RECT{0, 0, size.cx, size.cy};
        target.surface = surfaceOf(top);
        tables().painted.insert(top->hwnd);
        target.origin = o;
        target.visible = vis;
    }
    return createWindowDc(hwnd, std::move(target));
}

// Writes the surface of a top-level window where other processes of the machine read it: the
// machine's run/surfaces/HWND.surface ("QMSF", u32 width, u32 height, rows of 0xAARRGGBB), by a
// rename, so a reader sees a whole frame or the one before.
void publishSurface(HWND hwnd, const Surface& s) {
    std::filesystem::path dir = currentMachine().runDir() / "surfaces";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    char name[40];
    std::snprintf(name, sizeof name, "%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    std::filesystem::path file = dir / (std::string(name) + ".surface");
    std::filesystem::path temp = dir / (std::string(name) + ".tmp");
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return; // nobody can look at it then; painting goes on
    uint32_t header[3] = {0x46534D51u, static_cast<uint32_t>(s.width()), static_cast<uint32_t>(s.height())};
    bool ok = std::fwrite(header, sizeof header, 1, f) == 1;
    for (int y = 0; ok && y < s.height(); ++y)
        ok = std::fwrite(const_cast<Surface&>(s).row(y), 4, static_cast<size_t>(s.width()), f) ==
             static_cast<size_t>(s.width());
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        std::filesystem::rename(temp, file, ec);
    else
        std::filesystem::remove(temp, ec);
}

// Writes the window's region where other processes of the machine hit-test with it: the
// machine's run/surfaces/HWND.shape ("QMRG", u32 count, count rectangles of four i32 in window
// coordinates), by a rename; no region removes the file.
void publishShape(HWND hwnd, const Region* shape) {
    std::error_code ec;
    std::filesystem::path file = surfacePath(hwnd, "shape");
    if (!shape) {
        std::filesystem::remove(file, ec);
        return;
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::path temp = surfacePath(hwnd, "shape.tmp");
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return; // other processes then hit the whole rectangle
    std::vector<RECT> rects = shape->rects();
    uint32_t header[2] = {0x47524D51u, static_cast<uint32_t>(rects.size())};
    bool ok = std::fwrite(header, sizeof header, 1, f) == 1;
    for (const RECT& r : rects) {
        int32_t v[4] = {r.left, r.top, r.right, r.bottom};
        ok = ok && std::fwrite(v, sizeof v, 1, f) == 1;
    }
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        std::filesystem::rename(temp, file, ec);
    else
        std::filesystem::remove(temp, ec);
}

// Kernel lock held: publishes what this thread drew since the last time.
void publishPainted(DWORD thread) {
    auto& painted = tables().painted;
    for (auto it = painted.begin(); it != painted.end();) {
        auto w = findWindow(*it);
        if (!w) {
            it = painted.erase(it);
            continue;
        }
        if (w->thread != thread) {
            ++it;
            continue;
        }
        auto s = tables().surfaces.find(*it);
        if (s != tables().surfaces.end()) {
            std::lock_guard<std::recursive_mutex> g(gdiMutex());
            if (w->shared)
                publishSurface(*it, *s->second);
            backendFramePublished(*it, *s->second);
        }
        it = painted.erase(it);
    }
}

} // namespace

bool nextPaintMessage(DWORD thread, HWND filter, MSG* out) {
    for (const auto& w : windowsOfThread(thread)) {
        if (w->parent || w->messageOnly)
            continue;
        if (HWND h = firstToPaint(w, filter)) {
            *out = MSG{};
            out->hwnd = paintMessageFor(h);
            out->message = WM_PAINT;
            return true;
        }
    }
    // Children of windows of other threads paint on their own thread too.
    for (const auto& w : windowsOfThread(thread))
        if (w->parent && needsPaint(w->hwnd) && isShown(w) && matchesWindowFilter(filter, w->hwnd)) {
            auto parent = findWindow(w->parent);
            if (parent && parent->thread != thread) {
                *out = MSG{};
                out->hwnd = paintMessageFor(w->hwnd);
                out->message = WM_PAINT;
                return true;
            }
        }
    // No paint left: what the thread drew becomes visible to the machine.
    publishPainted(thread);
    for (const auto& w : windowsOfThread(thread))
        if (!w->parent)
            clearPaintPending(w->hwnd);
    return false;
}

void windowGeometryChanged(HWND hwnd, bool shown) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hwnd);
        if (!w || w->messageOnly)
            return;
        if (shown || (w->style & WS_VISIBLE)) {
            SIZE size = clientSize(*w);
            invalidateArea(w, Region(RECT{0, 0, size.cx, size.cy}), true);
            markFrameDirty(hwnd);
        }
        // What the window uncovers or moves over in its parent is painted again.
        if (auto parent = w->parent ? findWindow(w->parent) : nullptr) {
            SIZE size = clientSize(*parent);
            invalidateArea(parent, Region(RECT{0, 0, size.cx, size.cy}), true);
        }
    }
    backendWindowsChanged();
    notifyKernel();
}

void forgetWindowPaint(HWND hwnd) {
    if (tables().shapes.count(hwnd))
        publishShape(hwnd, nullptr);
    if (tables().surfaces.count(hwnd)) {
        char name[40];
        std::snprintf(name, sizeof name, "%016llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
        std::error_code ec;
        std::filesystem::remove(currentMachine().runDir() / "surfaces" / (std::string(name) + ".surface"),
                                ec);
    }
    tables().painted.erase(hwnd);
    tables().paint.erase(hwnd);
    backendWindowsChanged();
    tables().surfaces.erase(hwnd);
    tables().shapes.erase(hwnd);
    tables().icons.erase(hwnd);
    clearPaintPending(hwnd);
    tables().frameDirty.erase(hwnd);
    tables().framePending.erase(hwnd);
}

HICON windowIcon(HWND hwnd, int which) {
    auto it = tables().icons.find(hwnd);
    if (it == tables().icons.end())
        return nullptr;
    return which == ICON_SMALL ? it->second.first : it->second.second;
}

HICON setWindowIcon(HWND hwnd, int which, HICON icon) {
    auto& slot = tables().icons[hwnd];
    HICON& field = which == ICON_SMALL ? slot.first : slot.second;
    HICON old = field;
    field = icon;
    markFrameDirty(hwnd);
    return old;
}

void markFrameDirty(HWND hwnd) {
    auto w = findWindow(hwnd);
    if (!w || (w->style & WS_CAPTION) != WS_CAPTION || !(w->style & WS_VISIBLE))
        return;
    tables().frameDirty.insert(hwnd);
    markPaintPending(w);
    wakeThread(w->thread);
}

std::shared_ptr<Surface> topLevelSurface(HWND hwnd) {
    std::lock_guard<std::mutex> g(kernelMutex());
    auto w = findWindow(hwnd);
    if (!w || w->parent)
        return nullptr;
    return surfaceOf(w);
}

bool windowShapeContains(HWND hwnd, POINT windowPoint) {
    auto it = tables().shapes.find(hwnd);
    return it == tables().shapes.end() || it->second.contains(windowPoint.x, windowPoint.y);
}

HBRUSH classBrush(HWND hwnd) {
    auto w = findWindow(hwnd);
    return w && w->cls ? w->cls->info.hbrBackground : nullptr;
}

} // namespace qmplat

using namespace qmplat;

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(hWnd);
        if (!w)
            return FALSE;
        SIZE size = clientSize(*w);
        Region area(lpRect ? *lpRect : RECT{0, 0, size.cx, size.cy});
        invalidateArea(w, area, bErase != 0);
        if (!lpRect)
            markFrameDirty(hWnd);
    }
    notifyKernel();
    return TRUE;
}

BOOL WINAPI InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
    if (!hRgn)
        return InvalidateRect(hWnd, nullptr, bErase);
    Region area;
    {
        std::lock_guard<std::recursive_mutex> g(gdiMutex());
        auto r = lookupGdiAs<RegionObject>(hRgn, GdiKind::Region);
        if (!r)
            return FALSE;
        area = r->region;
    }
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(hWnd);
        if (!w)
            return FALSE;
        invalidateArea(w, area, bErase != 0);
    }
    notifyKernel();
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
    std::lock_guard<std::mutex> g(kernelMutex());
    if (!ownWindow(hWnd))
        return FALSE;
    validateArea(hWnd, lpRect);
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
    std::lock_guard<std::mutex> g(kernelMutex());
    if (!ownWindow(hWnd))
        return FALSE;
    auto it = tables().paint.find(hWnd);
    RECT box = it == tables().paint.end() ? RECT{0, 0, 0, 0} : it->second.update.box();
    if (lpRect)
        *lpRect = box;
    return box.right > box.left && box.bottom > box.top;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    bool paint;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(hWnd);
        if (!w)
            return FALSE;
        paint = needsPaint(hWnd) && isShown(w);
    }
    if (paint)
        SendMessageA(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
    if ((flags & RDW_INVALIDATE) && (flags & RDW_FRAME)) {
        std::lock_guard<std::mutex> g(kernelMutex());
        markFrameDirty(hWnd);
    }
    if (flags & RDW_INVALIDATE) {
        BOOL erase = (flags & RDW_ERASE) && !(flags & RDW_NOERASE);
        if (!(hrgnUpdate ? InvalidateRgn(hWnd, hrgnUpdate, erase) : InvalidateRect(hWnd, lprcUpdate, erase)))
            return FALSE;
        if (flags & RDW_ALLCHILDREN) {
            // Children are painted again whole, whether their parent clips them or not.
            std::vector<HWND> children;
            {
                std::lock_guard<std::mutex> g(kernelMutex());
                if (auto w = findWindow(hWnd))
                    children = w->children;
            }
            for (HWND c : children)
                RedrawWindow(c, nullptr, nullptr, (flags & ~RDW_UPDATENOW));
        }
    } else if (flags & RDW_VALIDATE) {
        ValidateRect(hWnd, lprcUpdate);
    } else if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
        std::vector<HWND> order{hWnd};
        for (size_t i = 0; i < order.size() && (flags & RDW_ALLCHILDREN); ++i) {
            std::lock_guard<std::mutex> g(kernelMutex());
            if (auto w = findWindow(order[i]))
                for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
                    order.push_back(*it);
        }
        for (HWND h : order)
            UpdateWindow(h);
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Region update;
    bool erase = false;
    bool frame = false;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (!ownWindow(hWnd))
            return nullptr;
        frame = tables().framePending.erase(hWnd) + tables().frameDirty.erase(hWnd) > 0;
        auto it = tables().paint.find(hWnd);
        if (it != tables().paint.end()) {
            update = it->second.update;
            erase = it->second.erase;
            tables().paint.erase(it);
        }
    }
    if (frame)
        SendMessageA(hWnd, WM_NCPAINT, 1, 0);
    RECT box{};
    HDC hdc = windowDc(hWnd, &update, &box);
    if (!hdc)
        return nullptr;
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = hdc;
    lpPaint->rcPaint = box;
    lpPaint->fErase = TRUE;
    if (erase && !update.empty())
        lpPaint->fErase = SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) ? FALSE : TRUE;
    return hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint)
        return FALSE;
    return DeleteDC(lpPaint->hdc);
}

HDC WINAPI GetDC(HWND hWnd) {
    if (!hWnd) {
        // The screen: measures, draws nothing of this process's.
        return CreateICA("DISPLAY", nullptr, nullptr, nullptr);
    }
    return windowDc(hWnd, nullptr, nullptr);
}

HDC WINAPI GetWindowDC(HWND hWnd) {
    if (!hWnd)
        return GetDC(nullptr);
    return windowDc(hWnd, nullptr, nullptr, true);
}

int WINAPI ReleaseDC(HWND, HDC hDC) {
    return DeleteDC(hDC) ? 1 : 0;
}

int WINAPI SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw) {
    std::optional<Region> shape;
    if (hRgn) {
        std::lock_guard<std::recursive_mutex> g(gdiMutex());
        auto r = lookupGdiAs<RegionObject>(hRgn, GdiKind::Region);
        if (!r)
            return 0;
        shape = r->region;
    }
    bool shared;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(hWnd);
        if (!w)
            return 0;
        shared = w->shared;
        if (shape)
            tables().shapes[hWnd] = *shape;
        else
            tables().shapes.erase(hWnd);
    }
    if (shared)
        publishShape(hWnd, shape ? &*shape : nullptr);
    // The window owns the region from here on.
    if (hRgn)
        DeleteObject(hRgn);
    if (bRedraw)
        windowGeometryChanged(hWnd, false);
    return 1;
}

int WINAPI GetWindowRgn(HWND hWnd, HRGN hRgn) {
    Region shape;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (!ownWindow(hWnd))
            return ERROR;
        auto it = tables().shapes.find(hWnd);
        if (it == tables().shapes.end())
            return ERROR;
        shape = it->second;
    }
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    auto r = lookupGdiAs<RegionObject>(hRgn, GdiKind::Region);
    if (!r)
        return ERROR;
    r->region = shape;
    return shape.complexity();
}

int WINAPI GetSystemMetrics(int nIndex) {
    SIZE screen;
    {
        std::lock_guard<std::recursive_mutex> g(gdiMutex());
        screen = screenSize();
    }
    switch (nIndex) {
    case SM_CXSCREEN:
        return screen.cx;
    case SM_CYSCREEN:
        return screen.cy;
    case SM_CXFULLSCREEN:
        return screen.cx;
    case SM_CYFULLSCREEN:
        return screen.cy - 18 - 28; // less the caption and the task bar
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CYCAPTION:
        return 19;
    case SM_CXSIZE:
        return 16;
    case SM_CYSIZE:
        return 14;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    default:
        return 0;
    }
}
