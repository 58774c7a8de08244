// Text: metrics, extents, TextOutA and DrawTextA (line breaks, word breaks, prefixes,
// alignment, rectangle calculation). Glyphs are blended with pixman through their coverage.
#include "gdi/FontEngine.h"
#include "gdi/GdiObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace qmplat;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Needs a font in the context's state, as it is dereferenced unchecked. Callers test the result
// for null before using it.
RealFont* fontOf(const DcObject& dc) {
    return realizeFont(dc.state.font->logFont);
}

// Sums the same advances that drawLine moves its pen by, so measured and drawn widths agree.
// Pixels of a glyph that reach past its advance are not included.
int widthOf(RealFont& f, std::u32string_view text) {
    int w = 0;
    for (char32_t c : text)
        w += f.glyph(c).advance;
    return w;
}

// A negative count means the text ends at its NUL; otherwise count is a number of bytes. Null text
// gives an empty view whatever the count.
std::string_view viewOf(LPCSTR text, int count) {
    if (!text)
        return {};
    return count < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(count));
}

// Blends one glyph at the pen (device coordinates, baseline y) in `color`, clipped to `area`
// (surface coordinates).
void blendGlyph(Surface& s, const Glyph& g, int penX, int baseY, POINT origin, const Region& area,
                pixman_image_t* solid) {
    // Glyphs without pixels, such as a space, have nothing to blend; the caller still advances the
    // pen for them.
    if (g.width == 0 || g.rows == 0)
        return;
    // g.top is the distance from the baseline up to the glyph's first row: with the baseline at 20
    // and a top of 12, that row lands on 8. The origin then moves the point from device to surface
    // coordinates.
    int gx = penX + g.left + origin.x, gy = baseY - g.top + origin.y;
    Region box = area;
    box.intersectRect({gx, gy, gx + g.width, gy + g.rows});
    if (box.empty())
        return;
    // The mask wraps the glyph's own coverage bytes without copying them, so it must be released
    // before they can go away. The const_cast serves pixman's signature; the bytes are only read
    // here.
    pixman_image_t* mask =
        pixman_image_create_bits(PIXMAN_a8, g.width, g.rows,
                                 reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(g.alpha.data())), g.stride);
    // Each visible piece starts inside the mask at its distance from the glyph's corner, so a
    // glyph cut at the left by 3 pixels begins at mask column 3.
    for (const RECT& r : box.rects())
        pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, s.image(), 0, 0, r.left - gx, r.top - gy,
                                 r.left, r.top, r.right - r.left, r.bottom - r.top);
    pixman_image_unref(mask);
}

pixman_image_t* solidOf(COLORREF c) {
    // Multiplying by 0x101 spreads 8 bits over 16 exactly: 0x80 becomes 0x8080 and 0xFF becomes
    // 0xFFFF. The caller owns the returned image and must unref it.
    pixman_color_t pc{static_cast<uint16_t>(GetRValue(c) * 0x101),
                      static_cast<uint16_t>(GetGValue(c) * 0x101),
                      static_cast<uint16_t>(GetBValue(c) * 0x101), 0xFFFF};
    return pixman_image_create_solid_fill(&pc);
}

// Draws one line of text with its top-left at (x, top) in device coordinates; `underlined`
// marks characters drawn with an underline (the prefix character), the font's underline
// style underlines all.
void drawLine(DcObject& dc, RealFont& f, std::u32string_view text, int x, int top, const Region& area,
              const std::vector<bool>* underlined) {
    auto s = dc.surface();
    if (!s || text.empty())
        return;
    const TEXTMETRICA& tm = f.metrics();
    POINT o = dc.origin();
    int baseline = top + tm.tmAscent;
    pixman_image_t* solid = solidOf(dc.state.textColor);
    int pen = x;
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph& g = f.glyph(text[i]);
        blendGlyph(*s, g, pen, baseline, o, area, solid);
        // The flags are optional (TextOutA passes null) and are checked against their length
        // before indexing.
        bool line = f.underline() || (underlined && i < underlined->size() && (*underlined)[i]);
        if (line) {
            // The underline spans the whole advance rather than the glyph's pixels, so
            // neighbouring underlined characters join into one unbroken line.
            RECT u{pen + o.x, baseline + f.underlinePosition() + o.y, pen + g.advance + o.x,
                   baseline + f.underlinePosition() + f.underlineThickness() + o.y};
            Region ur = area;
            ur.intersectRect(u);
            std::vector<RECT> rs = ur.rects();
            for (const RECT& r : rs) {
                pixman_box32_t b{r.left, r.top, r.right, r.bottom};
                pixman_color_t pc{static_cast<uint16_t>(GetRValue(dc.state.textColor) * 0x101),
                                  static_cast<uint16_t>(GetGValue(dc.state.textColor) * 0x101),
                                  static_cast<uint16_t>(GetBValue(dc.state.textColor) * 0x101), 0xFFFF};
                pixman_image_fill_boxes(PIXMAN_OP_SRC, s->image(), &pc, 1, &b);
            }
        }
        pen += g.advance;
    }
    pixman_image_unref(solid);
}

