// Message functions over the per-thread queues.
#include "kernel/Clock.h"
#include "kernel/KernelObject.h"
#include "kernel/ThreadState.h"
#include "kernel/Wait.h"
#include "user/ThreadQueue.h"

using namespace qmplat;

namespace qmplat {
const WindowHooks& windowHooks();
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.message = Msg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto q = ThreadQueue::find(idThread);
        if (!q) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        q->post(msg);
    }
    notifyKernel();
    return TRUE;
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetLastError(ERROR_NOACCESS);
        return -1;
    }
    auto q = ThreadQueue::current();
    std::unique_lock<std::mutex> lk(kernelMutex());
    waitKernelUntil(lk, kNoDeadline, [&] { return q->peek(hWnd, wMsgFilterMin, wMsgFilterMax, true, lpMsg); });
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    auto q = ThreadQueue::current();
    std::lock_guard<std::mutex> g(kernelMutex());
    return q->peek(hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, lpMsg) ? TRUE : FALSE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    auto q = ThreadQueue::current();
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        q->setQuit(nExitCode);
    }
    notifyKernel();
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg)
        return FALSE;
    auto translate = windowHooks().translate;
    return translate ? translate(lpMsg) : FALSE;
}

// Thread messages (no window) are not dispatched; window messages go to the window layer.
LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg || !lpMsg->hwnd)
        return 0;
    auto dispatch = windowHooks().dispatch;
    if (!dispatch) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return dispatch(lpMsg);
}

BOOL WINAPI WaitMessage(void) {
    auto q = ThreadQueue::current();
    std::unique_lock<std::mutex> lk(kernelMutex());
    waitKernelUntil(lk, kNoDeadline, [&] { return q->hasMessages(); });
    return TRUE;
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                       DWORD) {
    if (nCount > MAXIMUM_WAIT_OBJECTS || (nCount > 0 && !pHandles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> objects;
    if (!resolveWaitHandles(nCount, pHandles, &objects))
        return WAIT_FAILED;
    auto q = ThreadQueue::current();
    return waitForObjects(objects, fWaitAll != FALSE, dwMilliseconds, false, [q] { return q->hasMessages(); });
}
