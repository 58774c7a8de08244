// "Button": push, default push, check boxes and owner-draw buttons. The pushed state follows
// the held mouse button over the control; BN_CLICKED comes only on release over it.
#include "user/Controls.h"
#include "user/Dialogs.h"
#include "user/StylePainter.h"

namespace qmplat {

namespace {

class Button final : public Control {
public:
    Button(HWND hwnd, const CREATESTRUCTA&) : Control(hwnd) {}

    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case WM_GETDLGCODE:
            switch (type()) {
            case BS_PUSHBUTTON:
                return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            case BS_DEFPUSHBUTTON:
                return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            default:
                return DLGC_BUTTON;
            }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd(), &ps);
            if (dc)
                paint(dc, ODA_DRAWENTIRE);
            EndPaint(hwnd(), &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (!focused())
                SetFocus(hwnd());
            SetCapture(hwnd());
            m_tracking = true;
            setPushed(true);
            return 0;
        case WM_MOUSEMOVE:
            if (m_tracking)
                setPushed(inside(lParam));
            return 0;
        case WM_LBUTTONUP:
            if (m_tracking) {
                bool over = inside(lParam);
                m_tracking = false;
                ReleaseCapture();
                setPushed(false);
                if (over)
                    click();
            }
            return 0;
        case WM_CAPTURECHANGED:
            if (m_tracking) {
                m_tracking = false;
                setPushed(false);
            }
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_SPACE && !m_tracking) {
                m_spaceHeld = true;
                setPushed(true);
                return 0;
            }
            break;
        case WM_KEYUP:
            if (wParam == VK_SPACE && m_spaceHeld) {
                m_spaceHeld = false;
                if (m_pushed) {
                    setPushed(false);
                    click();
                }
                return 0;
            }
            break;
        case WM_CHAR:
            return 0;
        case WM_SETFOCUS:
            m_focused = true;
            dialogFocusChanged(hwnd());
            changed(ODA_FOCUS);
            return 0;
        case WM_KILLFOCUS:
            m_focused = false;
            m_spaceHeld = false;
            if (m_pushed && !m_tracking)
                setPushed(false);
            changed(ODA_FOCUS);
            return 0;
        case BM_GETCHECK:
            return m_check;
        case BM_SETCHECK:
            if (type() == BS_AUTOCHECKBOX || type() == BS_CHECKBOX) {
                UINT check = static_cast<UINT>(wParam) & (BST_CHECKED | BST_INDETERMINATE);
                if (check != m_check) {
                    m_check = check;
                    redraw();
                }
            }
            return 0;
        case BM_GETSTATE:
            return m_check | (m_pushed ? BST_PUSHED : 0) | (m_focused ? BST_FOCUS : 0);
        case BM_SETSTATE:
            setPushed(wParam != 0);
            return 0;
        case BM_SETSTYLE: {
            DWORD s = (style() & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
            SetWindowLongPtrA(hwnd(), GWL_STYLE, static_cast<LONG>(s));
            if (LOWORD(lParam))
                redraw();
            return 0;
        }
        case BM_CLICK:
            if (enabled()) {
                setPushed(true);
                setPushed(false);
                click();
            }
            return 0;
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcA(hwnd(), msg, wParam, lParam);
            redraw();
            return r;
        }
        default:
            break;
        }
        return Control::handle(msg, wParam, lParam);
    }

private:
    DWORD type() const { return style() & BS_TYPEMASK; }

    bool inside(LPARAM lParam) const {
        RECT r = client();
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        return PtInRect(&r, p) != FALSE;
    }

    void setPushed(bool pushed) {
        if (pushed == m_pushed)
            return;
        m_pushed = pushed;
        changed(ODA_SELECT);
    }

    void click() {
        if (type() == BS_AUTOCHECKBOX)
            m_check = m_check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        redraw();
        notify(BN_CLICKED);
    }

    // An owner-drawn button hears of each change at once; the others paint again.
    void changed(UINT action) {
        if (type() != BS_OWNERDRAW) {
            redraw();
            return;
        }
        HDC dc = GetDC(hwnd());
        if (dc) {
            paint(dc, action);
            ReleaseDC(hwnd(), dc);
        }
    }

    void paint(HDC dc, UINT action) {
        RECT r = client();
        ControlLook look;
        look.pressed = m_pushed;
        look.checked = m_check == BST_CHECKED;
        look.enabled = enabled();
        look.focused = m_focused;
        look.isDefault = type() == BS_DEFPUSHBUTTON;
        switch (type()) {
        case BS_OWNERDRAW: {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = ODT_BUTTON;
            dis.CtlID = static_cast<UINT>(id());
            dis.itemAction = action;
            dis.itemState = (m_pushed ? ODS_SELECTED : 0) | (m_focused ? ODS_FOCUS : 0) |
                            (look.enabled ? 0 : ODS_DISABLED);
            dis.hwndItem = hwnd();
            dis.hDC = dc;
            dis.rcItem = r;
            HWND parent = GetParent(hwnd());
            if (parent)
                SendMessageA(parent, WM_DRAWITEM, static_cast<WPARAM>(id()), reinterpret_cast<LPARAM>(&dis));
            break;
        }
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX: {
            HBRUSH bg = colors(WM_CTLCOLORSTATIC, dc);
            StylePainter::checkBox(dc, r, look, text(), font(), bg);
            break;
        }
        default:
            colors(WM_CTLCOLORBTN, dc);
            StylePainter::pushButton(dc, r, look, text(), font());
            break;
        }
    }

    bool m_tracking = false;
    bool m_spaceHeld = false;
    bool m_pushed = false;
    bool m_focused = false;
    UINT m_check = BST_UNCHECKED;
};

} // namespace

LRESULT CALLBACK buttonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return controlProc<Button>(hwnd, msg, wParam, lParam);
}

} // namespace qmplat
