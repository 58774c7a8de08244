// "Static": text left, centred or right, wrapped or not, centred vertically with
// SS_CENTERIMAGE; clicks reported with SS_NOTIFY. Colours from the parent's WM_CTLCOLORSTATIC.
#include "user/Controls.h"
#include "user/StylePainter.h"

#include <cstdlib>

namespace qmplat {

namespace {

// Paints a label or a numbered system icon and passes clicks on to the parent. Style, text and
// colours are read afresh at each WM_PAINT, so a change needs only a redraw. The text itself is
// kept by DefWindowProcA, not by this object.
class Static final : public Control {
public:
    Static(HWND hwnd, const CREATESTRUCTA&) : Control(hwnd) {}

    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd(), &ps);
            if (dc)
                paint(dc);
            EndPaint(hwnd(), &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
            // The report comes last: the parent may destroy the control while handling it.
            if (style() & SS_NOTIFY)
                notify(STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (style() & SS_NOTIFY)
                notify(STN_DBLCLK);
            return 0;
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcA(hwnd(), msg, wParam, lParam);
            // DefWindowProcA stores the text but marks only the frame, so the client area is
            // invalidated here.
            redraw();
            return r;
        }
        default:
            return Control::handle(msg, wParam, lParam);
        }
    }

private:
    void paint(HDC dc) {
        RECT r = client();
        // Asked before any drawing, because the parent may set the text colours on this dc.
        HBRUSH bg = colors(WM_CTLCOLORSTATIC, dc);
        DWORD s = style();
        // The type is a number in the low bits, not a set of flags, hence the comparisons by
        // equality.
        DWORD kind = s & SS_TYPEMASK;
        if (kind == SS_ICON || kind == SS_BITMAP || kind == SS_OWNERDRAW) {
            FillRect(dc, &r, bg);
            std::string name = text();
            // A text of "#12" draws system icon 12. Bitmap and owner-drawn kinds get the
            // background alone.
            if (kind == SS_ICON && name.size() > 1 && name[0] == '#')
                StylePainter::systemIcon(dc, r, std::atoi(name.c_str() + 1));
            return;
        }
        UINT format = 0;
        switch (kind) {
        case SS_CENTER:
            format = DT_CENTER | DT_WORDBREAK;
            break;
        case SS_RIGHT:
            format = DT_RIGHT | DT_WORDBREAK;
            break;
        case SS_LEFTNOWORDWRAP:
        case SS_SIMPLE:
            format = DT_LEFT;
            break;
        default:
            format = DT_LEFT | DT_WORDBREAK;
            break;
        }
        // DT_VCENTER works only on a single line, so wrapping has to go.
        if (s & SS_CENTERIMAGE)
            format = (format & ~DT_WORDBREAK) | DT_VCENTER | DT_SINGLELINE;
        if (s & SS_NOPREFIX)
            format |= DT_NOPREFIX;
        StylePainter::label(dc, r, text(), format, font(), bg, enabled());
    }
};

} // namespace

LRESULT CALLBACK staticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return controlProc<Static>(hwnd, msg, wParam, lParam);
}

} // namespace qmplat
