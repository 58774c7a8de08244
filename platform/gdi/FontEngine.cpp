// FreeType faces, sizes, metrics and the glyph cache.
#include "gdi/FontEngine.h"

#include "win32/kernel.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <tuple>

namespace qmplat {

namespace {

// Turns a LOGFONTA into a sized FreeType font and renders its characters on demand. realizeFont
// picks a DejaVu file by weight and slant, has emPixels work out the size, and opens faces only if
// no font with the same key exists. FreeTypeFont owns those faces and fills its glyph cache as
// characters are first asked for. Nothing is evicted from either cache, so the pointers and
// references handed out stay valid until static destruction. decodeUtf8 stands apart and yields
// code points of the kind glyph() takes.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kDejaVuOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
constexpr const char* kDejaVuBoldOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf";
constexpr const char* kWenQuanYi = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// The largest em size a logical font may ask for; larger requests are clamped.
constexpr int kMaxPixels = 1000;

FT_Library library() {
    // The library is not released, so fonts in realizeFont's static map can still close their
    // faces at exit. A failed start is remembered as null and not tried again.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0)
            return static_cast<FT_Library>(nullptr);
        return l;
    }();
    return lib;
}

// The caller owns the returned face. Face index 0 selects the first font of a collection file, and
// the width of 0 passed below means the same as the height.
FT_Face openFace(const char* path, int pixels) {
    FT_Library lib = library();
    FT_Face face = nullptr;
    if (!lib || FT_New_Face(lib, path, 0, &face) != 0)
        return nullptr;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    return face;
}

// Rounds FreeType's 1/64 pixel units to the nearest pixel, halves away from zero: 96 gives 128 >>
// 6 = 2, and -96 gives -2. Negating first keeps both signs symmetrical.
int roundDiv64(FT_Pos v) {
    return static_cast<int>(v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6));
}

class FreeTypeFont : public RealFont {
public:
    // Takes ownership of both faces. The main face must already have its size set, because its
    // scaled metrics are read here; the fallback may be null.
    FreeTypeFont(FT_Face main, FT_Face fallback, int pixels, const LOGFONTA& lf)
        : m_main(main), m_fallback(fallback), m_underline(lf.lfUnderline != 0) {
        const FT_Size_Metrics& sm = main->size->metrics;
        TEXTMETRICA& tm = m_metrics;
        tm.tmAscent = roundDiv64(sm.ascender);
        // FreeType gives the descender as a negative number below the baseline; tmDescent is a
        // positive distance.
        tm.tmDescent = -roundDiv64(sm.descender);
        tm.tmHeight = tm.tmAscent + tm.tmDescent;
        tm.tmInternalLeading = tm.tmHeight - pixels;
        tm.tmExternalLeading = 0;
        // Calling glyph() here works because all members, m_glyphs included, are initialised
        // before the constructor body runs.
        tm.tmAveCharWidth = glyph(U'x').advance;
        tm.tmMaxCharWidth = roundDiv64(sm.max_advance);
        // The font is shared by key, so whatever is taken from lf must be in realizeFont's key.
        // Weight is reduced to two values for that reason: 400 and 500 share one font.
        tm.tmWeight = lf.lfWeight >= 600 ? FW_BOLD : FW_NORMAL;
        tm.tmOverhang = 0;
        tm.tmDigitizedAspectX = 96;
        tm.tmDigitizedAspectY = 96;
        tm.tmFirstChar = 0x20;
        tm.tmLastChar = 0xFF;
        tm.tmDefaultChar = 0x1F;
        tm.tmBreakChar = 0x20;
        tm.tmItalic = lf.lfItalic ? 1 : 0;
        tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
        tm.tmStruckOut = 0;
        tm.tmPitchAndFamily = 0x26; // variable pitch, TrueType, Swiss
        tm.tmCharSet = lf.lfCharSet;
        double scale = static_cast<double>(pixels) / main->units_per_EM;
        // Font units are scaled to pixels and the sign is flipped to count downwards. At 16 pixels
        // and 2048 units per em, a thickness of 50 scales to 0.39, rounds to 0 and is raised to 1
        // so the line stays visible.
        m_ulPosition = std::max(1, static_cast<int>(std::lround(-main->underline_position * scale)));
        m_ulThickness = std::max(1, static_cast<int>(std::lround(main->underline_thickness * scale)));
    }
    ~FreeTypeFont() override {
        FT_Done_Face(m_main);
        if (m_fallback)
            FT_Done_Face(m_fallback);
    }

