// The dialog manager: dialogs from extended templates in the class "#32770", DefDlgProcA, the
// modal loop, the dialog keys, the default-button protocol and the message box. It reaches the
// controls only through their messages (WM_GETDLGCODE, BM_SETSTYLE, BM_CLICK, WM_SETFONT).
#include "user/Dialogs.h"

#include "kernel/MachineContext.h"
#include "user/DialogTemplate.h"
#include "user/Resources.h"
#include "qmplatform/screen.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qmplat {

namespace {

// Builds a dialog window and its controls from a parsed template, then answers messages and keys
// for it. createDialogFromBytes does the building, and runModalDialog adds a loop that runs until
// EndDialog marks the dialog's state as ended. DefDlgProcA offers a message to the program's
// dialog procedure first and handles what that declines. The state kept per window in dialogs()
// links these parts. It is entered once the window exists and dropped at WM_NCDESTROY, so stateOf
// can return null before and after. MessageBoxA writes a template in memory and runs it down the
// same modal path.
constexpr int kDialogExtra = 3 * static_cast<int>(sizeof(LONG_PTR)); // DWLP_MSGRESULT, DLGPROC, USER

// Held by shared_ptr so that a caller, above all the modal loop, can still read ended and result
// after the window is destroyed and the map entry is gone.
struct DialogState {
    HWND hwnd = nullptr;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    int defId = 0;              // 0: the first BS_DEFPUSHBUTTON of the template
    // Can differ from the button of defId: while another push button has the focus, that one is
    // drawn as the default.
    HWND defaultLook = nullptr; // the button drawn as the default one now
    HWND lastFocus = nullptr;
    HFONT font = nullptr;
    // Set when makeFont created the font, and false for the stock font, which must not be deleted.
    bool ownsFont = false;
    int baseX = 6, baseY = 13; // dialog base units in pixels
    std::vector<HWND> items;   // controls and child dialogs in tab order
};

// The mutex guards the map and not the fields of the states it points to.
struct Dialogs {
    std::mutex mutex;
    std::map<HWND, std::shared_ptr<DialogState>> map;
};

Dialogs& dialogs() {
    static auto* d = new Dialogs;
    return *d;
}

// Returns null for a window that is not a dialog. The lock is released on return, so callers are
// free to send messages while they hold the state.
std::shared_ptr<DialogState> stateOf(HWND hwnd) {
    std::lock_guard<std::mutex> g(dialogs().mutex);
    auto it = dialogs().map.find(hwnd);
    return it == dialogs().map.end() ? nullptr : it->second;
}

// The dialog procedure of a dialog being created, until its WM_NCCREATE stores it.
thread_local DLGPROC t_pendingProc = nullptr;

const char* dialogClass() {
    // The static initializer registers the class on the first call only. A class that already
    // exists counts as success.
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefDlgProcA;
        wc.cbWndExtra = kDialogExtra;
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = "#32770";
        return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    (void)registered;
    return "#32770";
}

DLGPROC procOf(HWND hDlg) {
    return reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hDlg, DWLP_DLGPROC));
}

DWORD styleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongPtrA(h, GWL_STYLE));
}

// The outermost dialog a window belongs to (child dialogs are pages of their parent).
HWND rootDialog(HWND h) {
    HWND root = nullptr;
    // Climbs only while the window is a child. For a popup, GetParent gives the owner, and going
    // on would wander into another dialog.
    for (HWND w = h; w; w = (styleOf(w) & WS_CHILD) ? GetParent(w) : nullptr)
        if (isDialogWindow(w))
            root = w;
    return root;
}

// The dialog's own visibility does not count: a dialog being made is still hidden.
bool isTabStop(HWND h) {
    DWORD s = styleOf(h);
    return (s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED);
}

