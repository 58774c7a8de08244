// Fonts and text against FreeType itself: metrics, extents, glyph pixels, DrawTextA's breaks,
// prefixes, alignment and rectangle calculation, and malformed UTF-8.
#include "GdiTestSupport.h"
#include "MachineFixture.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>

namespace {

using qmtest::hex;
using qmtest::MemoryCanvas;

// Checks GDI text output against results that FreeType computes separately from the same font
// files. SelectedFont puts a Tahoma request into a canvas's DC, FreeTypeOracle opens the DejaVu or
// WenQuanYi file at the matching pixel size, and the tests compare metrics, widths and pixels of
// the two. The tests of line breaking, prefixes, alignment and malformed input compare GDI results
// with each other instead, with extent() as the measure. The font files have to exist at these
// paths, or the oracle's own expectations fail.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kWenQuanYi = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// FreeType opened by the test, independent of the platform layer.
class FreeTypeOracle {
public:
    FreeTypeOracle(const char* path, int pixels) {
        EXPECT_EQ(FT_Init_FreeType(&m_lib), 0);
        EXPECT_EQ(FT_New_Face(m_lib, path, 0, &m_face), 0) << path;
        EXPECT_EQ(FT_Set_Pixel_Sizes(m_face, 0, pixels), 0);
    }
    ~FreeTypeOracle() {
        // The face belongs to the library, and FT_Done_FreeType destroys the faces still open in
        // it, so the face is released first.
        FT_Done_Face(m_face);
        FT_Done_FreeType(m_lib);
    }
    FT_Face face() const { return m_face; }
    // FreeType gives scaled metrics in 1/64 pixel. Adding 32 and shifting by 6 rounds to the
    // nearest pixel: 745 is 11.64 pixels, and (745 + 32) >> 6 gives 12.
    int ascent() const { return static_cast<int>((m_face->size->metrics.ascender + 32) >> 6); }
    // FreeType's descender is negative below the baseline, while tmDescent is positive, hence the
    // sign change before rounding.
    int descent() const { return static_cast<int>((-m_face->size->metrics.descender + 32) >> 6); }
    int advance(char32_t c) const {
        // Loading replaces the content of the face's one glyph slot, so the advance has to be read
        // before the next character is loaded.
        EXPECT_EQ(FT_Load_Char(m_face, c, FT_LOAD_RENDER), 0);
        return static_cast<int>((m_face->glyph->advance.x + 32) >> 6);
    }
    // Glyph index 0 stands for a character that the font does not have.
    bool has(char32_t c) const { return FT_Get_Char_Index(m_face, c) != 0; }

private:
    FT_Library m_lib = nullptr;
    FT_Face m_face = nullptr;
};

// A font selected into a canvas for the test's duration.
class SelectedFont {
public:
    // A negative height asks for a character (em) height, a positive one for the height of the
    // whole cell. The destructor still uses the DC, so the canvas must be declared before the font
    // and thus be destroyed after it.
    SelectedFont(HDC dc, LONG height, LONG weight = FW_NORMAL, BYTE underline = 0) : m_dc(dc) {
        LOGFONTA lf{};
        lf.lfHeight = height;
        lf.lfWeight = weight;
        lf.lfUnderline = underline;
        // The tests ask for Tahoma but compare with DejaVu Sans, so they depend on the platform
        // mapping the one to the other.
        std::strcpy(lf.lfFaceName, "Tahoma");
        m_font = CreateFontIndirectA(&lf);
        m_old = SelectObject(dc, m_font);
    }
    ~SelectedFont() {
        // The font must leave the DC before it is deleted.
        SelectObject(m_dc, m_old);
        DeleteObject(m_font);
    }

private:
    HDC m_dc;
    HFONT m_font;
    HGDIOBJ m_old;
};

// Measures s by its byte count, so a multi-byte UTF-8 character counts with all its bytes and no
// terminator is needed.
SIZE extent(HDC dc, const std::string& s) {
    // Starts at -1 so that a call which leaves the size untouched cannot pass for an empty extent.
    SIZE sz{-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32A(dc, s.data(), static_cast<int>(s.size()), &sz));
    return sz;
}

// One font request: the point size and vertical resolution give the pixel size, and the name
// becomes the suffix of the test's name.
struct MetricCase {
    const char* name;
    int points;
    int dpiY;
    bool bold;
};

class TextMetricsTest : public qmtest::MachineTest, public ::testing::WithParamInterface<MetricCase> {};

TEST_P(TextMetricsTest, MetricsAndExtentsFollowFreeType) {
    const MetricCase& c = GetParam();
    machine().editProfile([&](qmsim::Profile& p) {
        // dpi stays at 96 while dpiY varies, so a DC that reported the horizontal value for
        // LOGPIXELSY would fail the 120 cases.
        p.dpi = 96;
        p.dpiY = static_cast<uint32_t>(c.dpiY);
    });
    MemoryCanvas canvas(4, 4);
    // One point is 1/72 inch and MulDiv rounds to nearest: 8 points at 96 dpi are 10.67, so 11
    // pixels; 16 points at 120 dpi are 26.67, so 27.
    int pixels = MulDiv(c.points, GetDeviceCaps(canvas.dc(), LOGPIXELSY), 72);
    // Confirms that the edited profile reached the DC before any metric is compared at the wrong
    // size.
    ASSERT_EQ(pixels, MulDiv(c.points, c.dpiY, 72));
    SelectedFont font(canvas.dc(), -pixels, c.bold ? FW_BOLD : FW_NORMAL);
    FreeTypeOracle latin(c.bold ? kDejaVuBold : kDejaVu, pixels);
    FreeTypeOracle cjk(kWenQuanYi, pixels);

    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &tm));
    EXPECT_EQ(tm.tmAscent, latin.ascent());
    EXPECT_EQ(tm.tmDescent, latin.descent());
    EXPECT_EQ(tm.tmHeight, latin.ascent() + latin.descent());
    // Internal leading is the part of the cell height beyond the em size that was requested.
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - pixels);
    EXPECT_EQ(tm.tmWeight, c.bold ? FW_BOLD : FW_NORMAL);

    std::string latinText = "Quillmark 8.4, WMy";
    // The expected width adds advances that were each rounded to whole pixels, so kerning or
    // rounding the total only once would show up as a difference.
    int want = 0;
    for (char ch : latinText)
        want += latin.advance(static_cast<unsigned char>(ch));
    EXPECT_EQ(extent(canvas.dc(), latinText).cx, want);
    EXPECT_EQ(extent(canvas.dc(), latinText).cy, tm.tmHeight);

    // Chinese and Japanese come from WenQuanYi, where DejaVu lacks them.
    for (std::u32string text : {std::u32string(U"隐私区"), std::u32string(U"日本語のテキスト")}) {
        int cjkWant = 0;
        std::string utf8;
        for (char32_t ch : text) {
            // If DejaVu had the character, the text would not exercise the fallback font, and the
            // width from WenQuanYi would prove nothing.
            EXPECT_FALSE(latin.has(ch));
            ASSERT_TRUE(cjk.has(ch));
            cjkWant += cjk.advance(ch);
            // Encodes the character as UTF-8 by hand. Both branches share the last continuation
            // byte; U+533A, for example, takes the three-byte form E5 8C BA.
            if (ch < 0x800) {
                utf8 += static_cast<char>(0xC0 | (ch >> 6));
            } else {
                utf8 += static_cast<char>(0xE0 | (ch >> 12));
                utf8 += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            }
            utf8 += static_cast<char>(0x80 | (ch & 0x3F));
        }
        EXPECT_EQ(extent(canvas.dc(), utf8).cx, cjkWant);
    }
}

