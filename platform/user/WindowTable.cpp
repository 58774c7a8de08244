/*
 * Holds this process's windows and classes in one table and keeps its indexes in step: the handle
 * map, the child lists, the top-level order, the class window counts and the foreground. addWindow
 * and removeWindow maintain them as a pair, and removal also clears the window's paint state and
 * queued messages. Handles come from a local counter or from blocks granted by the service, and
 * the same bookkeeping recognises handles already used up. Functions that call the service or a
 * window procedure take the kernel lock only for their table access.
 */
#include "user/WindowTable.h"

#include "user/Paint.h"

#include "kernel/KernelObject.h"
#include "kernel/MachineContext.h"
#include "kernel/ServiceClient.h"
#include "user/Inbox.h"
#include "user/ThreadQueue.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>

namespace qmplat {

namespace {

using namespace qmsim;

struct Tables {
    std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
    std::map<std::string, std::shared_ptr<WindowClass>> classes; // by lower-case name
    std::vector<HWND> topLevel;
    HWND foreground = nullptr;
    ATOM nextAtom = 0xC000;
    // Handle blocks handed to this process: [first, end).
    std::vector<std::pair<uintptr_t, uintptr_t>> blocks;
    // The unused rest of the newest block, with end excluded; it may be used only while generation
    // equals machineGeneration().
    uintptr_t next = 0, end = 0;
    uintptr_t nextLocal = 0x40000000;
    unsigned generation = 0;
};

Tables& tables() {
    static auto* t = new Tables;
    return *t;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

uintptr_t key(HWND h) {
    return reinterpret_cast<uintptr_t>(h);
}

} // namespace

HWND desktopWindow() {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
}

std::shared_ptr<Window> findWindow(HWND hwnd) {
    auto& w = tables().windows;
    auto it = w.find(key(hwnd));
    return it == w.end() ? nullptr : it->second;
}

std::shared_ptr<Window> ownWindow(HWND hwnd) {
    auto w = findWindow(hwnd);
    if (!w)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

bool isOwnDeadHandle(HWND hwnd) {
    uintptr_t h = key(hwnd);
    if (tables().windows.count(h))
        return false;
    if (h >= 0x40000000 && h < tables().nextLocal)
        return true;
    // Blocks of an earlier machine say nothing about this one's handles, whose service may
    // hand out the same numbers.
    if (tables().generation != machineGeneration())
        return false;
    // An older block counts as used up. In the newest one only numbers below next were given out:
    // with a block of 100 to 164 and next at 110, 105 is dead but 120 was never issued.
    for (auto [first, end] : tables().blocks)
        if (h >= first && h < end)
            return h < tables().next || tables().end != end;
    return false;
}

bool isSelfOrDescendant(HWND ancestor, HWND hwnd) {
    // The cap ends the walk even if parent links should form a loop. Owners are not followed, so
    // an owned pop-up is no descendant of its owner.
    for (int depth = 0; hwnd && depth < 256; ++depth) {
        if (hwnd == ancestor)
            return true;
        auto w = findWindow(hwnd);
        if (!w)
            return false;
        hwnd = w->parent;
    }
    return false;
}

std::shared_ptr<WindowClass> findClass(LPCSTR nameOrAtom) {
    if (!nameOrAtom)
        return nullptr;
    if (IS_INTRESOURCE(nameOrAtom)) {
        ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(nameOrAtom));
        for (auto& [n, c] : tables().classes)
            if (c->atom == atom)
                return c;
        return nullptr;
    }
    auto it = tables().classes.find(lower(nameOrAtom));
    return it == tables().classes.end() ? nullptr : it->second;
}

std::vector<HWND>& localTopLevel() {
    return tables().topLevel;
}

std::vector<std::shared_ptr<Window>> windowsOfThread(DWORD thread) {
    // Callers get a separate list, so they can remove windows while going through it.
    std::vector<std::shared_ptr<Window>> out;
    for (auto& [h, w] : tables().windows)
        if (w->thread == thread)
            out.push_back(w);
    return out;
}

void addWindow(const std::shared_ptr<Window>& w) {
    tables().windows[key(w->hwnd)] = w;
    ++w->cls->windows;
    // Both lists run front to back: a new child goes behind its siblings, a new top-level window
    // in front of the others.
    if (w->parent) {
        if (auto p = findWindow(w->parent))
            p->children.push_back(w->hwnd);
    } else if (!w->messageOnly) {
        auto& top = tables().topLevel;
        top.insert(top.begin(), w->hwnd);
    }
}

void removeWindow(HWND hwnd) {
    // This pointer keeps the record alive after the map entry is erased, and its thread is still
    // read after that.
    auto w = findWindow(hwnd);
    if (!w)
        return;
    forgetWindowPaint(hwnd);
    --w->cls->windows;
    if (w->parent) {
        if (auto p = findWindow(w->parent))
            p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
    }
    auto& top = tables().topLevel;
    top.erase(std::remove(top.begin(), top.end(), hwnd), top.end());
    if (tables().foreground == hwnd)
        tables().foreground = nullptr;
    tables().windows.erase(key(hwnd));
    if (auto q = ThreadQueue::find(w->thread))
        q->dropWindow(hwnd);
}

bool registerClass(const std::shared_ptr<WindowClass>& cls) {
    std::string k = lower(cls->name);
    if (tables().classes.count(k))
        return false;
    // Assigned after the duplicate check, so a refused registration uses up no atom.
    cls->atom = tables().nextAtom++;
    tables().classes[k] = cls;
    return true;
}

bool unregisterClass(const std::string& name, DWORD* error) {
    auto it = tables().classes.find(lower(name));
    if (it == tables().classes.end()) {
        *error = ERROR_CLASS_DOES_NOT_EXIST;
        return false;
    }
    if (it->second->windows > 0) {
        *error = ERROR_CLASS_HAS_WINDOWS;
        return false;
    }
    tables().classes.erase(it);
    return true;
}

HWND& localForeground() {
    return tables().foreground;
}

HWND allocateWindowHandle(bool shared) {
    Tables& t = tables();
    // When the block is used up, one pass fetches a new block without the lock and the next pass
    // takes a number from it. If the service call fails, the request turns into one for a local
    // number, so the loop does not depend on the service.
    for (;;) {
        uintptr_t h = 0;
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            if (!shared) {
                h = t.nextLocal++;
            } else if (t.next < t.end && t.generation == machineGeneration()) {
                h = t.next++;
            }
            if (h && t.windows.count(h))
                continue; // a window of an earlier machine kept this number
            if (h)
                return reinterpret_cast<HWND>(h);
        }
        std::string response;
        if (callService(proto::Family::Windows, proto::kWinAllocHandles, proto::Writer(), &response) !=
            ERROR_SUCCESS) {
            shared = false;
            continue;
        }
        proto::Reader r(response);
        uint64_t first = r.u64();
        uint32_t count = r.u32();
        std::lock_guard<std::mutex> g(kernelMutex());
        // The first block of a new machine discards the old list, whose numbers isOwnDeadHandle
        // would otherwise take for dead handles of this machine.
        if (t.generation != machineGeneration()) {
            t.blocks.clear();
            t.generation = machineGeneration();
        }
        // A reply of first 200 and count 50 provides handles 200 to 249.
        t.next = first;
        t.end = first + count;
        t.blocks.emplace_back(t.next, t.end);
    }
}

LRESULT callWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hwnd);
        if (!w)
            return 0;
        // Only the pointer leaves the locked block: the procedure may call window functions that
        // take the kernel lock themselves.
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

void publishWindow(HWND hwnd) {
    proto::Writer body;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hwnd);
        if (!w || !w->shared)
            return;
        // Style and text are read in one locked step so that they belong together; the service
        // call follows after the lock is released.
        body.u64(key(hwnd)).u32(w->style).u32(w->exStyle).str(w->text);
    }
    callService(proto::Family::Windows, proto::kWinUpdate, body, nullptr);
}

void destroyThreadWindows(DWORD thread) {
    std::vector<HWND> shared;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        for (auto& w : windowsOfThread(thread)) {
            if (w->shared)
                shared.push_back(w->hwnd);
            removeWindow(w->hwnd);
        }
    }
    for (HWND h : shared)
        Inbox::instance().removeWindow(h);
}

} // namespace qmplat