// Draws one line rotated by the font's escapement (tenths of a degree, counter-clockwise) about
// the reference point (device coordinates); `box` is the unrotated text box relative to that
// point. The line is drawn upright into a coverage mask, which is composited through the
// rotation, so the glyphs are those of the unrotated text.
void drawRotatedLine(DcObject& dc, RealFont& f, std::u32string_view text, POINT ref, RECT box, double degrees,
                     bool opaque) {
    auto s = dc.surface();
    // A zero width or height would make an image without pixels, so such a box is refused before
    // anything is built.
    int w = box.right - box.left, h = box.bottom - box.top;
    if (!s || text.empty() || w <= 0 || h <= 0)
        return;
    const TEXTMETRICA& tm = f.metrics();
    // The mask covers the box and whatever glyphs reach out of it (box coordinates, the pen
    // starting at box.left).
    RECT m = box;
    // The first pass only measures. A glyph may reach left of its pen or past the last advance, as
    // slanted letters do, and would be cut off by a mask of just the box size.
    int pen = box.left;
    for (char32_t ch : text) {
        const Glyph& g = f.glyph(ch);
        if (g.width > 0 && g.rows > 0) {
            m.left = std::min<LONG>(m.left, pen + g.left);
            m.right = std::max<LONG>(m.right, pen + g.left + g.width);
            m.top = std::min<LONG>(m.top, box.top + tm.tmAscent - g.top);
            m.bottom = std::max<LONG>(m.bottom, box.top + tm.tmAscent - g.top + g.rows);
        }
        pen += g.advance;
    }
    // The mask rectangle started as the box and only grew, so both sizes are at least those of the
    // box and above zero.
    int mw = m.right - m.left, mh = m.bottom - m.top;
    // Rounds up to a multiple of four, as pixman needs rows of whole 32-bit words: 13 becomes 16,
    // and 16 stays 16.
    int stride = (mw + 3) & ~3;
    std::vector<uint8_t> coverage(static_cast<size_t>(stride) * mh, 0);
    // Coverage belongs to the vector and the image only points into it, so the vector must live
    // until the mask is released at the end.
    pixman_image_t* mask =
        pixman_image_create_bits(PIXMAN_a8, mw, mh, reinterpret_cast<uint32_t*>(coverage.data()), stride);
    pen = box.left;
    for (char32_t ch : text) {
        const Glyph& g = f.glyph(ch);
        if (g.width > 0 && g.rows > 0) {
            pixman_image_t* gm = pixman_image_create_bits(
                PIXMAN_a8, g.width, g.rows, reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(g.alpha.data())),
                g.stride);
            // Adding lets overlapping glyphs keep the coverage of both, where a plain copy would
            // erase the earlier one with the later one's empty pixels. Subtracting m.left and
            // m.top turns box coordinates into mask coordinates.
            pixman_image_composite32(PIXMAN_OP_ADD, gm, nullptr, mask, 0, 0, 0, 0, pen + g.left - m.left,
                                     box.top + tm.tmAscent - g.top - m.top, g.width, g.rows);
            pixman_image_unref(gm);
        }
        pen += g.advance;
    }
    // Drawn into the mask, so the underline turns together with the glyphs. An a8 image keeps only
    // alpha, which is why the colour's other channels are zero.
    if (f.underline()) {
        pixman_box32_t b{box.left - m.left, box.top + tm.tmAscent + f.underlinePosition() - m.top,
                         box.right - m.left,
                         box.top + tm.tmAscent + f.underlinePosition() + f.underlineThickness() - m.top};
        pixman_color_t full{0, 0, 0, 0xFFFF};
        pixman_image_fill_boxes(PIXMAN_OP_SRC, mask, &full, 1, &b);
    }
    // Surface point (X, Y) shows mask point (u - box.left, v - box.top), where (u, v) is the point
    // in text coordinates: u along the baseline, v down from it.
    double a = degrees * M_PI / 180.0, c = std::cos(a), sn = std::sin(a);
    // Exact quarter turns keep every pixel exact.
    if (std::fabs(c) < 1e-12)
        c = 0;
    // Rounding leaves tiny remainders, such as about 1.2e-16 for the sine of 180 degrees, which
    // would otherwise enter the products below.
    if (std::fabs(sn) < 1e-12)
        sn = 0;
    POINT o = dc.origin();
    // The turning point in surface coordinates; the transform and the bounds below both build on
    // it.
    double px = ref.x + o.x, py = ref.y + o.y;
    // Pixman maps destination pixels back to the source, so this is the inverse of the rotation.
    // At 90 degrees with the reference at (100, 50) and m.left 0, the first row gives u = 50 - Y:
    // surface row 40 shows the text point 10 units along the baseline, so the text runs upwards.
    // The last column also subtracts m.left and m.top, where the mask begins.
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = pixman_double_to_fixed(c);
    t.matrix[0][1] = pixman_double_to_fixed(-sn);
    t.matrix[0][2] = pixman_double_to_fixed(-c * px + sn * py - m.left);
    t.matrix[1][0] = pixman_double_to_fixed(sn);
    t.matrix[1][1] = pixman_double_to_fixed(c);
    t.matrix[1][2] = pixman_double_to_fixed(-sn * px - c * py - m.top);
    pixman_image_set_transform(mask, &t);
    // Bilinear sampling smooths slanted edges. Points outside the mask read as transparent,
    // pixman's default, so compositing over a larger rectangle adds no stray pixels.
    pixman_image_set_filter(mask, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Where the rotated box lands.
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    // Uses the forward rotation on all four corners, since which of them is outermost depends on
    // the angle.
    for (double u : {double(m.left), double(m.right)})
        for (double v : {double(m.top), double(m.bottom)}) {
            double x = px + u * c + v * sn, y = py - u * sn + v * c;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    Region area = dc.drawable();
    // The extra pixel on each side leaves room for the soft edge that bilinear sampling spreads
    // past the exact outline.
    area.intersectRect({static_cast<LONG>(std::floor(minX)) - 1, static_cast<LONG>(std::floor(minY)) - 1,
                        static_cast<LONG>(std::ceil(maxX)) + 1, static_cast<LONG>(std::ceil(maxY)) + 1});
    std::vector<RECT> rects = area.rects();
    if (opaque) {
        // The background box, rotated the same way.
        int fullStride = (w + 3) & ~3;
        std::vector<uint8_t> fullBits(static_cast<size_t>(fullStride) * h, 0xFF);
        pixman_image_t* full = pixman_image_create_bits(
            PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(fullBits.data()), fullStride);
        // Reuses the rotation and changes just the offset, from the mask's corner to the box's:
        // with m.left -2 and box.left 0, the +2 in the transform becomes 0. The background thus
        // covers the box without the glyph overhang.
        pixman_transform_t bt = t;
        bt.matrix[0][2] += pixman_int_to_fixed(m.left - box.left);
        bt.matrix[1][2] += pixman_int_to_fixed(m.top - box.top);
        pixman_image_set_transform(full, &bt);
        pixman_image_t* bk = solidOf(dc.state.bkColor);
        // The mask offset equals the destination point, because the transform expects surface
        // coordinates.
        for (const RECT& r : rects)
            pixman_image_composite32(PIXMAN_OP_OVER, bk, full, s->image(), 0, 0, r.left, r.top, r.left, r.top,
                                     r.right - r.left, r.bottom - r.top);
        pixman_image_unref(bk);
        pixman_image_unref(full);
    }
    // Text goes on after the background, which would otherwise cover it.
    pixman_image_t* solid = solidOf(dc.state.textColor);
    for (const RECT& r : rects)
        pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, s->image(), 0, 0, r.left, r.top, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top);
    pixman_image_unref(solid);
    pixman_image_unref(mask);
}