// The last argument turns each case's name into the test's suffix, so the names must be unique and
// fit for an identifier.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TextMetricsTest,
    ::testing::Values(MetricCase{"Regular8At96", 8, 96, false}, MetricCase{"Bold16At96", 16, 96, true},
                      MetricCase{"Regular8At120", 8, 120, false}, MetricCase{"Bold16At120", 16, 120, true}),
    [](const ::testing::TestParamInfo<MetricCase>& info) { return std::string(info.param.name); });

class TextTest : public qmtest::MachineTest {};

TEST_F(TextTest, PositiveHeightIsTheCellHeight) {
    MemoryCanvas canvas(4, 4);
    for (LONG cell : {13L, 16L, 27L}) {
        SelectedFont font(canvas.dc(), cell);
        TEXTMETRICA tm{};
        ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &tm));
        // Ascent and descent are whole pixels, so their sum may miss the requested cell height by
        // one.
        EXPECT_NEAR(tm.tmHeight, cell, 1) << cell;
        // Leading above zero shows that the em came out smaller than the cell; a height taken as
        // the em size would not fit the cell check above.
        EXPECT_GT(tm.tmInternalLeading, 0) << cell;
    }
}

// One glyph drawn black on white equals FreeType's coverage bitmap blended over white.
TEST_F(TextTest, GlyphPixelsAreFreeTypesCoverageBlended) {
    for (char32_t ch : {U'A', U'g', U'区'}) {
        SCOPED_TRACE(static_cast<unsigned>(ch));
        MemoryCanvas canvas(40, 40, kWhite);
        SelectedFont font(canvas.dc(), -20);
        SetBkMode(canvas.dc(), TRANSPARENT);
        // Red and green fade to 0 but blue to 128, so swapped colour channels would show in the
        // comparison.
        SetTextColor(canvas.dc(), RGB(0, 0, 128));
        std::string utf8;
        if (ch < 0x80) {
            utf8 = std::string(1, static_cast<char>(ch));
        } else {
            utf8 += static_cast<char>(0xE0 | (ch >> 12));
            utf8 += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (ch & 0x3F));
        }
        ASSERT_TRUE(TextOutA(canvas.dc(), 5, 6, utf8.data(), static_cast<int>(utf8.size())));
        // The glyph comes from whichever font has the character: DejaVu for ASCII, WenQuanYi for
        // the ideograph.
        FreeTypeOracle ft(ch < 0x80 ? kDejaVu : kWenQuanYi, 20);
        // The baseline follows DejaVu's ascent even when the glyph itself comes from the fallback
        // font, so the main font is opened in each pass.
        FreeTypeOracle main(kDejaVu, 20);
        ASSERT_EQ(FT_Load_Char(ft.face(), ch, FT_LOAD_RENDER), 0);
        const FT_Bitmap& bm = ft.face()->glyph->bitmap;
        // The text starts at x = 5, and bitmap_left is the distance from there to the first bitmap
        // column.
        int left = 5 + ft.face()->glyph->bitmap_left;
        // The cell starts at y = 6, so the baseline lies at 6 + ascent. bitmap_top counts upwards
        // from the baseline and is therefore subtracted.
        int top = 6 + main.ascent() - ft.face()->glyph->bitmap_top;
        // Computes x * a / 255 rounded, without a division. For 255 and 255, t is 65153, and (254
        // + 65153) >> 8 gives 255, so full coverage loses nothing.
        auto mul = [](int x, int a) {
            int t = x * a + 0x80;
            return ((t >> 8) + t) >> 8;
        };
        int mismatches = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                // Coverage stays 0 outside the glyph's bitmap, so the loop also proves that the
                // rest of the canvas kept its white.
                int a = 0;
                int bx = x - left, by = y - top;
                if (bx >= 0 && by >= 0 && bx < static_cast<int>(bm.width) && by < static_cast<int>(bm.rows))
                    a = bm.buffer[by * bm.pitch + bx];
                // Text colour times coverage plus white times the remainder. Red and green of the
                // text are 0, which leaves them the white part alone; at a = 255 the result is
                // RGB(0, 0, 128).
                COLORREF want = RGB(mul(255, 255 - a), mul(255, 255 - a), mul(128, a) + mul(255, 255 - a));
                // Counts each wrong pixel but prints just the first four, so that a shifted glyph
                // does not flood the log.
                if (canvas.at(x, y) != want && ++mismatches < 5)
                    ADD_FAILURE() << x << "," << y << " " << hex(canvas.at(x, y)) << " want " << hex(want);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(TextTest, OpaqueBackgroundFillsTheTextCellAndAlignmentMovesIt) {
    MemoryCanvas canvas(100, 40, kWhite);
    SelectedFont font(canvas.dc(), -12);
    SetBkColor(canvas.dc(), RGB(255, 0, 0));
    SIZE sz = extent(canvas.dc(), "Hi");
    // The point given to TextOutA now names the bottom right corner of the text cell instead of
    // its top left.
    SetTextAlign(canvas.dc(), TA_RIGHT | TA_BOTTOM);
    ASSERT_TRUE(TextOutA(canvas.dc(), 90, 35, "Hi", 2));
    // A new DC draws text in opaque mode, so the red cell counts as ink and the box is the whole
    // cell, not just the letters. Its right and bottom edges are exclusive, which is why they
    // equal 90 and 35.
    RECT ink = canvas.inkBox(kWhite);
    EXPECT_EQ(ink.right, 90);
    EXPECT_EQ(ink.bottom, 35);
    EXPECT_EQ(ink.left, 90 - sz.cx);
    EXPECT_EQ(ink.top, 35 - sz.cy);
    EXPECT_EQ(hex(canvas.at(90 - sz.cx, 35 - sz.cy)), hex(RGB(255, 0, 0)));
}

// Part of the balloon window's sizing: DEFAULT_GUI_FONT, DT_CALCRECT | DT_NOPREFIX | DT_NOCLIP |
// DT_WORDBREAK in (100, 100, 100 + screen / 3 + 100, 100).
TEST_F(TextTest, CalcRectGivesTheWidestLineAndTheTextHeight) {
    MemoryCanvas canvas(4, 4);
    SelectObject(canvas.dc(), GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &tm));
    // With a screen 1024 wide this is 341 + 100 = 441 pixels.
    const int limit = 1024 / 3 + 100;
    const UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_NOCLIP | DT_WORDBREAK;
    ASSERT_EQ(flags, 0xD10u);
    // Measures text in a box of the limit's width and no height. The returned height must agree
    // with the rectangle, and the top left corner must stay where it was.
    auto calc = [&](const std::string& text) {
        RECT r{100, 100, 100 + limit, 100};
        int h = DrawTextA(canvas.dc(), text.c_str(), -1, &r, flags);
        EXPECT_EQ(h, r.bottom - r.top);
        EXPECT_EQ(r.left, 100);
        EXPECT_EQ(r.top, 100);
        return r;
    };
    // Short text: one line as wide as the text.
    RECT shortText = calc("Zone is locked");
    EXPECT_EQ(shortText.right - shortText.left, extent(canvas.dc(), "Zone is locked").cx);
    EXPECT_EQ(shortText.bottom - shortText.top, tm.tmHeight);
    // Long text: lines break at words, none wider than the limit.
    std::string longText;
    for (int i = 0; i < 20; ++i)
        longText += "password hint ";
    RECT wrapped = calc(longText);
    EXPECT_LE(wrapped.right - wrapped.left, limit);
    EXPECT_GT(wrapped.right - wrapped.left, limit / 2);
    int lines = (wrapped.bottom - wrapped.top) / tm.tmHeight;
    EXPECT_EQ((wrapped.bottom - wrapped.top) % tm.tmHeight, 0);
    EXPECT_GE(lines, 3);
    int oneLine = extent(canvas.dc(), longText).cx;
    // A space at a line break may drop out of the measured width. The text has 20 spaces, so the
    // lines together must cover the one-line width less at most those 20.
    EXPECT_GE(lines * limit, oneLine - extent(canvas.dc(), " ").cx * 20);
    // A word wider than the limit stays whole and makes the rectangle wider.
    std::string word(80, 'W');
    RECT wide = calc("a " + word + " b");
    EXPECT_EQ(wide.right - wide.left, extent(canvas.dc(), word).cx);
    EXPECT_GT(wide.right - wide.left, limit);
    // The breaks fall on both sides of the long word: "a", the 80 letters, "b".
    EXPECT_EQ(wide.bottom - wide.top, 3 * tm.tmHeight);
    // No prefix handling with DT_NOPREFIX: "&&" keeps both.
    RECT amp = calc("a&&b");
    EXPECT_EQ(amp.right - amp.left, extent(canvas.dc(), "a&&b").cx);
}

