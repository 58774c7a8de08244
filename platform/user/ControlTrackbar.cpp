// "msctls_trackbar32" (sliders; TBS_VERT puts the minimum at the top) and "msctls_progress32".
// A slider tells its parent every move by WM_VSCROLL (WM_HSCROLL when horizontal): TB_THUMBTRACK
// while the thumb is dragged, TB_THUMBPOSITION and then TB_ENDTRACK when it is let go, the line,
// page, top and bottom codes for the keys and for clicks beside the thumb, each followed by
// TB_ENDTRACK.
#include "user/Controls.h"
#include "user/Dialogs.h"
#include "user/StylePainter.h"

#include <algorithm>

namespace qmplat {

namespace {

// Keeps a value within a range for two controls: a slider the user moves by mouse or keys, and a
// progress bar only messages move. The slider turns its value into a thumb rectangle for painting
// and hit tests, and turns a dragged pixel back into a value. User moves store the new value
// before they are reported, so a parent that answers with TBM_GETPOS reads the current one. Values
// set by message are not reported to the parent.
constexpr int kThumbLength = 11; // along the channel
constexpr int kMargin = 8;       // channel ends to the control's edges

// At most one of m_dragging and m_paging is set by a button press, and it lasts until the release
// or the loss of the capture. Either one means that a closing TB_ENDTRACK is still owed to the
// parent.
class Trackbar final : public Control {
public:
    Trackbar(HWND hwnd, const CREATESTRUCTA&) : Control(hwnd) {}

    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd(), &ps);
            if (dc) {
                HBRUSH bg = colors(WM_CTLCOLORSTATIC, dc);
                ControlLook look;
                look.enabled = enabled();
                look.focused = m_focus;
                look.pressed = m_dragging;
                StylePainter::trackbar(dc, client(), thumbRect(), vertical(), look, bg);
            }
            EndPaint(hwnd(), &ps);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            m_focus = msg == WM_SETFOCUS;
            if (m_focus)
                dialogFocusChanged(hwnd());
            redraw();
            return 0;
        case TBM_GETPOS:
            return m_pos;
        case TBM_GETRANGEMIN:
            return m_min;
        case TBM_GETRANGEMAX:
            return m_max;
        case TBM_SETPOS:
            // Also while the thumb is dragged: the thumb shows it until the mouse moves again.
            m_pos = clamp(static_cast<LONG>(lParam));
            // wParam only decides about the repaint; the position is stored in both cases.
            if (wParam)
                redraw();
            return 0;
        case TBM_SETRANGE:
            // LOWORD yields an unsigned value; the cast to short brings back negative limits, so
            // 65526 becomes -10.
            m_min = static_cast<short>(LOWORD(lParam));
            m_max = static_cast<short>(HIWORD(lParam));
            rangeChanged(wParam != 0);
            return 0;
        case TBM_SETRANGEMIN:
            m_min = static_cast<LONG>(lParam);
            rangeChanged(wParam != 0);
            return 0;
        case TBM_SETRANGEMAX:
            m_max = static_cast<LONG>(lParam);
            rangeChanged(wParam != 0);
            return 0;
        case TBM_SETPAGESIZE: {
            // The size in effect is returned, which is the derived default when none has been set.
            LONG old = pageSize();
            m_page = static_cast<LONG>(lParam);
            return old;
        }
        case TBM_GETPAGESIZE:
            return pageSize();
        case TBM_SETLINESIZE: {
            LONG old = m_line;
            m_line = static_cast<LONG>(lParam);
            return old;
        }
        case TBM_GETLINESIZE:
            return m_line;
        case TBM_GETTHUMBRECT:
            if (lParam)
                *reinterpret_cast<RECT*>(lParam) = thumbRect();
            return 0;
        case WM_LBUTTONDOWN: {
            if (!focused())
                SetFocus(hwnd());
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT thumb = thumbRect();
            // With the capture, moves and the release still arrive when the pointer has left the
            // slider.
            SetCapture(hwnd());
            if (PtInRect(&thumb, p)) {
                m_dragging = true;
                // Remembers where on the thumb the press fell, so that it doesn't jump to the
                // pointer: with the thumb at 48 and a press at 52 this is 4, and a move to 60 puts
                // the leading edge at 56.
                m_grab = along(p) - (vertical() ? thumb.top : thumb.left);
                redraw();
            } else {
                // A click beside the thumb moves it a page towards the click.
                bool before = along(p) < (vertical() ? thumb.top : thumb.left);
                step(before ? TB_PAGEUP : TB_PAGEDOWN);
                m_paging = true;
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (m_dragging) {
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                LONG pos = positionAt(along(p) - m_grab);
                // The repaint is saved when the position hasn't changed, but TB_THUMBTRACK goes
                // out for every move of a drag.
                if (pos != m_pos) {
                    m_pos = pos;
                    redraw();
                }
                scroll(TB_THUMBTRACK, m_pos);
            }
            return 0;
        case WM_LBUTTONUP:
            if (m_dragging) {
                // Cleared before the capture is released: the WM_CAPTURECHANGED that follows would
                // otherwise take this for an interrupted drag and send a TB_ENDTRACK of its own.
                m_dragging = false;
                ReleaseCapture();
                redraw();
                // Copied to locals because the first report may destroy this object. m_pos is read
                // before that report is sent, and the second one uses no member.
                HWND self = hwnd();
                bool isVertical = vertical();
                scrollFrom(self, isVertical, TB_THUMBPOSITION, m_pos);
                scrollFrom(self, isVertical, TB_ENDTRACK, 0);
            } else if (m_paging) {
                // Same order as for a drag: the flag first, then the capture.
                m_paging = false;
                ReleaseCapture();
                scroll(TB_ENDTRACK, 0);
            }
            return 0;
        // Reached with a flag still set when something else takes the capture. The position stays
        // where it was, and the parent gets TB_ENDTRACK without TB_THUMBPOSITION.
        case WM_CAPTURECHANGED:
            if (m_dragging || m_paging) {
                m_dragging = m_paging = false;
                redraw();
                scroll(TB_ENDTRACK, 0);
            }
            return 0;
        // Up and left both lower the value, down and right both raise it, whichever way the slider
        // lies. A held key repeats the step.
        case WM_KEYDOWN:
            switch (wParam) {
            case VK_UP:
            case VK_LEFT:
                step(TB_LINEUP);
                return 0;
            case VK_DOWN:
            case VK_RIGHT:
                step(TB_LINEDOWN);
                return 0;
            case VK_PRIOR:
                step(TB_PAGEUP);
                return 0;
            case VK_NEXT:
                step(TB_PAGEDOWN);
                return 0;
            case VK_HOME:
                step(TB_TOP);
                return 0;
            case VK_END:
                step(TB_BOTTOM);
                return 0;
            default:
                break;
            }
            break;
        // Ends the tracking once per key release, however many steps the held key made.
        case WM_KEYUP:
            switch (wParam) {
            case VK_UP:
            case VK_LEFT:
            case VK_DOWN:
            case VK_RIGHT:
            case VK_PRIOR:
            case VK_NEXT:
            case VK_HOME:
            case VK_END:
                scroll(TB_ENDTRACK, 0);
                return 0;
            default:
                break;
            }
            break;
        default:
            break;
        }
        return Control::handle(msg, wParam, lParam);
    }

private:
    bool vertical() const { return (style() & TBS_VERT) != 0; }
    // std::clamp needs its limits in order. A range can be reversed for a moment while its ends
    // are set one by one; with 50 and 10 the result is then 50.
    LONG clamp(LONG v) const { return std::clamp(v, m_min, std::max(m_min, m_max)); }
    // Without a set size a page is a fifth of the range but at least 1: 20 for 0 to 100, and 1 for
    // 0 to 3.
    LONG pageSize() const { return m_page > 0 ? m_page : std::max<LONG>(1, (m_max - m_min) / 5); }
    int along(POINT p) const { return vertical() ? p.y : p.x; }