bool isBlank(char32_t c) {
    // 0x3000 is the ideographic space. It also lies within isCjk's first range, so breakBetween
    // has to test for blanks as well.
    return c == U' ' || c == U'\t' || c == 0x3000;
}

// Characters that break on both sides: CJK ideographs, kana, Hangul and their punctuation.
bool isCjk(char32_t c) {
    // The ranges take in punctuation and full-width forms too; noBreakBefore makes the exceptions
    // for closing marks.
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// Characters no line may start with.
bool noBreakBefore(char32_t c) {
    // Closing marks, commas, stops and the like belong to the text before them, so a break may not
    // push one to the next line.
    switch (c) {
    case 0x3002: // 。
    case 0x3001: // 、
    case 0xFF09: // ）
    case 0xFF0C: // ，
    case 0xFF01: // ！
    case 0xFF1F: // ？
    case 0xFF1A: // ：
    case 0xFF1B: // ；
    case 0x300D: // 」
    case 0x300F: // 』
    case 0x3011: // 】
        return true;
    default:
        return false;
    }
}

// Whether a line may break between a and b.
bool breakBetween(char32_t a, char32_t b) {
    // This veto comes first, so it holds even after a blank or an ideograph.
    if (noBreakBefore(b))
        return false;
    // Breaks fall after a run of blanks, not before or inside it. In "a  b" the one break is just
    // before b, and wrap trims the blanks left at the line's end.
    if (isBlank(a) && !isBlank(b))
        return true;
    // One CJK neighbour is enough, so Latin text next to an ideograph may break there without a
    // blank.
    return (isCjk(a) || isCjk(b)) && !isBlank(b);
}

// Holds one flag per character, so both members have equal length; wrap cuts them with the same
// range and depends on that.
struct Line {
    std::u32string text;
    std::vector<bool> underlined;
};

// Removes prefix marks: "&&" is "&", "&x" underlines x, a last lone "&" goes.
Line stripPrefixes(std::u32string_view in) {
    // "a&&b&c" becomes "a&bc" with c underlined. The flags grow in step with the text, so their
    // indexes match the stripped text, not the input.
    Line out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == U'&') {
            if (i + 1 >= in.size())
                break;
            ++i;
            out.text.push_back(in[i]);
            out.underlined.push_back(in[i] != U'&');
            continue;
        }
        out.text.push_back(in[i]);
        out.underlined.push_back(false);
    }
    return out;
}