// A text, its DrawTextA flags and the number of lines expected from them.
struct BreakCase {
    const char* name;
    const char* text;
    UINT flags;
    int lines;
};

class DrawTextBreakTest : public qmtest::MachineTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(DrawTextBreakTest, CountsLines) {
    const BreakCase& c = GetParam();
    MemoryCanvas canvas(4, 4);
    SelectedFont font(canvas.dc(), -12);
    TEXTMETRICA tm{};
    GetTextMetricsA(canvas.dc(), &tm);
    // At 1000 pixels no text here needs wrapping, so the count depends on the line break
    // characters and flags alone.
    RECT r{0, 0, 1000, 0};
    // DT_CALCRECT measures without drawing, so the tiny canvas is enough. The top is 0, which
    // makes the bottom equal to the returned height.
    int h = DrawTextA(canvas.dc(), c.text, -1, &r, c.flags | DT_CALCRECT);
    EXPECT_EQ(h, c.lines * tm.tmHeight);
    EXPECT_EQ(r.bottom, c.lines * tm.tmHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, DrawTextBreakTest,
    ::testing::Values(BreakCase{"CrLf", "one\r\ntwo", DT_LEFT, 2},
                      BreakCase{"Lf", "one\ntwo\nthree", DT_LEFT, 3},
                      BreakCase{"LoneCr", "one\rtwo", DT_LEFT, 2},
                      BreakCase{"SingleLineIgnoresBreaks", "one\r\ntwo\nthree\rfour", DT_SINGLELINE, 1},
                      BreakCase{"EmptyLinesCount", "a\n\nb", DT_LEFT, 3},
                      BreakCase{"WordBreakWithinWideBox", "a b c", DT_WORDBREAK, 1}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST_F(TextTest, WordBreakSplitsCjkButNotBeforeClosingPunctuation) {
    MemoryCanvas canvas(4, 4);
    SelectedFont font(canvas.dc(), -16);
    // Four ideographs fit per line; the fifth character is "。", which may not start a line, so
    // the break falls before the fourth ideograph.
    SIZE one = extent(canvas.dc(), "区");
    // Seven ideographs without punctuation, in a box four wide: the break falls after the fourth,
    // giving "隐私区域" / "已锁定".
    const std::string text = "隐私区域已锁定";
    RECT r{0, 0, one.cx * 4, 0};
    TEXTMETRICA tm{};
    GetTextMetricsA(canvas.dc(), &tm);
    int h = DrawTextA(canvas.dc(), text.c_str(), -1, &r, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_EQ(h, 2 * tm.tmHeight); // 4 + 3
    EXPECT_EQ(r.right, one.cx * 4);
    // With "。" after the fourth ideograph the first line gives up "域" ("。" may not start a
    // line): "隐私区" / "域。已锁" / "定".
    const std::string stop = "隐私区域。已锁定";
    // The line counts below hold only if the full stop is as wide as an ideograph.
    ASSERT_EQ(extent(canvas.dc(), "。").cx, one.cx);
    RECT r2{0, 0, one.cx * 4, 0};
    h = DrawTextA(canvas.dc(), stop.c_str(), -1, &r2, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_EQ(h, 3 * tm.tmHeight);
    // The widest line is now the second one, with four characters; the first has three.
    EXPECT_EQ(r2.right, one.cx * 4);
}

TEST_F(TextTest, PrefixesUnderlineTheMarkedCharacterAndDoubleAmpersandDrawsOne) {
    MemoryCanvas plain(80, 30, kWhite), marked(80, 30, kWhite);
    // Both canvases use the same stock font, and a transparent background leaves nothing but glyph
    // and underline pixels to compare.
    for (MemoryCanvas* c : {&plain, &marked}) {
        SelectObject(c->dc(), GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(c->dc(), TRANSPARENT);
    }
    RECT r{0, 0, 80, 30};
    DrawTextA(plain.dc(), "abc", -1, &r, DT_LEFT | DT_SINGLELINE);
    DrawTextA(marked.dc(), "a&bc", -1, &r, DT_LEFT | DT_SINGLELINE);
    // The same glyphs; extra ink only below the baseline under "b".
    int aWidth = extent(plain.dc(), "a").cx, bWidth = extent(plain.dc(), "b").cx;
    TEXTMETRICA tm{};
    GetTextMetricsA(plain.dc(), &tm);
    int differing = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x)
            if (plain.at(x, y) != marked.at(x, y)) {
                ++differing;
                EXPECT_GE(x, aWidth);
                EXPECT_LT(x, aWidth + bWidth);
                // The text starts at row 0, so row tmAscent is the first one below the baseline.
                EXPECT_GT(y, tm.tmAscent - 1);
            }
    EXPECT_GT(differing, 0);
    // "&&" measures as one "&"; DT_NOPREFIX keeps both.
    RECT calc{0, 0, 200, 0};
    DrawTextA(plain.dc(), "x&&y", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(calc.right, extent(plain.dc(), "x&y").cx);
    // The previous call wrote its result into the rectangle, so it is set again before the next
    // measurement.
    calc = {0, 0, 200, 0};
    DrawTextA(plain.dc(), "x&&y", -1, &calc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(calc.right, extent(plain.dc(), "x&&y").cx);
}

TEST_F(TextTest, MalformedUtf8DrawsTheReplacementCharacter) {
    MemoryCanvas canvas(4, 4);
    SelectedFont font(canvas.dc(), -14);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character.
    int replacement = extent(canvas.dc(), "\xEF\xBF\xBD").cx;
    ASSERT_GT(replacement, 0);
    struct Case {
        const char* name;
        std::string bytes;
        int replacements;
        std::string rest;
    };
    // Each malformed byte counts separately: E4 B8 cut short by "z" gives two replacements, and
    // the encoded surrogate ED A0 80 gives three. As "z" is not a hexadecimal digit, it ends the
    // escape before it.
    const Case cases[] = {
        {"stray continuation", "a\x80z", 1, "az"},     {"lone lead byte at end", "az\xE4", 1, "az"},
        {"truncated sequence", "a\xE4\xB8z", 2, "az"}, {"overlong slash", "a\xC0\xAFz", 2, "az"},
        {"surrogate", "a\xED\xA0\x80z", 3, "az"},      {"byte FF", "\xFF", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Widths add up character by character, so the replacements and the remaining letters can
        // be measured apart, whatever their order.
        EXPECT_EQ(extent(canvas.dc(), c.bytes).cx,
                  c.replacements * replacement + extent(canvas.dc(), c.rest).cx);
    }
}

TEST_F(TextTest, DrawTextAlignsAndClipsToTheRectangle) {
    MemoryCanvas canvas(120, 40, kWhite);
    SelectedFont font(canvas.dc(), -12);
    SetBkMode(canvas.dc(), TRANSPARENT);
    SIZE sz = extent(canvas.dc(), "WWW");
    TEXTMETRICA tm{};
    GetTextMetricsA(canvas.dc(), &tm);
    struct Case {
        const char* name;
        UINT flags;
        int left, right; // expected ink columns, within a glyph's side bearing
    };
    RECT box{10, 5, 110, 35};
    const Case cases[] = {
        {"left", DT_LEFT | DT_SINGLELINE, 10, 10 + sz.cx},
        {"right", DT_RIGHT | DT_SINGLELINE, 110 - sz.cx, 110},
        {"center", DT_CENTER | DT_SINGLELINE, 10 + (100 - sz.cx) / 2, 10 + (100 - sz.cx) / 2 + sz.cx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ink left over from the previous case would widen the box that inkBox() finds.
        canvas.fill({0, 0, 120, 40}, kWhite);
        RECT r = box;
        // DT_VCENTER takes effect with DT_SINGLELINE, which each case sets.
        DrawTextA(canvas.dc(), "WWW", -1, &r, c.flags | DT_VCENTER);
        RECT ink = canvas.inkBox(kWhite);
        EXPECT_NEAR(ink.left, c.left, 2);
        EXPECT_NEAR(ink.right, c.right, 2);
        // The box is 30 high from y = 5; half of the space that the text leaves goes above it.
        int top = 5 + (30 - tm.tmHeight) / 2;
        EXPECT_GE(ink.top, top);
        EXPECT_LE(ink.bottom, top + tm.tmHeight);
    }
    // Without DT_NOCLIP nothing leaves the rectangle; with it the text runs past.
    canvas.fill({0, 0, 120, 40}, kWhite);
    RECT narrow{0, 0, 10, 40};
    DrawTextA(canvas.dc(), "WWWWWW", -1, &narrow, DT_LEFT | DT_SINGLELINE);
    EXPECT_LE(canvas.inkBox(kWhite).right, 10);
    // The canvas need not be cleared in between: the check looks for ink beyond column 10, where
    // the clipped call left none.
    DrawTextA(canvas.dc(), "WWWWWW", -1, &narrow, DT_LEFT | DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(canvas.inkBox(kWhite).right, 10);
}

TEST_F(TextTest, UnderlinedFontDrawsALineUnderTheWholeText) {
    MemoryCanvas plain(80, 30, kWhite), under(80, 30, kWhite);
    // The two fonts differ in the underline alone, so a differing pixel belongs to the line.
    SelectedFont a(plain.dc(), -14), b(under.dc(), -14, FW_NORMAL, 1);
    for (MemoryCanvas* c : {&plain, &under}) {
        SetBkMode(c->dc(), TRANSPARENT);
        TextOutA(c->dc(), 2, 2, "ab cd", 5);
    }
    TEXTMETRICA tm{};
    GetTextMetricsA(under.dc(), &tm);
    EXPECT_EQ(tm.tmUnderlined, 1);
    int row = -1;
    // Searches column 20, inside the text, downwards from the baseline for the first row where the
    // canvases differ.
    for (int y = 2 + tm.tmAscent; y < 30 && row < 0; ++y)
        if (under.at(20, y) != plain.at(20, y))
            row = y;
    ASSERT_GT(row, 0);
    int width = extent(under.dc(), "ab cd").cx;
    // The line must run unbroken from the start of the text to its full extent, the space
    // included.
    for (int x = 2; x < 2 + width; ++x)
        EXPECT_EQ(hex(under.at(x, row)), hex(kBlack)) << x;
}

TEST_F(TextTest, TextCallsRefuseBadArguments) {
    MemoryCanvas canvas(4, 4);
    SIZE sz{};
    // A marker value keeps an older error code from passing as the one this call should set.
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(GetTextExtentPoint32A(canvas.dc(), nullptr, 3, &sz));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetTextMetricsA(canvas.dc(), nullptr));
    EXPECT_EQ(DrawTextA(canvas.dc(), "x", 1, nullptr, 0), 0);
    // Creating and deleting a DC yields a handle that was valid once but no longer is.
    HDC gone = CreateCompatibleDC(nullptr);
    DeleteDC(gone);
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(TextOutA(gone, 0, 0, "x", 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
