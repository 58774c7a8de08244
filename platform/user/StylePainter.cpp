// The controls' look, in system colours.
#include "user/StylePainter.h"

#include <algorithm>
#include <cmath>

namespace qmplat {

namespace {

// Draws the controls' parts with GDI calls and system colours, working only from the rectangles
// and state passed in and keeping nothing between calls. Each control is painted back to front:
// background or face, edge, text, then the focus mark, so the order of calls decides what stays
// visible. A scope object selects a font and puts the old one back on leaving the block, and the
// text measuring helpers rely on it too. Passing a null font means the font already selected in
// the DC.
class FontScope {
public:
    // With a null font, or when the selection fails, m_old is null and the destructor leaves the
    // DC alone.
    FontScope(HDC dc, HFONT font) : m_dc(dc), m_old(font ? SelectObject(dc, font) : nullptr) {}
    ~FontScope() {
        if (m_old)
            SelectObject(m_dc, m_old);
    }
    // A copy would restore the old font a second time, possibly after another font had been
    // selected.
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

// Brushes from GetSysColorBrush belong to the system, so neither this helper nor its callers
// delete them.
void fill(HDC dc, const RECT& r, int sysColor) {
    FillRect(dc, &r, GetSysColorBrush(sysColor));
}

// Four one-pixel strips just inside the rectangle, whose right and bottom are exclusive: for
// 0,0,10,10 the bottom strip covers row 9.
void frame(HDC dc, RECT r, HBRUSH b) {
    RECT e{r.left, r.top, r.right, r.top + 1};
    FillRect(dc, &e, b);
    e = {r.left, r.bottom - 1, r.right, r.bottom};
    FillRect(dc, &e, b);
    e = {r.left, r.top, r.left + 1, r.bottom};
    FillRect(dc, &e, b);
    e = {r.right - 1, r.top, r.right, r.bottom};
    FillRect(dc, &e, b);
}

} // namespace

// Measures with the given font, or with the DC's current one when it is null; editField uses the
// latter inside its own font scope. A failed measurement returns 0 because the size starts zeroed.
int StylePainter::textWidth(HDC dc, const std::string& text, HFONT font) {
    if (text.empty())
        return 0;
    FontScope f(dc, font);
    SIZE sz{};
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &sz);
    return sz.cx;
}

// Needs no caller DC: it measures in a temporary memory DC and answers 13 if that or the metrics
// are unavailable.
int StylePainter::fontHeight(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return 13;
    int h = 13;
    {
        // The inner block ends before DeleteDC, so the font is deselected while the DC still
        // exists.
        FontScope f(dc, font);
        TEXTMETRICA tm{};
        if (GetTextMetricsA(dc, &tm) && tm.tmHeight > 0)
            h = tm.tmHeight;
    }
    DeleteDC(dc);
    return h;
}

void StylePainter::pushButton(HDC dc, const RECT& r, const ControlLook& look, const std::string& text,
                              HFONT font) {
    RECT face = r;
    fill(dc, face, COLOR_BTNFACE);
    if (look.isDefault) {
        frame(dc, face, GetSysColorBrush(COLOR_WINDOWFRAME));
        // The default frame takes the outer pixel, so the edge, text and focus rectangle all move
        // inside it.
        InflateRect(&face, -1, -1);
    }
    RECT edge = face;
    if (look.pressed)
        frame(dc, edge, GetSysColorBrush(COLOR_BTNSHADOW));
    else
        DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
    RECT textRect = face;
    // Shifting the text one pixel right and down makes the button look pushed in. The focus
    // rectangle is taken from `face` and stays put.
    if (look.pressed)
        OffsetRect(&textRect, 1, 1);
    {
        FontScope f(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(look.enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        DrawTextA(dc, text.c_str(), -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (look.focused) {
        RECT focus = face;
        InflateRect(&focus, -3, -3);
        // DrawFocusRect inverts pixels, so drawing it again without repainting the face would
        // erase it.
        DrawFocusRect(dc, &focus);
    }
}

void StylePainter::checkBox(HDC dc, const RECT& r, const ControlLook& look, const std::string& text,
                            HFONT font, HBRUSH background) {
    if (background)
        FillRect(dc, &r, background);
    // Centres the box: in a row 20 pixels high, (20 - 13) / 2 gives 3, so it covers rows 3 to 15.
    int top = r.top + (r.bottom - r.top - 13) / 2;
    RECT box{r.left, top, r.left + 13, top + 13};
    UINT state = DFCS_BUTTONCHECK | (look.checked ? DFCS_CHECKED : 0) | (look.pressed ? DFCS_PUSHED : 0) |
                 (look.enabled ? 0 : DFCS_INACTIVE);
    DrawFrameControl(dc, &box, DFC_BUTTON, state);
    // 13 pixels of box and a gap of 4.
    RECT textRect{r.left + 17, r.top, r.right, r.bottom};
    {
        FontScope f(dc, font);
        SetBkMode(dc, TRANSPARENT);
        // When enabled, the DC's text colour is kept, so the caller can choose it beforehand.
        if (!look.enabled)
            SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        DrawTextA(dc, text.c_str(), -1, &textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    if (look.focused && !text.empty()) {
        // Hugs the text rather than the whole row, but stops at the control's right side. With
        // r.left 0 and text 40 pixels wide it runs from 16 to 58. The font is passed again because
        // the scope above has ended.
        RECT focus{textRect.left - 1, r.top + 1,
                   std::min<LONG>(r.right, textRect.left + textWidth(dc, text, font) + 1), r.bottom - 1};
        DrawFocusRect(dc, &focus);
    }
}

void StylePainter::label(HDC dc, const RECT& r, const std::string& text, UINT format, HFONT font,
                         HBRUSH background, bool enabled) {
    if (background)
        FillRect(dc, &r, background);
    FontScope f(dc, font);
    SetBkMode(dc, TRANSPARENT);
    if (!enabled)
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    // DrawTextA takes a writable rectangle and changes it under formats such as DT_CALCRECT, so it
    // gets a copy.
    RECT t = r;
    DrawTextA(dc, text.c_str(), -1, &t, format);
}

void StylePainter::editField(HDC dc, const RECT& r, const ControlLook& look, const std::string& shown,
                             int scroll, size_t selStart, size_t selEnd, long caret, HFONT font,
                             HBRUSH background, bool border, bool multiline) {
    RECT inner = r;
    if (background)
        FillRect(dc, &r, background);
    if (border) {
        RECT e = r;
        DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
        InflateRect(&inner, -2, -2);
    }
    // The height drives line spacing, the selection and the caret, so all three stay aligned.
    int height = fontHeight(font);
    // Stays selected to the end of the method; the textWidth calls below pass a null font and
    // measure with this one.
    FontScope f(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(look.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    // Scrolling moves the text origin left: with inner.left 2 and scroll 10 it is -7, and the clip
    // region set below hides what falls outside.
    int x0 = inner.left + 1 - scroll;
    // A single line is centred; the max keeps it at the top when the field is lower than the font.
    int y = multiline ? inner.top : inner.top + std::max<int>(0, (inner.bottom - inner.top - height) / 2);
    IntersectClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
    // Line by line (one line unless multi-line), the selection drawn over the text.
    size_t lineStart = 0;
    // The <= lets empty text run one pass, so its caret is still drawn. Likewise "ab\n" has a
    // second, empty line starting at offset 3.
    while (lineStart <= shown.size()) {
        size_t lineEnd = multiline ? shown.find('\n', lineStart) : std::string::npos;
        if (lineEnd == std::string::npos)
            lineEnd = shown.size();
        std::string line = shown.substr(lineStart, lineEnd - lineStart);
        // The carriage return of a CR LF pair is not drawn. It sits at the line's end, so the byte
        // offsets before it do not change.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        TextOutA(dc, x0, y, line.c_str(), static_cast<int>(line.size()));
        // The part of the selection on this line, in offsets of the whole text. For [1, 5) in
        // "abc\ndef" the first line gives [1, 3) and the second [4, 5).
        size_t a = std::max(selStart, lineStart), b = std::min(selEnd, lineStart + line.size());
        if (look.focused && a < b) {
            // Both ends are measured from the line's start, so they share the origin of the text
            // drawn above.
            int xa = x0 + textWidth(dc, shown.substr(lineStart, a - lineStart), nullptr);
            int xb = x0 + textWidth(dc, shown.substr(lineStart, b - lineStart), nullptr);
            RECT sel{xa, y, xb, y + height};
            fill(dc, sel, COLOR_HIGHLIGHT);
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            std::string part = shown.substr(a, b - a);
            TextOutA(dc, xa, y, part.c_str(), static_cast<int>(part.size()));
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        }
        // The end is inclusive so the caret can stand after the last character. In "abc\ndef",
        // offset 3 is the end of the first line and 4 the start of the second, so it appears on
        // one line only.
        if (look.focused && caret >= 0 && static_cast<size_t>(caret) >= lineStart &&
            static_cast<size_t>(caret) <= lineStart + line.size()) {
            int xc =
                x0 + textWidth(dc, shown.substr(lineStart, static_cast<size_t>(caret) - lineStart), nullptr);
            RECT c{xc, y, xc + 1, y + height};
            fill(dc, c, COLOR_WINDOWTEXT);
        }
        if (lineEnd >= shown.size())
            break;
        lineStart = lineEnd + 1;
        y += height;
    }
}

void StylePainter::comboField(HDC dc, const RECT& r, const ControlLook& look, const std::string& text,
                              HFONT font, HBRUSH background) {
    RECT field = r;
    if (background)
        FillRect(dc, &r, background);
    RECT e = r;
    DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
    InflateRect(&field, -2, -2);
    // A field narrower than 16 pixels becomes all button, rather than the button reaching past its
    // left side.
    int arrowWidth = std::min<int>(16, field.right - field.left);
    RECT button{field.right - arrowWidth, field.top, field.right, field.bottom};
    RECT textRect{field.left + 2, field.top, button.left - 1, field.bottom};
    // The highlight must come before the text, and it ends where the arrow button begins.
    if (look.focused) {
        RECT sel{field.left, field.top, button.left, field.bottom};
        fill(dc, sel, COLOR_HIGHLIGHT);
    }
    {
        FontScope f(dc, font);
        SetBkMode(dc, TRANSPARENT);
        // Disabled takes precedence over focused for the text colour.
        SetTextColor(dc, GetSysColor(!look.enabled  ? COLOR_GRAYTEXT
                                     : look.focused ? COLOR_HIGHLIGHTTEXT
                                                    : COLOR_WINDOWTEXT));
        // DT_NOPREFIX shows an ampersand in the text as it is instead of underlining the next
        // character.
        DrawTextA(dc, text.c_str(), -1, &textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    fill(dc, button, COLOR_BTNFACE);
    RECT be = button;
    DrawEdge(dc, &be, look.pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // The arrow: a small triangle pointing down.
    int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
    for (int i = 0; i < 4; ++i) {
        // Each row loses one pixel on both sides, giving widths 7, 5, 3 and 1 around cx.
        RECT row{cx - 3 + i, cy + i - 1, cx + 4 - i, cy + i};
        fill(dc, row, look.enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    }
}

// `items` must hold at least `count` strings. Drawing starts at the first item; there is no scroll
// offset.
void StylePainter::list(HDC dc, const RECT& r, const std::string* items, int count, int selected,
                        int itemHeight, HFONT font) {
    fill(dc, r, COLOR_WINDOW);
    frame(dc, r, GetSysColorBrush(COLOR_WINDOWFRAME));
    FontScope f(dc, font);
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < count; ++i) {
        RECT row{r.left + 1, r.top + 1 + i * itemHeight, r.right - 1, r.top + 1 + (i + 1) * itemHeight};
        // Rows lie inside the one-pixel frame, so the loop ends at the first one that would begin
        // on or below the bottom frame line.
        if (row.top >= r.bottom - 1)
            break;
        if (i == selected)
            fill(dc, row, COLOR_HIGHLIGHT);
        SetTextColor(dc, GetSysColor(i == selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT t{row.left + 2, row.top, row.right, row.bottom};
        DrawTextA(dc, items[i].c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

void StylePainter::trackbar(HDC dc, const RECT& r, const RECT& thumb, bool vertical, const ControlLook& look,
                            HBRUSH background) {
    if (background)
        FillRect(dc, &r, background);
    // The channel is centred on the thumb, not on the control, so the two stay aligned wherever
    // the caller puts the thumb across the short axis. It is 4 pixels thick and stops 8 short of
    // each end.
    RECT channel;
    if (vertical) {
        int cx = (thumb.left + thumb.right) / 2;
        channel = {cx - 2, r.top + 8, cx + 2, r.bottom - 8};
    } else {
        int cy = (thumb.top + thumb.bottom) / 2;
        channel = {r.left + 8, cy - 2, r.right - 8, cy + 2};
    }
    RECT ce = channel;
    DrawEdge(dc, &ce, EDGE_SUNKEN, BF_RECT);
    RECT t = thumb;
    // Painted after the channel so the thumb covers it.
    fill(dc, t, COLOR_BTNFACE);
    DrawEdge(dc, &t, look.pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    if (look.focused) {
        RECT focus = r;
        DrawFocusRect(dc, &focus);
    }
}

bool StylePainter::systemIcon(HDC dc, const RECT& r, int id) {
    COLORREF disc, mark;
    switch (id) {
    case 32513:
        disc = RGB(204, 0, 0);
        mark = RGB(255, 255, 255);
        break;
    case 32514:
    case 32516:
        disc = RGB(0, 72, 200);
        mark = RGB(255, 255, 255);
        break;
    case 32515:
        disc = RGB(255, 204, 0);
        mark = RGB(0, 0, 0);
        break;
    default:
        return false;
    }
    HBRUSH discBrush = CreateSolidBrush(disc), markBrush = CreateSolidBrush(mark);
    // One brush may exist when the other failed, so each is released on its own before giving up.
    if (!discBrush || !markBrush) {
        if (discBrush)
            DeleteObject(discBrush);
        if (markBrush)
            DeleteObject(markBrush);
        return false;
    }
    // The disc row by row: radius 15.5 around the square's centre.
    for (int y = 0; y < 32; ++y) {
        // Distance from the pixel row's middle to the centre. Row 15 has dy -0.5 and half 15, a
        // run of 30 pixels; rows 0 and 31 have half 0 and draw nothing.
        double dy = y + 0.5 - 16;
        int half = static_cast<int>(std::sqrt(std::max(0.0, 15.5 * 15.5 - dy * dy)) + 0.5);
        RECT row{r.left + 16 - half, r.top + y, r.left + 16 + half, r.top + y + 1};
        FillRect(dc, &row, discBrush);
    }
    if (id == 32513) {
        // A cross of two thick diagonals.
        for (int i = 9; i < 23; ++i) {
            RECT a{r.left + i - 1, r.top + i - 1, r.left + i + 2, r.top + i + 2};
            RECT b{r.left + 31 - i - 1, r.top + i - 1, r.left + 31 - i + 2, r.top + i + 2};
            FillRect(dc, &a, markBrush);
            FillRect(dc, &b, markBrush);
        }
    } else {
        // A dot and a bar ("i", or "!" upside down for the warning).
        bool warning = id == 32515;
        // The warning has its bar in rows 6 to 18 and the dot below from 22; the others have the
        // dot in rows 7 to 10 and the bar from 13.
        RECT dot{r.left + 14, r.top + (warning ? 22 : 7), r.left + 18, r.top + (warning ? 26 : 11)};
        RECT bar{r.left + 14, r.top + (warning ? 6 : 13), r.left + 18, r.top + (warning ? 19 : 25)};
        FillRect(dc, &dot, markBrush);
        FillRect(dc, &bar, markBrush);
    }
    DeleteObject(discBrush);
    DeleteObject(markBrush);
    return true;
}

void StylePainter::progress(HDC dc, const RECT& r, double fraction) {
    fill(dc, r, COLOR_BTNFACE);
    RECT e = r;
    DrawEdge(dc, &e, BDR_SUNKENOUTER, BF_RECT);
    RECT inner = r;
    InflateRect(&inner, -1, -1);
    // Values outside 0..1 would otherwise draw the bar beyond the frame or backwards.
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Adding 0.5 rounds to the nearest pixel: an inner width of 98 at 0.25 is 24.5 and gives 25.
    RECT bar{inner.left, inner.top,
             inner.left + static_cast<LONG>((inner.right - inner.left) * fraction + 0.5), inner.bottom};
    if (bar.right > bar.left)
        fill(dc, bar, COLOR_HIGHLIGHT);
}

} // namespace qmplat
