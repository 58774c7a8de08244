// CWnd: attaching objects to windows, routing messages through the message maps, reflecting
// notifications to controls, and the modal loop.
#include "MfcInternal.h"
#include "mfc/afxwin.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// Objects attached to windows, for every thread of the process (a window may be sent messages
// from its own thread only, but objects are looked up from others, e.g. PostMessage targets).
std::mutex& mapMutex() {
    // Built on first use, so it is ready even when a CWnd is attached during static
    // initialisation.
    static std::mutex m;
    return m;
}
std::unordered_map<HWND, CWnd*>& permanentMap() {
    // Allocated once and not freed, so a CWnd with static storage can still remove its entry while
    // the program exits.
    static auto* m = new std::unordered_map<HWND, CWnd*>;
    return *m;
}

// Wrappers of windows that no object owns, made on demand by FromHandle for this thread.
std::unordered_map<HWND, std::unique_ptr<CWnd>>& temporaryMap() {
    thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> m;
    return m;
}

// The object the thread is creating a window for, and the thread's creation hook.
thread_local CWnd* t_pWndInit = nullptr;
thread_local HHOOK t_cbtHook = nullptr;

void attachPermanent(HWND hWnd, CWnd* wnd) {
    std::lock_guard<std::mutex> g(mapMutex());
    // Overwrites any entry left for the same handle value, which Windows may reuse.
    permanentMap()[hWnd] = wnd;
}

void detachPermanent(HWND hWnd) {
    std::lock_guard<std::mutex> g(mapMutex());
    permanentMap().erase(hWnd);
}

} // namespace

// Takes the thread's next created window for the object waiting in t_pWndInit, before the
// window sees WM_NCCREATE.
LRESULT CALLBACK afxCbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && t_pWndInit) {
        CWnd* wnd = t_pWndInit;
        // Cleared before anything else, so child windows created while this one handles WM_CREATE
        // are not taken for the same object.
        t_pWndInit = nullptr;
        HWND hWnd = reinterpret_cast<HWND>(wParam);
        // The handle and the map entry must be in place before the procedure is swapped, because
        // AfxWndProc finds its object through the map. The previous procedure is kept in
        // m_pfnSuper for messages the object does not handle.
        wnd->m_hWnd = hWnd;
        attachPermanent(hWnd, wnd);
        wnd->m_pfnSuper = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    }
    // Passed on in each case; a nonzero result from a CBT hook would stop the window from being
    // created.
    return ::CallNextHookEx(t_cbtHook, code, wParam, lParam);
}

// Installs the hook on the thread's first call and reuses it later. The caller must then create
// the window or call afxCancelCreationHook, or the thread's next unrelated window would be
// attached to `wnd`.
bool afxHookNextCreation(CWnd* wnd) {
    if (!t_cbtHook) {
        t_cbtHook = ::SetWindowsHookExA(WH_CBT, &afxCbtHook, nullptr, ::GetCurrentThreadId());
        if (!t_cbtHook)
            return false;
    }
    t_pWndInit = wnd;
    return true;
}

void afxCancelCreationHook() {
    t_pWndInit = nullptr;
}

// ---- message maps of CCmdTarget and CWnd themselves
// -----------------------------------------------------------

namespace {
// The lookup loops call pfnGetBaseMap on each map without testing it, so a chain ends with a
// function returning null, not with a null pointer.
const AFX_MSGMAP* noBaseMap() {
    return nullptr;
}
// The entry with a null pfn ends a table; the loops test nothing else to find its end.
const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, 0, 0, 0, nullptr}};
} // namespace

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP map = {&noBaseMap, kNoEntries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

// Offers a command to the map of the most derived class first, then to its bases. A handler that
// returns FALSE declines, and the search goes on.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
    // Packs id and code the way WM_COMMAND does, so handlers take the same wParam from here as
    // from CWnd::OnCommand; lParam is 0, as no control is involved.
    const WPARAM wParam = MAKEWPARAM(nID, nCode);
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap()) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage == WM_COMMAND && e->nCode == UINT(nCode) && nID >= e->nID && nID <= e->nLastID) {
                LRESULT ignored = 0;
                if (e->pfn(this, wParam, 0, &ignored))
                    return TRUE;
            }
        }
    }
    return FALSE;
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // CWnd's chain ends here rather than continuing to CCmdTarget, whose own table is empty as
    // well.
    static const AFX_MSGMAP map = {&noBaseMap, kNoEntries};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- attaching ----------------------------------------------------------------------------

