// Realised fonts over FreeType: every face is DejaVu Sans (regular, bold from weight 600,
// oblique for italic), and code points it lacks come from WenQuanYi Micro Hei at the same size.
// Glyphs are rendered once per realised font and kept. gdiMutex() held for everything here.
#pragma once

#include "win32/gdi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qmplat {

struct Glyph {
    int width = 0;   // bitmap columns
    int rows = 0;    // bitmap rows
    int stride = 0;  // bytes per row of `alpha`, a multiple of 4
    int left = 0;    // from the pen to the bitmap's left edge
    int top = 0;     // from the baseline up to the bitmap's top row
    int advance = 0; // rounded pixels
    std::vector<uint8_t> alpha;
};

class RealFont {
public:
    virtual ~RealFont() = default;
    virtual const Glyph& glyph(char32_t cp) = 0;
    virtual const TEXTMETRICA& metrics() const = 0;
    // Underline position below the baseline and its thickness, pixels.
    virtual int underlinePosition() const = 0;
    virtual int underlineThickness() const = 0;
    virtual bool underline() const = 0;
};

// The realised font of a logical font; null (with the last error set) when the font files are
// missing or cannot be read.
RealFont* realizeFont(const LOGFONTA& lf);

// The font files, by path, and an empty text when all are present; otherwise what is missing.
std::string missingFontFiles();

// UTF-8 to code points; a byte that does not start a well-formed sequence gives U+FFFD.
std::u32string decodeUtf8(std::string_view text);

} // namespace qmplat