    const Glyph& glyph(char32_t cp) override {
        auto it = m_glyphs.find(cp);
        if (it != m_glyphs.end())
            return it->second;
        // The entry is stored before loading, so a glyph that fails to load stays cached as empty
        // with zero advance. Map nodes do not move, so the returned reference survives later
        // insertions.
        Glyph& g = m_glyphs[cp];
        FT_Face face = m_main;
        FT_UInt index = FT_Get_Char_Index(m_main, cp);
        // Index 0 means the face lacks the character; the fallback is used only if it really has
        // it.
        if (index == 0 && m_fallback) {
            FT_UInt other = FT_Get_Char_Index(m_fallback, cp);
            if (other != 0) {
                face = m_fallback;
                index = other;
            }
        }
        // Code points neither face has draw the main face's missing-glyph box.
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0)
            return g;
        // The next load on this face overwrites the slot, so everything needed is copied out.
        FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        g.advance = roundDiv64(slot->advance.x);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        // The advance is already set, so a space moves the pen although it has no bitmap.
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0)
            return g;
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        // Rounds up to a multiple of 4: width 5 gives 8, and 8 stays 8.
        g.stride = (g.width + 3) & ~3;
        g.alpha.assign(static_cast<size_t>(g.stride) * g.rows, 0);
        for (int y = 0; y < g.rows; ++y) {
            // The source pitch can differ from the stride, so rows are copied singly and the
            // padding keeps its zeros.
            const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
            std::memcpy(&g.alpha[static_cast<size_t>(y) * g.stride], src, static_cast<size_t>(g.width));
        }
        return g;
    }
    const TEXTMETRICA& metrics() const override { return m_metrics; }
    int underlinePosition() const override { return m_ulPosition; }
    int underlineThickness() const override { return m_ulThickness; }
    bool underline() const override { return m_underline; }

private:
    FT_Face m_main;
    FT_Face m_fallback;
    bool m_underline;
    TEXTMETRICA m_metrics{};
    int m_ulPosition = 1;
    int m_ulThickness = 1;
    std::map<char32_t, Glyph> m_glyphs;
};

// Em pixels of a logical font: a negative height is the em size, a positive one the cell height
// (ascent + descent), 0 the default of 12 pixels.
int emPixels(const LOGFONTA& lf, const char* path) {
    if (lf.lfHeight < 0)
        return std::min<int>(-lf.lfHeight, kMaxPixels);
    if (lf.lfHeight == 0)
        return 12;
    FT_Face probe = nullptr;
    if (FT_New_Face(library(), path, 0, &probe) != 0)
        return std::min<int>(lf.lfHeight, kMaxPixels);
    // The descender is negative, so this is the full cell in font units. With 2000 units per em,
    // ascender 1900 and descender -500, the cell is 2400 and a height of 24 gives an em of 20.
    int cell = probe->ascender - probe->descender;
    int em = static_cast<int>(std::lround(static_cast<double>(lf.lfHeight) * probe->units_per_EM / cell));
    FT_Done_Face(probe);
    return std::clamp(em, 1, kMaxPixels);
}

} // namespace

std::string missingFontFiles() {
    std::string missing;
    for (const char* path : {kDejaVu, kDejaVuBold, kDejaVuOblique, kDejaVuBoldOblique, kWenQuanYi}) {
        std::error_code ec;
        // The error_code overload makes a path that cannot be examined count as missing instead of
        // throwing.
        if (!std::filesystem::is_regular_file(path, ec))
            missing += (missing.empty() ? "" : ", ") + std::string(path);
    }
    return missing;
}

RealFont* realizeFont(const LOGFONTA& lf) {
    static bool checked = false;
    static std::string missing;
    if (!checked) {
        checked = true;
        missing = missingFontFiles();
        if (!missing.empty())
            OutputDebugStringA(("font files missing: " + missing).c_str());
    }
    // The files are checked once per process, and one missing file fails every request, even for a
    // style that does not use it.
    if (!missing.empty() || !library()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0;
    const char* path =
        bold ? (italic ? kDejaVuBoldOblique : kDejaVuBold) : (italic ? kDejaVuOblique : kDejaVu);
    // This precedes the lookup because the key holds em pixels, which lets different heights share
    // a font. A positive height therefore opens the file even on a cache hit.
    int pixels = emPixels(lf, path);
    using Key = std::tuple<int, bool, bool, bool, BYTE>;
    static std::map<Key, std::unique_ptr<RealFont>> fonts;
    // The face name plays no part in the key or in the choice of file.
    Key key{pixels, bold, italic, lf.lfUnderline != 0, lf.lfCharSet};
    auto it = fonts.find(key);
    if (it != fonts.end())
        return it->second.get();
    FT_Face main = openFace(path, pixels);
    if (!main) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // A null fallback is tolerated; glyph() then draws the main face's box for characters it
    // lacks.
    FT_Face fallback = openFace(kWenQuanYi, pixels);
    auto font = std::make_unique<FreeTypeFont>(main, fallback, pixels, lf);
    RealFont* out = font.get();
    fonts[key] = std::move(font);
    return out;
}

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // The whole sequence must lie inside the text. For C3 A9, cp starts as 3 and becomes (3 <<
        // 6) | 0x29 = 0xE9.
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            auto c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not well formed either.
        static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Testing ok first keeps an extra of -1 from indexing the table. C0 80 decodes to 0, below
        // the two-byte minimum of 0x80, and is refused.
        if (ok && (cp < minimum[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so a text ending in the cut-off sequence E2 82 yields two
            // replacement characters.
            ++i; // resynchronise on the next byte
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

} // namespace qmplat