// Wraps one paragraph to `width`: breaks at blanks (dropped at the break) and between CJK
// characters; a word wider than the box stays whole on a line of its own.
void wrap(RealFont& f, const Line& para, int width, std::vector<Line>* lines) {
    const std::u32string& t = para.text;
    size_t start = 0;
    while (true) {
        // Skip blanks at the start of a wrapped line (not of the paragraph).
        if (start > 0)
            while (start < t.size() && isBlank(t[start]))
                ++start;
        // An empty paragraph still yields one empty line, so blank lines keep their height. When
        // only blanks remain after a break, no further line is added.
        if (start >= t.size()) {
            if (start == 0)
                lines->push_back({});
            return;
        }
        int w = 0;
        size_t lastBreak = std::string::npos; // end of the line's text when broken there
        size_t i = start;
        for (; i < t.size(); ++i) {
            // Noted before the width test, so a break right in front of the overflowing character
            // can still be used.
            if (i > start && breakBetween(t[i - 1], t[i]))
                lastBreak = i;
            w += f.glyph(t[i]).advance;
            // Blanks may hang over the edge, since they are trimmed later. Requiring i > start
            // puts at least one character on each line, which keeps the loop moving even at width
            // 0. With 10-unit characters and width 50, "hello world" stops at w with lastBreak 6,
            // giving "hello" and then "world".
            if (w > width && i > start && !isBlank(t[i]))
                break;
        }
        size_t end;
        if (i >= t.size())
            end = t.size();
        else if (lastBreak != std::string::npos && lastBreak > start)
            end = lastBreak;
        else {
            // No break before the overflow: the word stays whole up to its next break.
            end = i;
            // i is greater than start here, so t[end - 1] is a character of this line.
            while (end < t.size() && !breakBetween(t[end - 1], t[end]))
                ++end;
        }
        // Blanks before the break do not count.
        size_t visible = end;
        while (visible > start && isBlank(t[visible - 1]))
            --visible;
        Line l;
        l.text = t.substr(start, visible - start);
        l.underlined.assign(para.underlined.begin() + static_cast<ptrdiff_t>(start),
                            para.underlined.begin() + static_cast<ptrdiff_t>(visible));
        lines->push_back(std::move(l));
        if (end >= t.size())
            return;
        // end lies beyond start on each path that gets here, so the loop must finish.
        start = end;
    }
}

} // namespace

BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return FALSE;
    // Checked after the context, so with both arguments bad the context's failure is the one
    // reported.
    if (!lptm) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RealFont* f = fontOf(*dc);
    if (!f)
        return FALSE;
    *lptm = f->metrics();
    return TRUE;
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return FALSE;
    // Null text is accepted with a count of 0 and measures 0 wide by one line high. Negative
    // counts are refused, so viewOf's NUL-terminated case does not arise here.
    if (!psizl || c < 0 || (c > 0 && !lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RealFont* f = fontOf(*dc);
    if (!f)
        return FALSE;
    // c counts bytes, but the width is taken over the decoded characters, so a multi-byte
    // character is measured once.
    std::u32string text = decodeUtf8(viewOf(lpString, c));
    *psizl = {widthOf(*f, text), f->metrics().tmHeight};
    return TRUE;
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return FALSE;
    if (c < 0 || (c > 0 && !lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RealFont* f = fontOf(*dc);
    if (!f)
        return FALSE;
    std::u32string text = decodeUtf8(viewOf(lpString, c));
    const TEXTMETRICA& tm = f->metrics();
    int width = widthOf(*f, text);
    POINT p = dc->toDevice(x, y);
    UINT align = dc->state.textAlign;
    // Escapement is in tenths of a degree, so 900 is a quarter turn and 3600 a full one. Multiples
    // of 3600 take the upright path below.
    if (LONG esc = dc->state.font->logFont.lfEscapement; esc % 3600 != 0) {
        // The alignment places the reference point on the unrotated box.
        RECT box{0, 0, width, tm.tmHeight};
        // TA_CENTER contains the TA_RIGHT bit, and TA_BASELINE the TA_BOTTOM bit. The wider value
        // must therefore be matched in full and first, or centred text would be taken for
        // right-aligned.
        int dx = (align & TA_CENTER) == TA_CENTER ? width / 2 : (align & TA_RIGHT) ? width : 0;
        int dy = (align & TA_BASELINE) == TA_BASELINE ? tm.tmAscent : (align & TA_BOTTOM) ? tm.tmHeight : 0;
        // Moves the box so that the reference point becomes (0, 0): centred text 40 wide has its
        // left edge at -20. The rotation then turns about that point.
        OffsetRect(&box, -dx, -dy);
        drawRotatedLine(*dc, *f, text, p, box, esc / 10.0, dc->state.bkMode == OPAQUE);
        return TRUE;
    }
    // Same bit overlap as above, now moving p from the reference point to the top-left corner of
    // the text.
    if ((align & TA_CENTER) == TA_CENTER)
        p.x -= width / 2;
    else if (align & TA_RIGHT)
        p.x -= width;
    if ((align & TA_BASELINE) == TA_BASELINE)
        p.y -= tm.tmAscent;
    else if (align & TA_BOTTOM)
        p.y -= tm.tmHeight;
    // The background must be painted before the glyphs. It covers the advance width and one line
    // height.
    if (dc->state.bkMode == OPAQUE)
        fillDeviceRect(*dc, {p.x, p.y, p.x + width, p.y + tm.tmHeight}, dc->state.bkColor);
    // p stays in device coordinates while drawable() is in surface coordinates; drawLine adds the
    // origin itself.
    drawLine(*dc, *f, text, p.x, p.y, dc->drawable(), nullptr);
    return TRUE;
}

int WINAPI DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return 0;
    // Null text is allowed only with a count of 0, so a count of -1 needs a real string.
    if (!lprc || (cchText != 0 && !lpchText)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    RealFont* f = fontOf(*dc);
    if (!f)
        return 0;
    const TEXTMETRICA& tm = f->metrics();
    std::u32string text = decodeUtf8(viewOf(lpchText, cchText));
    bool single = format & DT_SINGLELINE;

    // Paragraphs: "\r\n", "\n" and a lone "\r" end one, unless the text is one line.
    std::vector<std::u32string> paragraphs;
    // Line ends are dropped without a blank in their place: "a\r\nb" becomes "ab". There is
    // exactly one paragraph, even for empty text.
    if (single) {
        std::u32string flat;
        for (char32_t ch : text)
            if (ch != U'\r' && ch != U'\n')
                flat.push_back(ch);
        paragraphs.push_back(flat);
    } else {
        std::u32string cur;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == U'\r' || text[i] == U'\n') {
                paragraphs.push_back(cur);
                cur.clear();
                // Skips the "\n" of a pair so that it ends one paragraph, not two.
                if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
                    ++i;
                continue;
            }
            cur.push_back(text[i]);
        }
        // Added even when empty, so text ending in a line break gets a last empty line: "a\n"
        // makes two.
        paragraphs.push_back(cur);
    }

    int boxWidth = lprc->right - lprc->left;
    std::vector<Line> lines;
    for (const auto& p : paragraphs) {
        Line para;
        if (format & DT_NOPREFIX) {
            para.text = p;
            // The flags must still match the text in length, because wrap slices them by the same
            // positions.
            para.underlined.assign(p.size(), false);
        } else {
            para = stripPrefixes(p);
        }
        // Wrapping compares logical box units with glyph advances, which works because toDevice
        // only shifts and does not scale.
        if ((format & DT_WORDBREAK) && !single)
            wrap(*f, para, boxWidth, &lines);
        else
            lines.push_back(std::move(para));
    }

    int lineHeight = tm.tmHeight;
    int total = lineHeight * static_cast<int>(lines.size());
    int widest = 0;
    for (const Line& l : lines)
        widest = std::max(widest, widthOf(*f, l.text));

    // Measures without drawing: left and top stay, right and bottom are moved to fit. The width
    // comes from the stripped and wrapped lines, so prefix marks and trimmed blanks do not count.
    if (format & DT_CALCRECT) {
        lprc->right = lprc->left + widest;
        lprc->bottom = lprc->top + total;
        return total;
    }

    // Device coordinates from here on.
    RECT box = dc->toDevice(*lprc);
    int y = box.top;
    if (single && (format & DT_VCENTER))
        y = box.top + (box.bottom - box.top - lineHeight) / 2;
    else if (single && (format & DT_BOTTOM))
        y = box.bottom - lineHeight;
    Region area = dc->drawable();
    // With DT_NOCLIP the text may leave the box but still stays within what the context may touch.
    if (!(format & DT_NOCLIP)) {
        POINT o = dc->origin();
        area.intersectRect({box.left + o.x, box.top + o.y, box.right + o.x, box.bottom + o.y});
    }
    for (const Line& l : lines) {
        // Measured per line, so each line is centred or right-aligned on its own.
        int w = widthOf(*f, l.text);
        int x = box.left;
        if (format & DT_CENTER)
            x = box.left + (box.right - box.left - w) / 2;
        else if (format & DT_RIGHT)
            x = box.right - w;
        if (dc->state.bkMode == OPAQUE && !l.text.empty()) {
            // The fill uses a narrowed copy, as area itself is still needed for the glyphs and the
            // following lines. Just the text's width gets the background, not the whole box.
            Region keep = area;
            auto s = dc->surface();
            if (s) {
                POINT o = dc->origin();
                keep.intersectRect({x + o.x, y + o.y, x + w + o.x, y + lineHeight + o.y});
                uint32_t px = pixelOf(dc->state.bkColor);
                pixman_color_t pc{static_cast<uint16_t>(((px >> 16) & 0xFF) * 0x101),
                                  static_cast<uint16_t>(((px >> 8) & 0xFF) * 0x101),
                                  static_cast<uint16_t>((px & 0xFF) * 0x101), 0xFFFF};
                for (const RECT& r : keep.rects()) {
                    pixman_box32_t b{r.left, r.top, r.right, r.bottom};
                    pixman_image_fill_boxes(PIXMAN_OP_SRC, s->image(), &pc, 1, &b);
                }
            }
        }
        drawLine(*dc, *f, l.text, x, y, area, &l.underlined);
        y += lineHeight;
    }
    // y has already moved past the line, so this is the distance from the box's top to the line's
    // bottom: 7 + 16 = 23 for a 16-high line centred in a box 30 high.
    if (single && (format & (DT_VCENTER | DT_BOTTOM)))
        return y - box.top;
    return total;
}