CWnd::CWnd() = default;

// Derived parts are already destroyed at this point, so messages sent by DestroyWindow, and the
// PostNcDestroy call, reach CWnd's own versions of the virtual methods. Temporary wrappers do not
// own their window and leave it alone.
CWnd::~CWnd() {
    if (m_hWnd && !m_bTemporary) {
        // An object going away with its window still there: the window is destroyed with it,
        // as the framework does, so no message reaches a freed object.
        HWND hWnd = m_hWnd;
        if (::IsWindow(hWnd))
            ::DestroyWindow(hWnd);
        // DestroyWindow normally gets here with m_hWnd cleared by AfxWndProc on WM_NCDESTROY. It
        // is still set if the window was already gone or was attached without being subclassed.
        if (m_hWnd) {
            detachPermanent(m_hWnd);
            m_hWnd = nullptr;
        }
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (!hWnd)
        return nullptr;
    // The lock covers the lookup only; the caller must make sure the object outlives its use of
    // the pointer.
    std::lock_guard<std::mutex> g(mapMutex());
    const auto it = permanentMap().find(hWnd);
    return it == permanentMap().end() ? nullptr : it->second;
}

// Returns the owning object if there is one, else this thread's wrapper for the handle, made once
// and reused. The map owns the wrapper, so callers must not delete it, and another thread gets a
// different one.
CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd)
        return nullptr;
    if (CWnd* w = FromHandlePermanent(hWnd))
        return w;
    auto& temps = temporaryMap();
    auto& slot = temps[hWnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = hWnd;
        // Stops the wrapper's destructor from destroying a window it does not own.
        slot->m_bTemporary = TRUE;
    }
    return slot.get();
}

BOOL CWnd::Attach(HWND hWnd) {
    // Keeps the pairing one to one: an object holds at most one window and a window has at most
    // one permanent object.
    if (!hWnd || m_hWnd || FromHandlePermanent(hWnd))
        return FALSE;
    m_hWnd = hWnd;
    // Only the lookup changes; messages reach the object's map once the window procedure is
    // swapped as well, as SubclassWindow does.
    attachPermanent(hWnd, this);
    return TRUE;
}

// Leaves the window procedure as it is. If that is still AfxWndProc, later messages find no object
// and go to DefWindowProcA; UnsubclassWindow restores the old procedure first.
HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    if (hWnd)
        detachPermanent(hWnd);
    m_hWnd = nullptr;
    return hWnd;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (!Attach(hWnd))
        return FALSE;
    // Runs with m_hWnd already valid but before messages are routed to this object.
    PreSubclassWindow();
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // No previous procedure means the swap failed, so the attachment is undone and the object can
    // be used again.
    if (!m_pfnSuper) {
        Detach();
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    if (!parent)
        return FALSE;
    HWND control = ::GetDlgItem(parent->m_hWnd, int(id));
    return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd)
        return nullptr;
    // Must come before Detach, which clears m_hWnd.
    if (m_pfnSuper)
        ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int cx,
                    int cy, HWND parent, HMENU idOrMenu, LPVOID param) {
    if (m_hWnd)
        return FALSE;
    // The hook attaches this object inside CreateWindowExA, so m_hWnd is already set when
    // WM_NCCREATE and WM_CREATE arrive.
    if (!afxHookNextCreation(this))
        return FALSE;
    HWND hWnd = ::CreateWindowExA(exStyle, className, windowName, style, x, y, cx, cy, parent, idOrMenu,
                                  AfxGetInstanceHandle(), param);
    // If creation failed before the hook ran, for example on an unknown class name, the object
    // would otherwise stay pending for the next window.
    t_pWndInit = nullptr;
    if (!hWnd) {
        // WM_NCCREATE or WM_CREATE refused: the window is gone, and so is our attachment.
        if (m_hWnd)
            Detach();
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  LPVOID param) {
    // Turns edges into a position and size, so a rect of 10, 20, 110, 50 becomes 100 by 30. For a
    // child window the menu argument carries the control id.
    return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(UINT_PTR(id)), param);
}

