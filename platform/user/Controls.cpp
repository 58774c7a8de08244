// What the controls share, and their classes.
#include "user/Controls.h"

#include "user/Dialogs.h"

#include <cstring>
#include <mutex>

namespace qmplat {

// Supplies the state and default behaviour the controls build on, and registers their window
// classes. Style, id, size and text are asked of the window at each call, so they can't go stale;
// the font handle is the one thing stored here. A message a control doesn't treat itself goes to
// handle below and from there to DefWindowProcA.
DWORD Control::style() const {
    return static_cast<DWORD>(GetWindowLongPtrA(m_hwnd, GWL_STYLE));
}

int Control::id() const {
    return static_cast<int>(GetWindowLongPtrA(m_hwnd, GWLP_ID));
}

RECT Control::client() const {
    RECT r{};
    GetClientRect(m_hwnd, &r);
    return r;
}

// One byte more than the length makes room for the terminator, and the resize drops it again. A
// failed read gives an empty string.
std::string Control::text() const {
    int n = static_cast<int>(SendMessageA(m_hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::string s(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    int got =
        static_cast<int>(SendMessageA(m_hwnd, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data())));
    s.resize(static_cast<size_t>(got > 0 ? std::min<int>(got, n) : 0));
    return s;
}

void Control::notify(WORD code) const {
    notifyParent(m_hwnd, code);
}

void notifyParent(HWND control, WORD code) {
    if (!IsWindow(control))
        return;
    HWND parent = GetParent(control);
    if (parent)
        SendMessageA(parent, WM_COMMAND, MAKELONG(GetDlgCtrlID(control), code),
                     reinterpret_cast<LPARAM>(control));
}

HBRUSH Control::colors(UINT ctlColorMessage, HDC dc) const {
    HWND parent = GetParent(m_hwnd);
    // The defaults are set before the parent is asked, so whatever it sets on the dc wins. A
    // parent that leaves the message to DefWindowProcA answers 0 and gets the default brush.
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    bool field = ctlColorMessage == WM_CTLCOLOREDIT || ctlColorMessage == WM_CTLCOLORLISTBOX;
    SetBkColor(dc, GetSysColor(field ? COLOR_WINDOW : COLOR_BTNFACE));
    LRESULT b = parent ? SendMessageA(parent, ctlColorMessage, reinterpret_cast<WPARAM>(dc),
                                      reinterpret_cast<LPARAM>(m_hwnd))
                       : 0;
    if (b)
        return reinterpret_cast<HBRUSH>(b);
    return GetSysColorBrush(field ? COLOR_WINDOW : COLOR_BTNFACE);
}

LRESULT Control::handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETFONT:
        // Only the handle is kept; this class never deletes the font, which stays its creator's to
        // delete.
        m_font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            redraw();
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(m_font);
    case WM_ERASEBKGND:
        return TRUE; // every control paints its whole rectangle in WM_PAINT
    case WM_ENABLE:
        redraw();
        return 0;
    default:
        return DefWindowProcA(m_hwnd, msg, wParam, lParam);
    }
}

// Writes through a volatile pointer, because plain stores to memory that is not read again may be
// optimised away.
void wipeMemory(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--)
        *v++ = 0;
}

void registerControlClass(const char* name, WNDPROC proc, LPCSTR cursor) {
    WNDCLASSA wc{};
    // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive; without it a second click is just another
    // WM_LBUTTONDOWN.
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    // Room for the object pointer that controlProc keeps at offset 0.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hCursor = LoadCursorA(nullptr, cursor);
    wc.lpszClassName = name;
    RegisterClassA(&wc); // already there: kept
}

void registerControlClasses() {
    // Once per process; a class already registered (by the program) stays as it is.
    static std::once_flag once;
    std::call_once(once, [] {
        registerControlClass("Button", buttonProc);
        registerControlClass("Static", staticProc);
        registerControlClass("Edit", editProc, IDC_IBEAM);
        registerControlClass("ComboBox", comboBoxProc);
        registerControlClass("ComboLBox", comboListProc);
        registerControlClass(TRACKBAR_CLASSA, trackbarProc);
        registerControlClass(PROGRESS_CLASSA, progressProc);
    });
}

} // namespace qmplat