    // A narrower range pulls the position along: 80 becomes 50 when the range shrinks to 0 to 50.
    void rangeChanged(bool repaint) {
        m_pos = clamp(m_pos);
        if (repaint)
            redraw();
    }

    // The pixels the thumb's leading edge travels over.
    int travel() const {
        RECT r = client();
        int length = vertical() ? r.bottom - r.top : r.right - r.left;
        // A client area 127 pixels long leaves 127 - 16 - 11 = 100. One too short gives 0, and the
        // thumb stays at the margin.
        return std::max(0, length - 2 * kMargin - kThumbLength);
    }

    RECT thumbRect() const {
        RECT r = client();
        LONG span = m_max - m_min;
        // Multiplied before dividing, in 64 bits, to keep precision and avoid overflow with wide
        // ranges. Position 50 of 0 to 200 with 100 pixels of travel gives 25, so the thumb starts
        // at 8 + 25 = 33.
        int offset = span > 0 ? static_cast<int>(static_cast<long long>(m_pos - m_min) * travel() / span) : 0;
        if (vertical())
            return RECT{r.left + 2, r.top + kMargin + offset, r.right - 2,
                        r.top + kMargin + offset + kThumbLength};
        return RECT{r.left + kMargin + offset, r.top + 2, r.left + kMargin + offset + kThumbLength,
                    r.bottom - 2};
    }

    // The way back from thumbRect: takes the leading edge in client coordinates, the pointer less
    // m_grab. Without travel or range there is nothing to divide by, and the minimum is the
    // answer.
    LONG positionAt(int leadingEdge) const {
        int t = travel();
        LONG span = m_max - m_min;
        if (t <= 0 || span <= 0)
            return m_min;
        // A pointer dragged past either end counts as being at that end. Half of t, added below,
        // rounds: with a range of 0 to 3 and 100 pixels, offset 16 gives 98 / 100 = 0 and offset
        // 17 gives 101 / 100 = 1.
        int offset = std::clamp(leadingEdge - kMargin, 0, t);
        // Nearest position to the pixel.
        return clamp(m_min + static_cast<LONG>((static_cast<long long>(offset) * span + t / 2) / t));
    }