// m_hWnd is cleared by AfxWndProc during the call, not here. An override of PostNcDestroy may
// delete the object, so callers should not count on it still existing afterwards.
BOOL CWnd::DestroyWindow() {
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

// ---- routing ------------------------------------------------------------------------------

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Looked up for each message, so windows detached earlier get plain default handling.
    CWnd* wnd = CWnd::FromHandlePermanent(hWnd);
    if (!wnd)
        return ::DefWindowProcA(hWnd, message, wParam, lParam);
    // Default() replays the message being handled; nested messages keep their own.
    const MSG saved = wnd->m_lastMsg;
    wnd->m_lastMsg = MSG{hWnd, message, wParam, lParam, 0, {0, 0}};
    LRESULT result = 0;
    try {
        result = wnd->WindowProc(message, wParam, lParam);
    } catch (...) {
        // Restores the outer message on an exception too, or a later Default() in the outer
        // handler would replay the wrong one.
        wnd->m_lastMsg = saved;
        throw;
    }
    wnd->m_lastMsg = saved;
    // Done after WindowProc, because default handling of WM_NCDESTROY still needs m_pfnSuper and
    // m_hWnd.
    if (message == WM_NCDESTROY) {
        // The window is gone: give its procedure back, forget the handle, let the object end.
        if (wnd->m_pfnSuper)
            ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(wnd->m_pfnSuper));
        wnd->m_pfnSuper = nullptr;
        detachPermanent(hWnd);
        wnd->m_hWnd = nullptr;
        // Comes last, since an override may delete the object; wnd is not touched after it.
        wnd->PostNcDestroy();
    }
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // CallWindowProcA is needed instead of a direct call, because the stored value may be a
    // conversion handle rather than a function address.
    if (m_pfnSuper)
        return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Replays the message as it arrived, whatever a handler did to its own parameters. It makes sense
// only while AfxWndProc is handling a message for this object.
LRESULT CWnd::Default() {
    return DefWindowProc(m_lastMsg.message, m_lastMsg.wParam, m_lastMsg.lParam);
}

namespace {

// The control a WM_DRAWITEM or WM_CTLCOLOR* message is about.
HWND reflectedControl(UINT message, LPARAM lParam) {
    if (message == WM_DRAWITEM) {
        // For an owner-drawn menu hwndItem is a menu handle, for which the object lookup by the
        // caller finds nothing.
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        return item ? item->hwndItem : nullptr;
    }
    // The WM_CTLCOLOR* messages are numbered consecutively from MSGBOX to STATIC, and each carries
    // the control's handle in lParam.
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
        return reinterpret_cast<HWND>(lParam);
    return nullptr;
}

} // namespace

// Tries this window's own handlers first, then the control concerned. FALSE makes WindowProc fall
// back to DefWindowProc.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *result = 0;
            return TRUE;
        }
        return FALSE;
    }
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap()) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage == message && message != WM_COMMAND) {
                *result = 0;
                // A handler that returns FALSE declines the message, and the search continues with
                // later entries and base maps.
                if (e->pfn(this, wParam, lParam, result))
                    return TRUE;
            }
        }
    }
    // Unmapped WM_DRAWITEM and WM_CTLCOLOR* go back to the control they are about.
    if (HWND control = reflectedControl(message, lParam)) {
        // Only permanent objects are asked; a temporary wrapper is a plain CWnd, whose
        // OnChildNotify just declines.
        CWnd* child = FromHandlePermanent(control);
        if (child && child != this && child->OnChildNotify(message, wParam, lParam, result))
            return TRUE;
    }
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    // The low word is the id and the high word the notification code: wParam 0x00010064 is id 100
    // with code 1. An entry covers the ids from nID to nLastID, both included.
    const UINT id = LOWORD(wParam), code = HIWORD(wParam);
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap()) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage == WM_COMMAND && e->nCode == code && id >= e->nID && id <= e->nLastID) {
                LRESULT ignored = 0;
                if (e->pfn(this, wParam, lParam, &ignored))
                    return TRUE;
            }
        }
    }
    return FALSE;
}