// The tab stops of a dialog in order, the controls of visible pages (WS_EX_CONTROLPARENT
// child dialogs) in their place.
void collectTabStops(HWND dlg, std::vector<HWND>* out) {
    auto st = stateOf(dlg);
    if (!st)
        return;
    for (HWND h : st->items) {
        // The list is not trimmed when a control is destroyed, so dead handles are passed over
        // here.
        if (!IsWindow(h))
            continue;
        if (isDialogWindow(h)) {
            if ((GetWindowLongPtrA(h, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && (styleOf(h) & WS_VISIBLE) &&
                !(styleOf(h) & WS_DISABLED))
                collectTabStops(h, out);
        } else if (isTabStop(h)) {
            out->push_back(h);
        }
    }
}

// Looks for a control id in the dialog and its pages.
HWND findItemDeep(HWND dlg, int id) {
    auto st = stateOf(dlg);
    if (!st)
        return nullptr;
    // Direct controls are searched before any page, so an id used in both resolves to the dialog's
    // own control.
    for (HWND h : st->items)
        if (IsWindow(h) && !isDialogWindow(h) && GetDlgCtrlID(h) == id)
            return h;
    for (HWND h : st->items)
        if (IsWindow(h) && isDialogWindow(h))
            if (HWND found = findItemDeep(h, id))
                return found;
    // Reaches direct children that are not in items, such as controls a program created itself
    // after the template was built.
    return GetDlgItem(dlg, id);
}

HWND defaultButton(HWND dlg) {
    // Asked by message and not read from the state, so a dialog procedure may answer DM_GETDEFID
    // itself.
    LRESULT r = SendMessageA(dlg, DM_GETDEFID, 0, 0);
    if (HIWORD(r) != DC_HASDEFID)
        return nullptr;
    return findItemDeep(dlg, LOWORD(r));
}

void setButtonLook(HWND button, bool asDefault) {
    if (!button)
        return;
    // The control's own answer tells whether it is a push button. Others, such as check boxes, are
    // left alone because BM_SETSTYLE would turn them into push buttons.
    LRESULT code = SendMessageA(button, WM_GETDLGCODE, 0, 0);
    if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
        return;
    // Sent only when the look really changes, which spares a needless repaint.
    if (((code & DLGC_DEFPUSHBUTTON) != 0) != asDefault)
        SendMessageA(button, BM_SETSTYLE, asDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void moveFocus(HWND dlg, HWND to) {
    if (!to)
        return;
    SetFocus(to);
    // An edit taking the focus from the keyboard selects its text.
    if (SendMessageA(to, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageA(to, EM_SETSEL, 0, -1);
    (void)dlg;
}

// Sends the command of a button as if it were clicked: to the dialog, with the control's handle.
void sendCommand(HWND dlg, int id) {
    HWND ctl = findItemDeep(dlg, id);
    if (ctl && !IsWindowEnabled(ctl))
        return;
    SendMessageA(dlg, WM_COMMAND, MAKELONG(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
}

HFONT makeFont(const DialogTemplateData& t) {
    LOGFONTA lf{};
    int dpiY = static_cast<int>(currentProfile().dpiY);
    // A negative height asks for the character height without internal leading. With 8 points at
    // 96 dpi, MulDiv(8, 96, 72) gives 11, so the height is -11.
    lf.lfHeight = -MulDiv(t.points ? t.points : 8, dpiY ? dpiY : 96, 72);
    lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
    lf.lfItalic = t.italic;
    lf.lfCharSet = t.charset;
    // The structure was zeroed, so copying at most LF_FACESIZE - 1 characters leaves a terminator
    // even after a long name is cut.
    std::strncpy(lf.lfFaceName, t.face.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}

// Base units of a font: the average width of the Latin letters and the text height.
void measureFont(HFONT font, int* baseX, int* baseY) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return;
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICA tm{};
    SIZE sz{};
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The formula inside is a rounded division by the 52 letters: a width of 312 gives (12 + 1) /
    // 2 = 6, and 338 gives (13 + 1) / 2 = 7.
    if (GetTextMetricsA(dc, &tm) && GetTextExtentPoint32A(dc, letters, 52, &sz) && tm.tmHeight > 0) {
        *baseX = static_cast<int>((sz.cx / 26 + 1) / 2);
        *baseY = tm.tmHeight;
    }
    // The font has to be deselected before the context is deleted, since a font still selected
    // cannot be deleted later.
    if (old)
        SelectObject(dc, old);
    DeleteDC(dc);
}

// Sizes can differ by a pixel from mapping the width alone. With baseX 6, x = 1 and cx = 1 the
// edges are 2 and 3, so the width is 1, while mapping cx by itself would give 2. Controls that
// share an edge in the template therefore share it on screen.
RECT toPixels(const DialogState& st, short x, short y, short cx, short cy) {
    // Each edge is mapped on its own, as MapDialogRect maps a rectangle.
    return RECT{MulDiv(x, st.baseX, 4), MulDiv(y, st.baseY, 8), MulDiv(x + cx, st.baseX, 4),
                MulDiv(y + cy, st.baseY, 8)};
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Does nothing for an unknown window. The entry is removed under the lock, and the font is deleted
// after it is released.
void forgetDialog(HWND hwnd) {
    std::shared_ptr<DialogState> st;
    {
        std::lock_guard<std::mutex> g(dialogs().mutex);
        auto it = dialogs().map.find(hwnd);
        if (it == dialogs().map.end())
            return;
        st = it->second;
        dialogs().map.erase(it);
    }
    if (st->ownsFont && st->font)
        DeleteObject(st->font);
}

// Messages whose answer is the dialog procedure's own result rather than DWLP_MSGRESULT.
bool answersDirectly(UINT msg) {
    switch (msg) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return true;
    default:
        return false;
    }
}

} // namespace

bool isDialogWindow(HWND hwnd) {
    return stateOf(hwnd) != nullptr;
}

// Moves the default look as the focus moves. A push button that gains the focus takes the look,
// and when focus goes to another kind of control the look returns to the button of the default id.
// The default id itself does not change.
void dialogFocusChanged(HWND control) {
    HWND dlg = rootDialog(GetParent(control));
    if (!dlg)
        return;
    auto st = stateOf(dlg);
    if (!st)
        return;
    // For a control on a page, both the page and the outermost dialog remember it, so either can
    // restore the focus.
    HWND parent = GetParent(control);
    if (auto page = stateOf(parent))
        page->lastFocus = control;
    st->lastFocus = control;
    LRESULT code = SendMessageA(control, WM_GETDLGCODE, 0, 0);
    HWND def = defaultButton(dlg);
    HWND look = (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) ? control : def;
    // Before any focus change nothing is recorded, and the template's default button is the one
    // drawn as default.
    HWND previous = st->defaultLook ? st->defaultLook : def;
    // The old button loses the look before the new one gains it, so two buttons are not left drawn
    // as default.
    if (previous != look && IsWindow(previous))
        setButtonLook(previous, false);
    setButtonLook(look, true);
    st->defaultLook = look;
}

// Returns null when the template is unreadable, a window cannot be made, or the dialog is
// destroyed during WM_INITDIALOG. The steps depend on their order: font before base units, base
// units before any position, controls before WM_INITDIALOG, and showing last.
HWND createDialogFromBytes(HINSTANCE instance, const uint8_t* bytes, size_t size, HWND parent, DLGPROC proc,
                           LPARAM param, bool modal) {
    DialogTemplateData t;
    if (!parseDialogTemplate(bytes, size, &t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    registerControlClasses();
    auto st = std::make_shared<DialogState>();
    st->modal = modal;
    if (t.hasFont) {
        st->font = makeFont(t);
        st->ownsFont = st->font != nullptr;
    }
    if (!st->font)
        st->font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // If measuring fails, the 6 by 13 defaults of DialogState remain in force.
    measureFont(st->font, &st->baseX, &st->baseY);

    std::string cls = t.windowClass.isOrdinal ? std::string() : t.windowClass.text;
    if (cls.empty())
        cls = dialogClass();
    else
        dialogClass();
    RECT r = toPixels(*st, t.x, t.y, t.cx, t.cy);
    // Created hidden so that nobody sees the dialog filling up. The untouched t.style is consulted
    // at the end to decide on showing it.
    DWORD style = t.style & ~WS_VISIBLE;
    // The template's size is the client area's: a top-level dialog's window is larger by its
    // frame and caption, so that nothing placed near its bottom or right edge is cut off.
    if (!(style & WS_CHILD)) {
        RECT in = frameInsets(style);
        r.right += in.left + in.right;
        r.bottom += in.top + in.bottom;
    }
    // WM_NCCREATE arrives inside CreateWindowExA, before the handle is known here, so the
    // procedure is handed over through the thread variable.
    t_pendingProc = proc;
    HWND dlg =
        CreateWindowExA(t.exStyle, cls.c_str(), t.title.c_str(), style, r.left, r.top, r.right - r.left,
                        r.bottom - r.top, parent, nullptr, instance, reinterpret_cast<LPVOID>(param));
    // Creation may fail before the variable is consumed. A leftover value would be picked up by
    // the next dialog made on this thread.
    t_pendingProc = nullptr;
    if (!dlg) {
        if (st->ownsFont)
            DeleteObject(st->font);
        return nullptr;
    }
    st->hwnd = dlg;
    {
        std::lock_guard<std::mutex> g(dialogs().mutex);
        dialogs().map[dlg] = st;
    }
    // Covers a template with its own window class whose procedure did not pass WM_NCCREATE on to
    // DefDlgProcA.
    if (!procOf(dlg))
        SetWindowLongPtrA(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    // A child dialog is a page of its parent dialog, in the parent's tab order.
    if ((style & WS_CHILD) && parent)
        if (auto parentState = stateOf(parent))
            parentState->items.push_back(dlg);
    if (t.hasFont)
        SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(st->font), FALSE);

    for (const DialogItemTemplate& item : t.items) {
        std::string itemClass = item.windowClass.isOrdinal ? predefinedClassName(item.windowClass.ordinal)
                                                           : item.windowClass.text;
        if (itemClass.empty()) {
            DestroyWindow(dlg);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // A title given as an ordinal becomes text such as "#101", the usual way to name a
        // numbered resource in a string.
        std::string text = item.title.isOrdinal ? "#" + std::to_string(item.title.ordinal) : item.title.text;
        RECT ir = toPixels(*st, item.x, item.y, item.cx, item.cy);
        // The creation data belongs to the parsed template, so the pointer given to the control is
        // valid only until this function returns.
        HWND ctl = CreateWindowExA(
            item.exStyle, itemClass.c_str(), text.c_str(), item.style | WS_CHILD, ir.left, ir.top,
            ir.right - ir.left, ir.bottom - ir.top, dlg,
            reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance,
            item.creationData.empty() ? nullptr : const_cast<uint8_t*>(item.creationData.data()));
        if (!ctl) {
            // With this style a control that cannot be made is skipped and the rest of the dialog
            // is still built.
            if (t.style & DS_NOFAILCREATE)
                continue;
            // Saved first, because destroying the dialog can overwrite the last error.
            DWORD error = GetLastError();
            DestroyWindow(dlg);
            SetLastError(error ? error : ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        st->items.push_back(ctl);
        // The template's first default push button gives the dialog's default id.
        if (!st->defId && lower(itemClass) == "button" && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            st->defId = static_cast<int>(item.id);
        // Sent even when the template names no font, so that the controls use the same font the
        // layout was measured with.
        SendMessageA(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(st->font), FALSE);
    }

    std::vector<HWND> stops;
    collectTabStops(dlg, &stops);
    HWND first = stops.empty() ? nullptr : stops.front();
    // A nonzero answer asks for the focus to go to the first tab stop. Zero means the procedure
    // has dealt with the focus itself.
    LRESULT focus = SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (!IsWindow(dlg))
        return nullptr; // destroyed in WM_INITDIALOG
    // A page must not pull the focus away from its parent, and a dialog already ended will not be
    // shown.
    if (focus && first && !st->ended && !(style & WS_CHILD))
        moveFocus(dlg, first);
    // Shown through SWP_SHOWWINDOW, which a WM_WINDOWPOSCHANGING handler may clear. A modal
    // dialog is shown by its loop instead.
    if ((t.style & WS_VISIBLE) && !modal && !st->ended)
        ShowWindow(dlg, SW_SHOWNORMAL);
    return dlg;
}

INT_PTR runModalDialog(HINSTANCE instance, const uint8_t* bytes, size_t size, HWND owner, DLGPROC proc,
                       LPARAM param) {
    // The owner is the top-level window of the given one.
    while (owner && (styleOf(owner) & WS_CHILD))
        owner = GetParent(owner);
    HWND dlg = createDialogFromBytes(instance, bytes, size, owner, proc, param, true);
    if (!dlg)
        return -1;
    // Fetched once and held, since the map entry disappears if the window is destroyed while the
    // loop runs.
    auto st = stateOf(dlg);
    // An owner that was disabled already, for instance by an outer modal dialog, is left disabled
    // at the end.
    bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled)
        EnableWindow(owner, FALSE);
    bool quit = false;
    int quitCode = 0;
    bool shown = false;
    MSG msg;
    // If EndDialog was called in WM_INITDIALOG, the body never runs and the dialog is never shown.
    while (st && !st->ended && IsWindow(dlg)) {
        // Shown when its queue first empties, unless it ended before.
        if (!shown && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            shown = true;
            if (!st->ended)
                ShowWindow(dlg, SW_SHOWNORMAL);
            // Goes back to the loop condition, because handlers that run while the dialog is shown
            // may end or destroy it. GetMessageA would then wait for a message that might not
            // come.
            continue;
        }
        BOOL r = GetMessageA(&msg, nullptr, 0, 0);
        if (r == 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (r < 0)
            break;
        // This loop also serves the thread's other windows. Messages not meant for the dialog come
        // back FALSE and are dispatched in the ordinary way.
        if (!IsDialogMessageA(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // Three outcomes: the value given to EndDialog, 0 after a quit message, and -1 when the window
    // vanished without EndDialog or GetMessageA failed.
    INT_PTR result = st && st->ended ? st->result : (quit ? 0 : -1);
    // Enabled before the dialog is destroyed. The system activates another window at that moment,
    // and a disabled owner would be passed over.
    if (ownerWasEnabled)
        EnableWindow(owner, TRUE);
    if (IsWindow(dlg))
        DestroyWindow(dlg);
    // The quit message leaves every modal level with its code.
    if (quit)
        PostQuitMessage(quitCode);
    return result;
}

} // namespace qmplat

using namespace qmplat;

namespace {

// The template of a resource or global block, with the bytes it may be read within.
bool boundedTemplate(LPCDLGTEMPLATEA tmpl, size_t* size) {
    if (!tmpl || !knownMemoryExtent(tmpl, size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

bool templateResource(HINSTANCE instance, LPCSTR name, const uint8_t** bytes, size_t* size) {
    HRSRC res = FindResourceA(instance, name, RT_DIALOG);
    if (!res)
        return false;
    HGLOBAL data = LoadResource(instance, res);
    if (!data)
        return false;
    *bytes = static_cast<const uint8_t*>(LockResource(data));
    *size = SizeofResource(instance, res);
    return *bytes != nullptr;
}

} // namespace

HWND WINAPI CreateDialogIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA lpTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    size_t size = 0;
    if (!boundedTemplate(lpTemplate, &size))
        return nullptr;
    return createDialogFromBytes(hInstance, reinterpret_cast<const uint8_t*>(lpTemplate), size, hWndParent,
                                 lpDialogFunc, dwInitParam, false);
}

HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!templateResource(hInstance, lpTemplateName, &bytes, &size))
        return nullptr;
    return createDialogFromBytes(hInstance, bytes, size, hWndParent, lpDialogFunc, dwInitParam, false);
}

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    size_t size = 0;
    // For the modal calls failure is -1, as 0 can be a genuine result of EndDialog.
    if (!boundedTemplate(hDialogTemplate, &size))
        return -1;
    return runModalDialog(hInstance, reinterpret_cast<const uint8_t*>(hDialogTemplate), size, hWndParent,
                          lpDialogFunc, dwInitParam);
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!templateResource(hInstance, lpTemplateName, &bytes, &size))
        return -1;
    return runModalDialog(hInstance, bytes, size, hWndParent, lpDialogFunc, dwInitParam);
}

LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // The variable is cleared at its first use, so a dialog created from within this one's
    // creation does not inherit the procedure.
    if (Msg == WM_NCCREATE && t_pendingProc) {
        SetWindowLongPtrA(hDlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(t_pendingProc));
        t_pendingProc = nullptr;
    }
    if (DLGPROC proc = procOf(hDlg)) {
        // Reset before each call, so a procedure that returns TRUE without setting a result
        // answers 0 and not a value left by an earlier message.
        SetWindowLongPtrA(hDlg, DWLP_MSGRESULT, 0);
        INT_PTR r = proc(hDlg, Msg, wParam, lParam);
        // For the colour messages a zero result means no brush was given, and the defaults below
        // apply. WM_INITDIALOG returns even zero, since zero carries a meaning there.
        if (answersDirectly(Msg) && (r || Msg == WM_INITDIALOG))
            return r;
        if (r)
            return IsWindow(hDlg) ? GetWindowLongPtrA(hDlg, DWLP_MSGRESULT) : 0;
    }
    auto st = stateOf(hDlg);
    switch (Msg) {
    case WM_INITDIALOG:
        return 0;
    case WM_CLOSE:
        // Closing a dialog is its Cancel button.
        if (st)
            sendCommand(hDlg, IDCANCEL);
        else
            DestroyWindow(hDlg);
        return 0;
    case WM_SYSKEYDOWN:
        // Bit 29 of lParam is set while Alt is held down.
        if (wParam == VK_F4 && (lParam & (1 << 29))) {
            PostMessageA(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        forgetDialog(hDlg);
        break;
    case DM_GETDEFID:
        // The id travels in the low word and DC_HASDEFID in the high word. A dialog without a
        // default id answers plain 0.
        return st && st->defId ? MAKELONG(st->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID: {
        if (!st)
            return FALSE;
        // Has to be asked before defId changes, as the answer is derived from it.
        HWND old = defaultButton(hDlg);
        st->defId = static_cast<int>(wParam);
        HWND now = findItemDeep(hDlg, static_cast<int>(wParam));
        // The look moves at once unless a push button holding the focus keeps it.
        HWND focus = GetFocus();
        // The new default button itself does not count as holding the look back: if it has the
        // focus, it should be drawn as default at once.
        bool focusedButton =
            focus && focus != now && IsChild(hDlg, focus) &&
            (SendMessageA(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON));
        if (!focusedButton) {
            if (old && old != now)
                setButtonLook(old, false);
            // The button drawn as default may be neither the old nor the new one, so it is cleared
            // separately.
            if (st->defaultLook && st->defaultLook != now)
                setButtonLook(st->defaultLook, false);
            setButtonLook(now, true);
            st->defaultLook = now;
        }
        return TRUE;
    }
    case WM_NEXTDLGCTL: {
        HWND to;
        // A nonzero low word means wParam is the control's handle. Otherwise wParam picks the
        // direction, nonzero for the previous tab stop.
        if (LOWORD(lParam)) {
            to = reinterpret_cast<HWND>(wParam);
        } else {
            to = GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
        }
        moveFocus(hDlg, to);
        return 0;
    }
    case WM_SETFOCUS: {
        // The dialog passes the focus on to its last focused control, else its first tab stop.
        if (st) {
            // SetFocus is used here and not moveFocus, so an edit regaining the focus keeps its
            // selection and caret.
            HWND to = st->lastFocus && IsWindow(st->lastFocus) && IsChild(hDlg, st->lastFocus)
                          ? st->lastFocus
                          : GetNextDlgTabItem(hDlg, nullptr, FALSE);
            if (to)
                SetFocus(to);
        }
        return 0;
    }
    case WM_GETFONT:
        return st ? reinterpret_cast<LRESULT>(st->font) : 0;
    case WM_SETFONT:
        if (st && wParam)
            st->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR:
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    // Edits and list boxes get the window colour, unlike the button-face background of the
    // messages above.
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
        break;
    }
    return DefWindowProcA(hDlg, Msg, wParam, lParam);
}

// Only marks the dialog and hides it. runModalDialog destroys a modal one after its loop stops,
// while a modeless one stays hidden until the program destroys it.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    auto st = stateOf(hDlg);
    if (!st) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Set before ShowWindow, whose handlers can run code that looks at this flag.
    st->ended = true;
    st->result = nResult;
    ShowWindow(hDlg, SW_HIDE);
    // Wakes the dialog's loop.
    PostMessageA(hDlg, WM_NULL, 0, 0);
    return TRUE;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    if (!IsWindow(hDlg)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    struct Search {
        HWND parent;
        int id;
        HWND found;
    } s{hDlg, nIDDlgItem, nullptr};
    EnumChildWindows(
        hDlg,
        [](HWND h, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            // EnumChildWindows visits descendants at every depth, so the parent test limits the
            // match to direct children. Returning FALSE stops at the first one.
            if (GetParent(h) == s->parent && GetDlgCtrlID(h) == s->id) {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (!s.found)
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return s.found;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    return static_cast<int>(GetWindowLongPtrA(hWnd, GWLP_ID));
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h ? SendMessageA(h, Msg, wParam, lParam) : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h ? SetWindowTextA(h, lpString) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
    // Done before the lookup, so a missing control leaves the caller with an empty string and not
    // with old contents.
    if (lpString && cchMax > 0)
        lpString[0] = '\0';
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h ? static_cast<UINT>(GetWindowTextA(h, lpString, cchMax)) : 0;
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND h = GetDlgItem(hDlg, nIDButton);
    if (!h)
        return FALSE;
    SendMessageA(h, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND h = GetDlgItem(hDlg, nIDButton);
    return h ? static_cast<UINT>(SendMessageA(h, BM_GETCHECK, 0, 0)) : 0;
}

BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
    auto st = stateOf(hDlg);
    if (!st || !lpRect) {
        SetLastError(st ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // With base units 6 and 13, a right edge of 50 becomes 75 and a bottom of 14 becomes 23, as
    // MulDiv rounds 22.75 up.
    lpRect->left = MulDiv(lpRect->left, st->baseX, 4);
    lpRect->right = MulDiv(lpRect->right, st->baseX, 4);
    lpRect->top = MulDiv(lpRect->top, st->baseY, 8);
    lpRect->bottom = MulDiv(lpRect->bottom, st->baseY, 8);
    return TRUE;
}

LONG WINAPI GetDialogBaseUnits(void) {
    // These values are returned when the font cannot be measured.
    int x = 6, y = 13;
    measureFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), &x, &y);
    return MAKELONG(x, y);
}

HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    std::vector<HWND> stops;
    collectTabStops(hDlg, &stops);
    if (stops.empty())
        return nullptr;
    auto it = std::find(stops.begin(), stops.end(), hCtl);
    if (it == stops.end()) {
        // A control inside a listed one (an edit of a combo box) counts as that one.
        for (HWND w = hCtl; w && it == stops.end(); w = GetParent(w))
            it = std::find(stops.begin(), stops.end(), w);
    }
    // A null control or one outside the list starts at the end the direction comes from: the first
    // stop going forward, the last going back.
    if (it == stops.end())
        return bPrevious ? stops.back() : stops.front();
    size_t i = static_cast<size_t>(it - stops.begin());
    size_t n = stops.size();
    // Adding n before subtracting keeps the unsigned index from wrapping: with three stops, going
    // back from 0 gives (0 + 3 - 1) % 3 = 2.
    return stops[bPrevious ? (i + n - 1) % n : (i + 1) % n];
}

// TRUE means the message has been dealt with, including when it was merely dispatched here. The
// caller must translate and dispatch only after FALSE, or the window would receive it twice.
BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
    if (!lpMsg || !hDlg || !IsWindow(hDlg))
        return FALSE;
    // Thread messages, which carry no window, also end here and are left to the caller.
    if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd))
        return FALSE;
    HWND target = lpMsg->hwnd;
    auto dispatch = [&] {
        TranslateMessage(lpMsg);
        DispatchMessageA(lpMsg);
        return TRUE;
    };
    switch (lpMsg->message) {
    case WM_SYSKEYDOWN:
        if (lpMsg->wParam == VK_F4 && (lpMsg->lParam & (1 << 29))) {
            HWND root = hDlg;
            // A page passes Alt+F4 up to its top-level dialog, so the whole dialog closes and not
            // the page alone.
            while (styleOf(root) & WS_CHILD)
                root = GetParent(root);
            PostMessageA(root, WM_SYSCOMMAND, SC_CLOSE, 0);
            return TRUE;
        }
        return dispatch();
    case WM_KEYDOWN: {
        // The control is asked before any key is interpreted. With DLGC_WANTMESSAGE it gets even
        // Tab, Enter and Escape.
        LRESULT code = SendMessageA(target, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg));
        if (code & DLGC_WANTMESSAGE)
            return dispatch();
        switch (lpMsg->wParam) {
        case VK_TAB:
            if (code & DLGC_WANTTAB)
                return dispatch();
            // The high bit of the key state means Shift is down, which reverses the direction.
            moveFocus(hDlg, GetNextDlgTabItem(hDlg, GetFocus(), (GetKeyState(VK_SHIFT) & 0x8000) != 0));
            return TRUE;
        case VK_RETURN: {
            // The focused push button, else the default button, else IDOK.
            HWND focus = GetFocus();
            LRESULT fc = focus ? SendMessageA(focus, WM_GETDLGCODE, 0, 0) : 0;
            if (focus && (fc & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && IsWindowEnabled(focus)) {
                // BM_CLICK lets the button send its own command, so its parent is notified as it
                // would be by a mouse click.
                SendMessageA(focus, BM_CLICK, 0, 0);
                return TRUE;
            }
            LRESULT def = SendMessageA(hDlg, DM_GETDEFID, 0, 0);
            // sendCommand ignores a disabled default button, so Enter then does nothing.
            sendCommand(hDlg, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
            return TRUE;
        }
        case VK_ESCAPE:
            sendCommand(hDlg, IDCANCEL);
            return TRUE;
        default:
            return dispatch();
        }
    }
    case WM_CHAR: {
        // The characters of the dialog keys go nowhere unless the control wants them.
        LRESULT code = SendMessageA(target, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg));
        if ((lpMsg->wParam == '\t' || lpMsg->wParam == '\r' || lpMsg->wParam == 0x1B) &&
            !(code & (DLGC_WANTCHARS | DLGC_WANTMESSAGE | DLGC_WANTTAB)))
            return TRUE;
        return dispatch();
    }
    default:
        return dispatch();
    }
}

// ---- Message box ---------------------------------------------------------------------------

namespace {

INT_PTR CALLBACK messageBoxProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    // TRUE puts the focus on the first button, the first item with WS_TABSTOP.
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        int id = LOWORD(wParam);
        // A box without Cancel answers Escape and the close box with its only button.
        if (id == IDCANCEL && !GetDlgItem(hDlg, IDCANCEL))
            id = GetDlgItem(hDlg, IDOK) ? IDOK : IDNO;
        EndDialog(hDlg, id);
        return TRUE;
    }
    return FALSE;
}

} // namespace

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    std::string text = lpText ? lpText : "";
    std::string caption = lpCaption ? lpCaption : "Error";
    // Lines of the text set the box's height; 8 dialog units a line, about 4 per character.
    int lines = 1, longest = 0, current = 0;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
            current = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            longest = std::max(longest, ++current);
        }
    }
    bool icon = (uType & MB_ICONMASK) != 0;
    short textX = icon ? 40 : 10;
    // Fifty characters without an icon need 10 + 200 + 14 = 224 units. Five would need 44 and are
    // raised to 120. The upper limit also keeps the value within a short.
    short width = static_cast<short>(std::clamp(textX + longest * 4 + 14, 120, 400));
    short textHeight = static_cast<short>(std::min(lines, 40) * 8);
    // The taller of text and icon decides. One line gives 8 + 17 = 25, and with an icon 20 + 17 =
    // 37.
    short buttonsY = static_cast<short>(std::max<int>(textHeight, icon ? 20 : 0) + 17);
    short height = static_cast<short>(buttonsY + 21);
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    DialogTemplateWriter dialog(style, (uType & MB_TOPMOST) ? WS_EX_TOPMOST : 0, 0, 0, width, height,
                                caption);
    if (icon) {
        // The glyph is passed as "#" and a number, the same form createDialogFromBytes makes from
        // an ordinal title.
        const char* glyph = "#32516";
        switch (uType & MB_ICONMASK) {
        case MB_ICONERROR:
            glyph = "#32513";
            break;
        case MB_ICONQUESTION:
            glyph = "#32514";
            break;
        case MB_ICONWARNING:
            glyph = "#32515";
            break;
        default:
            break;
        }
        dialog.item("Static", glyph, 20, WS_VISIBLE | SS_ICON, 10, 10, 21, 20);
    }
    dialog.item("Static", text, IDC_MSGBOX_TEXT, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, textX, 10,
                static_cast<short>(width - textX - 10), textHeight);
    struct Button {
        int id;
        const char* label;
    };
    std::vector<Button> buttons;
    switch (uType & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        break;
    case MB_YESNO:
        buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}};
        break;
    default:
        buttons = {{IDOK, "OK"}};
        break;
    }
    // Buttons are 50 wide with a gap of 6 and end 10 units from the right edge. In a box 120 wide,
    // one button starts at 60 and two start at 4 and 60.
    short x = static_cast<short>(width - 10 - static_cast<int>(buttons.size()) * 56 + 6);
    // The first button is the default one, so its position in the list decides what Enter answers
    // at the start.
    for (size_t i = 0; i < buttons.size(); ++i, x = static_cast<short>(x + 56))
        dialog.item("Button", buttons[i].label, static_cast<DWORD>(buttons[i].id),
                    WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x, buttonsY, 50,
                    14);
    std::vector<uint8_t> bytes = dialog.bytes();
    INT_PTR r = runModalDialog(nullptr, bytes.data(), bytes.size(), hWnd, messageBoxProc, 0);
    // A failure to create the dialog, -1 from the modal loop, becomes 0, the failure value of
    // MessageBoxA.
    return r < 0 ? 0 : static_cast<int>(r);
}