    // Moves by the same code it then reports. The report goes out even if the position was already
    // at its limit.
    void step(int code) {
        LONG to = m_pos;
        switch (code) {
        case TB_LINEUP:
            to = m_pos - m_line;
            break;
        case TB_LINEDOWN:
            to = m_pos + m_line;
            break;
        case TB_PAGEUP:
            to = m_pos - pageSize();
            break;
        case TB_PAGEDOWN:
            to = m_pos + pageSize();
            break;
        case TB_TOP:
            to = m_min;
            break;
        case TB_BOTTOM:
            to = m_max;
            break;
        default:
            break;
        }
        // From 95 a page of 20 leads to 115, cut to 100. Storing and redrawing come before the
        // report, after which the object may be gone.
        m_pos = clamp(to);
        redraw();
        scroll(code, 0);
    }

    void scroll(int code, LONG pos) const { scrollFrom(hwnd(), vertical(), code, pos); }

    // Takes no control object: the parent may destroy the slider on the first of two reports.
    static void scrollFrom(HWND self, bool isVertical, int code, LONG pos) {
        // A slider destroyed by an earlier report is no longer a window, and nothing is sent.
        // MAKELONG keeps 16 bits of the position, so 70000 arrives as 4464; TBM_GETPOS gives it
        // whole.
        HWND parent = IsWindow(self) ? GetParent(self) : nullptr;
        if (parent)
            SendMessageA(parent, isVertical ? WM_VSCROLL : WM_HSCROLL, MAKELONG(code, pos),
                         reinterpret_cast<LPARAM>(self));
    }

    // An m_page of 0 means that no size was set and pageSize derives one. m_grab has meaning only
    // during a drag.
    LONG m_min = 0, m_max = 100, m_pos = 0, m_line = 1, m_page = 0;
    int m_grab = 0;
    bool m_dragging = false, m_paging = false, m_focus = false;
};

// Takes no input and reports nothing to its parent. The messages that set something return the
// previous value.
class Progress final : public Control {
public:
    Progress(HWND hwnd, const CREATESTRUCTA&) : Control(hwnd) {}

    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd(), &ps);
            if (dc) {
                // An empty or reversed range draws an empty bar instead of dividing by zero; 30 in
                // 0 to 100 gives 0.3.
                double span = static_cast<double>(m_max) - m_min;
                StylePainter::progress(dc, client(), span > 0 ? (m_pos - m_min) / span : 0.0);
            }
            EndPaint(hwnd(), &ps);
            return 0;
        }
        case PBM_SETRANGE: {
            LRESULT old = MAKELONG(m_min, m_max);
            // These limits are unsigned 16-bit values; negative or larger ones need
            // PBM_SETRANGE32.
            setRange(LOWORD(lParam), HIWORD(lParam));
            return old;
        }
        case PBM_SETRANGE32: {
            LRESULT old = MAKELONG(m_min, m_max);
            setRange(static_cast<int>(wParam), static_cast<int>(lParam));
            return old;
        }
        case PBM_GETRANGE:
            return wParam ? m_min : m_max;
        case PBM_SETPOS:
            return moveTo(static_cast<int>(wParam));
        case PBM_DELTAPOS:
            return moveTo(m_pos + static_cast<int>(wParam));
        case PBM_SETSTEP: {
            int old = m_step;
            m_step = static_cast<int>(wParam);
            return old;
        }
        case PBM_STEPIT: {
            // Stepping past the end starts again from the beginning.
            int next = m_pos + m_step;
            // With a range of 0 to 100, 95 and a step of 10 make 105, which becomes 5. Landing
            // exactly on 100 stays there.
            if (next > m_max)
                next = m_min + (next - m_max);
            return moveTo(next);
        }
        case PBM_GETPOS:
            return m_pos;
        default:
            return Control::handle(msg, wParam, lParam);
        }
    }

private:
    // Repaints even if the position is unchanged, since the filled share depends on the limits
    // too.
    void setRange(int lo, int hi) {
        m_min = lo;
        m_max = hi;
        m_pos = std::clamp(m_pos, m_min, std::max(m_min, m_max));
        redraw();
    }
    LRESULT moveTo(int pos) {
        int old = m_pos;
        m_pos = std::clamp(pos, m_min, std::max(m_min, m_max));
        if (m_pos != old)
            redraw();
        return old;
    }

    int m_min = 0, m_max = 100, m_pos = 0, m_step = 10;
};

} // namespace

LRESULT CALLBACK trackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return controlProc<Trackbar>(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK progressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return controlProc<Progress>(hwnd, msg, wParam, lParam);
}

} // namespace qmplat