// Controls override this to handle their own notifications; returning TRUE means *result holds the
// answer for the parent's message.
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) {
    return FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

// ---- modal loop ---------------------------------------------------------------------------

int CWnd::RunModalLoop(DWORD) {
    // The loop runs until EndModalLoop clears this flag, WM_QUIT arrives or GetMessageA fails. The
    // last two return -1, so a dialog result of -1 could not be told apart from them.
    m_bModalRunning = TRUE;
    bool idle = true;
    while (m_bModalRunning) {
        MSG msg;
        // OnModalIdle runs once when the queue becomes empty; idle then stays false, so the loop
        // blocks in GetMessageA until a message arrives and sets it again.
        if (idle && !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            idle = false;
            OnModalIdle();
            continue;
        }
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT ends this loop and every loop around it: post it again, keeping its code.
            ::PostQuitMessage(int(msg.wParam));
            m_nModalResult = -1;
            m_bModalRunning = FALSE;
            break;
        }
        if (got < 0) {
            m_nModalResult = -1;
            m_bModalRunning = FALSE;
            break;
        }
        // TRUE means a window on the way up already consumed the message, as with a dialog's
        // keyboard handling, so it must not be dispatched as well.
        if (!CWinThread::WalkPreTranslateTree(m_hWnd, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        idle = true;
    }
    return m_nModalResult;
}

void CWnd::EndModalLoop(int result) {
    // Stored even when no loop is running; the flag is tested next so that only a running loop
    // gets woken.
    m_nModalResult = result;
    if (m_bModalRunning) {
        m_bModalRunning = FALSE;
        ::PostMessageA(m_hWnd, WM_NULL, 0, 0); // wakes a loop waiting in GetMessageA
    }
}

// ---- wrappers -----------------------------------------------------------------------------

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

CWnd* CWnd::GetDlgItem(int id) const {
    // May be a temporary wrapper owned by this thread's map, or null when there is no such
    // control.
    return FromHandle(::GetDlgItem(m_hWnd, id));
}

CWnd* CWnd::GetOwner() const {
    return FromHandle(::GetWindow(m_hWnd, GW_OWNER));
}

void CWnd::GetWindowText(CString& text) const {
    const int n = ::GetWindowTextLengthA(m_hWnd);
    // 0 stands for an empty title as well as a failure; both give an empty string.
    if (n <= 0) {
        text.Empty();
        return;
    }
    // GetBuffer(n) provides n + 1 bytes, matching the count below, which includes the terminator.
    char* buf = text.GetBuffer(n);
    ::GetWindowTextA(m_hWnd, buf, n + 1);
    // Measures the text again, because the reported length may be larger than what was actually
    // copied.
    text.ReleaseBuffer();
}

// Treats the RECT as two consecutive POINTs, left/top and right/bottom, and converts each.
void CWnd::ScreenToClient(LPRECT rect) const {
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(rect));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(rect) + 1);
}

