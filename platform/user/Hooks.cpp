// The thread's CBT hooks. A hook chain belongs to one thread; the newest hook is called first
// and passes on with CallNextHookEx.
#include "win32.h"

#include "user/Hooks.h"

#include <algorithm>
#include <vector>

namespace {

struct Hook {
    HHOOK handle;
    HOOKPROC proc;
};

thread_local std::vector<Hook> t_hooks; // oldest first
thread_local uintptr_t t_nextHook = 0;

// The position of a hook in the chain, or the end.
std::vector<Hook>::iterator findHook(HHOOK h) {
    return std::find_if(t_hooks.begin(), t_hooks.end(), [h](const Hook& k) { return k.handle == h; });
}

} // namespace

HHOOK WINAPI SetWindowsHookExA(int idHook, HOOKPROC lpfn, HINSTANCE hMod, DWORD dwThreadId) {
    if (idHook != WH_CBT || !lpfn || hMod || (dwThreadId != 0 && dwThreadId != GetCurrentThreadId())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Handles are per thread and never reused within it.
    HHOOK h = reinterpret_cast<HHOOK>((++t_nextHook << 4) | 0x8);
    t_hooks.push_back({h, lpfn});
    return h;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
    auto it = findHook(hhk);
    if (it == t_hooks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    t_hooks.erase(it);
    return TRUE;
}

LRESULT WINAPI CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
    // The next hook is the one installed before `hhk`.
    auto it = findHook(hhk);
    if (it == t_hooks.end() || it == t_hooks.begin())
        return 0;
    const Hook next = *(it - 1);
    return next.proc(nCode, wParam, lParam);
}

namespace qmplat {

bool runCreateHooks(HWND hwnd, CREATESTRUCTA* cs) {
    if (t_hooks.empty())
        return true;
    CBT_CREATEWNDA info{cs, nullptr};
    const Hook newest = t_hooks.back();
    // A non-zero answer refuses the window.
    return newest.proc(HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&info)) == 0;
}

} // namespace qmplat