void CWnd::ClientToScreen(LPRECT rect) const {
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(rect));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(rect) + 1);
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    ::MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    HWND insertAfter = nullptr;
    // These four values are Win32 markers cast to CWnd*, not objects, so they must be recognised
    // before m_hWnd is read. HWND_TOP is 0, so a null `after` also ends up here.
    if (after == reinterpret_cast<const CWnd*>(HWND_TOPMOST) ||
        after == reinterpret_cast<const CWnd*>(HWND_TOP) ||
        after == reinterpret_cast<const CWnd*>(HWND_NOTOPMOST) ||
        after == reinterpret_cast<const CWnd*>(HWND_BOTTOM))
        insertAfter = reinterpret_cast<HWND>(const_cast<CWnd*>(after));
    else if (after)
        insertAfter = after->m_hWnd;
    return ::SetWindowPos(m_hWnd, insertAfter, x, y, cx, cy, flags);
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
    CRect mine;
    GetWindowRect(&mine);
    CRect area;
    // Centres on the given window or else the owner; if that is missing, hidden or minimised, on
    // the primary screen.
    HWND center = alternateOwner ? alternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    if (center && ::IsWindowVisible(center) && !::IsIconic(center))
        ::GetWindowRect(center, &area);
    else
        area = CRect(0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
    // With an area starting at 100 and 800 wide, a 300 wide window goes to 100 + 250 = 350. A
    // window larger than the area starts before its edge.
    const int x = area.left + (area.Width() - mine.Width()) / 2;
    const int y = area.top + (area.Height() - mine.Height()) / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::RedrawWindow(LPCRECT rect, CRgn* region, UINT flags) {
    return ::RedrawWindow(m_hWnd, rect, region ? HRGN(*region) : nullptr, flags);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    const DWORD style = GetStyle();
    // add is applied last, so a bit in both masks ends up set: style 5 with remove 4 and add 2
    // gives 3.
    const DWORD changed = (style & ~remove) | add;
    if (changed == style)
        return FALSE;
    ::SetWindowLongA(m_hWnd, GWL_STYLE, LONG(changed));
    // Some style changes show only after the frame is recalculated; the caller asks for that with
    // flags such as SWP_FRAMECHANGED, while size, position and order stay put.
    if (flags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}

CDC* CWnd::GetDC() {
    HDC dc = ::GetDC(m_hWnd);
    if (!dc)
        return nullptr;
    // The caller owns the wrapper and must hand it back through ReleaseDC on the same window,
    // which releases the DC and deletes the wrapper.
    auto* wrapper = new CDC;
    wrapper->Attach(dc);
    return wrapper;
}

int CWnd::ReleaseDC(CDC* dc) {
    if (!dc)
        return 0;
    // Detach takes the handle out of the wrapper before the delete, so the DC is given back here
    // alone.
    const int r = ::ReleaseDC(m_hWnd, dc->Detach());
    delete dc;
    return r;
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
    // The control does not take ownership, so the font must outlive its use there. Null selects
    // the system font.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->GetSafeHandle() : nullptr), redraw);
}

CFont* CWnd::GetFont() const {
    HFONT font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    // A control that uses the system font reports null.
    return font ? CFont::FromHandle(font) : nullptr;
}

// ---- wait cursor ----------------------------------------------------------------------------

void CCmdTarget::BeginWaitCursor() {
    HCURSOR previous = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
    // Only the outermost call saves the cursor; in a nested one the previous cursor is already the
    // wait cursor.
    if (m_waitDepth++ == 0)
        m_waitRestore = previous;
}

void CCmdTarget::EndWaitCursor() {
    // An End without a matching Begin is ignored, so the depth cannot go below 0.
    if (m_waitDepth == 0)
        return;
    if (--m_waitDepth == 0)
        ::SetCursor(m_waitRestore ? m_waitRestore : ::LoadCursorA(nullptr, IDC_ARROW));
}

void CCmdTarget::RestoreWaitCursor() {
    // Shows the wait cursor again if something changed it during the wait, without touching the
    // depth.
    if (m_waitDepth > 0)
        ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
}

void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT item) {
    LRESULT result = 0;
    // When a class maps WM_DRAWITEM and its handler calls this version, OnWndMsg does not get to
    // its own reflection, so the control is offered the message here, with the original parameters
    // from m_lastMsg.
    CWnd* child = item ? FromHandlePermanent(item->hwndItem) : nullptr;
    if (child && child != this &&
        child->OnChildNotify(WM_DRAWITEM, m_lastMsg.wParam, m_lastMsg.lParam, &result))
        return;
    Default();
}

HBRUSH CWnd::OnCtlColor(CDC*, CWnd* control, UINT) {
    LRESULT result = 0;
    CWnd* child = control ? FromHandlePermanent(control->m_hWnd) : nullptr;
    if (child && child != this &&
        child->OnChildNotify(m_lastMsg.message, m_lastMsg.wParam, m_lastMsg.lParam, &result))
        return reinterpret_cast<HBRUSH>(result);
    return reinterpret_cast<HBRUSH>(Default());
}
