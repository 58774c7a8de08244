/*
 * Draws dialog backgrounds, status pictures, button skins and icons in code and encodes them as
 * resource data. Shapes are inside tests that Canvas samples and blends in floating-point colour;
 * the result becomes palette indexes for GIF, RGB bytes for bitmaps, or, after drawing twice, ARGB
 * pixels for icons. One fixed palette ties the GIF path together: paletteColour defines it,
 * paletteIndex searches it and encodeGif writes it as the colour map, so a change to it must reach
 * all three. The two generate functions at the end collect the encoded bytes with their type, id
 * and language. The encoders throw std::runtime_error when sizes do not match or fit.
 */
#include "Artwork.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

namespace qmsim {

namespace {

// ---- palette ----------------------------------------------------------------------------

constexpr int kCubeLevels = 6;
// The cube takes 6 x 6 x 6 = 216 entries, and 40 greys fill the table to exactly 256.
constexpr int kGreys = 40;

int cubeLevel(int index) {
    // Level 5 gives 5 * 51 = 255, so the cube contains pure black and pure white.
    return index * 51;
}

} // namespace

Rgb paletteColour(uint8_t index) {
    if (index < kCubeLevels * kCubeLevels * kCubeLevels) {
        // The index is 36r + 6g + b. Index 100 splits into 2, 4, 4 and gives the colour 102, 204,
        // 204.
        const int r = index / 36, g = (index / 6) % 6, b = index % 6;
        return {static_cast<uint8_t>(cubeLevel(r)), static_cast<uint8_t>(cubeLevel(g)),
                static_cast<uint8_t>(cubeLevel(b))};
    }
    const int k = index - 216; // 0..39, greys between the cube's levels
    // Dividing by 41 leaves out both ends, which the cube already has: the greys run from 6 at
    // index 216 to 249 at index 255.
    const auto v = static_cast<uint8_t>(std::lround(255.0 * (k + 1) / (kGreys + 1)));
    return {v, v, v};
}

uint8_t paletteIndex(Rgb c) {
    // Pictures reuse few colours: remember each answer (the search is exact either way).
    static thread_local std::unordered_map<uint32_t, uint8_t> known;
    // The key holds all 24 colour bits, so two colours never share an entry.
    const uint32_t key = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
    if (const auto it = known.find(key); it != known.end())
        return it->second;
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        const Rgb p = paletteColour(static_cast<uint8_t>(i));
        const long dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
        // Squared distance with weights: an error in green costs most, one in blue least.
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        // The strict comparison keeps the lowest index on a tie, so a cube entry wins over an
        // equally near grey.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    known.emplace(key, static_cast<uint8_t>(best));
    return static_cast<uint8_t>(best);
}

namespace {

// ---- drawing ------------------------------------------------------------------------------

struct Colour {
    // Components use the 0..255 scale but may be fractional or run over it while drawing; toRgb
    // rounds and clamps at the end.
    double r = 0, g = 0, b = 0;
};

// t = 0 gives a and t = 1 gives b. t is not clamped, so callers limit it themselves.
Colour mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour rgb(int r, int g, int b) {
    return {double(r), double(g), double(b)};
}

// A picture in floating-point colour, painted in layers: each shape blends with what is already
// there, so the order of the paint calls decides what ends up on top. Conversion to bytes or
// palette indexes happens only on output, which keeps rounding errors from adding up.
class Canvas {
public:
    Canvas(int w, int h, Colour fill) : m_w(w), m_h(h), m_px(size_t(w) * h, fill) {}

    int width() const { return m_w; }
    int height() const { return m_h; }
    // Coordinates are not checked; the caller must stay inside the canvas.
    Colour at(int x, int y) const { return m_px[size_t(y) * m_w + x]; }

    // Fills with a colour given per pixel.
    void shade(const std::function<Colour(int, int)>& colourAt) {
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                m_px[size_t(y) * m_w + x] = colourAt(x, y);
    }

    // Paints a shape given by an inside test, antialiased by 4x4 samples per pixel.
    void paint(const std::function<bool(double, double)>& inside, Colour colour) {
        paintShaded(inside, [colour](int, int) { return colour; });
    }

    void paintShaded(const std::function<bool(double, double)>& inside,
                     const std::function<Colour(int, int)>& colourAt) {
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x) {
                // Samples lie at offsets 0.125, 0.375, 0.625 and 0.875 in both directions. A pixel
                // with 8 of 16 samples inside gets an even mix of old and new colour.
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        hits += inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0) ? 1 : 0;
                // Pixels the shape does not touch keep their colour, and colourAt is not called
                // for them.
                if (hits == 0)
                    continue;
                Colour& p = m_px[size_t(y) * m_w + x];
                p = mix(p, colourAt(x, y), hits / 16.0);
            }
    }

    // Coverage of a shape at each pixel, 0..16, for masks.
    std::vector<int> coverage(const std::function<bool(double, double)>& inside) const {
        // Uses the same sample points as paintShaded, so a mask made from these counts lines up
        // with the painted shape.
        std::vector<int> out(size_t(m_w) * m_h, 0);
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        out[size_t(y) * m_w + x] +=
                            inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0) ? 1 : 0;
        return out;
    }

    // Each pixel goes to its nearest palette colour on its own, without dithering, so gradients
    // turn into bands of palette colours.
    IndexedImage indexed() const {
        IndexedImage image;
        image.width = m_w;
        image.height = m_h;
        image.pixels.reserve(m_px.size());
        for (const Colour& c : m_px)
            image.pixels.push_back(paletteIndex(toRgb(c)));
        return image;
    }

    std::vector<Rgb> rgbPixels() const {
        std::vector<Rgb> out;
        out.reserve(m_px.size());
        for (const Colour& c : m_px)
            out.push_back(toRgb(c));
        return out;
    }

    static Rgb toRgb(Colour c) {
        // Clamping happens on the long from lround, before the cast, because a value above 255
        // would otherwise wrap to a dark one.
        auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255)); };
        return {clamp(c.r), clamp(c.g), clamp(c.b)};
    }

private:
    int m_w, m_h;
    // Row by row from the top, m_w pixels per row: pixel (x, y) is at y * m_w + x.
    std::vector<Colour> m_px;
};

// Shapes in pixel coordinates.
auto roundRect(double l, double t, double r, double b, double radius) {
    // Captures by value, as the returned test outlives the parameters; the other shapes do the
    // same.
    return [=](double x, double y) {
        if (x < l || x > r || y < t || y > b)
            return false;
        // Finds the nearest point of the rectangle shrunk by the radius and measures the distance
        // to it, which rounds only the corners. With a 10 x 10 square and radius 3, (1, 1) is
        // nearest to (3, 3): 4 + 4 = 8 is within 9, so it is inside. The radius must not exceed
        // half of either side, or clamp would get its bounds reversed.
        const double cx = std::clamp(x, l + radius, r - radius);
        const double cy = std::clamp(y, t + radius, b - radius);
        const double dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= radius * radius;
    };
}

auto circle(double cx, double cy, double radius) {
    return [=](double x, double y) {
        const double dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= radius * radius;
    };
}

auto ring(double cx, double cy, double outer, double inner) {
    return [=](double x, double y) {
        // Squared distances are compared with squared radii, which saves the root; both borders
        // count as inside.
        const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d <= outer * outer && d >= inner * inner;
    };
}

// A thick segment from (x0, y0) to (x1, y1) with round ends.
auto stroke(double x0, double y0, double x1, double y1, double half) {
    return [=](double x, double y) {
        const double vx = x1 - x0, vy = y1 - y0;
        const double len2 = vx * vx + vy * vy;
        // The position of the point's projection along the segment, as a fraction of its length. A
        // segment of zero length uses 0 and becomes a disc.
        double t = len2 > 0 ? ((x - x0) * vx + (y - y0) * vy) / len2 : 0;
        // Beyond either end the nearest point is the end itself, which makes the ends round.
        t = std::clamp(t, 0.0, 1.0);
        const double dx = x - (x0 + t * vx), dy = y - (y0 + t * vy);
        return dx * dx + dy * dy <= half * half;
    };
}

auto triangle(double ax, double ay, double bx, double by, double cx, double cy) {
    return [=](double x, double y) {
        auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
            // The sign of this cross product tells on which side of the line p-q the point r lies.
            return (qx - px) * (ry - py) - (qy - py) * (rx - px);
        };
        const double d1 = side(ax, ay, bx, by, x, y);
        const double d2 = side(bx, by, cx, cy, x, y);
        const double d3 = side(cx, cy, ax, ay, x, y);
        const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
        const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
        // Inside means that no two sides disagree. This works for corners given in either
        // direction, and points on an edge count as inside.
        return !(neg && pos);
    };
}

// ---- the pictures -------------------------------------------------------------------------

const Colour kPaper = rgb(238, 242, 248);
const Colour kPaperLow = rgb(206, 216, 232);
const Colour kBand = rgb(30, 62, 118);
const Colour kBandLow = rgb(58, 100, 168);
const Colour kEdge = rgb(88, 108, 140);

// A dialog background: a light body shaded downwards, a dark band at the top and a thin edge.
// `variant` tints the band so that the pictures differ from each other.
Canvas dialogBackground(int w, int h, int variant) {
    Canvas c(w, h, kPaper);
    // Low pictures get a narrower band: a height of 59 gives 19 rows, while 84 and more give 28.
    const int band = std::min(28, h / 3);
    // The remainders keep the tint small: variant 7 adds 63 % 40 = 23 to red and 35 % 30 = 5 to
    // green.
    const Colour tint = rgb(variant * 9 % 40, variant * 5 % 30, 0);
    c.shade([&](int x, int y) {
        // Tested first, so the edge also runs around the band.
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
            return kEdge;
        if (y < band) {
            Colour col = mix(kBand, kBandLow, double(y) / band);
            return Colour{col.r + tint.r, col.g + tint.g, col.b};
        }
        const double t = double(y - band) / std::max(1, h - band);
        Colour col = mix(kPaper, kPaperLow, t);
        // a soft sheen across the upper left of the body
        const double d = std::hypot(x - w * 0.2, y - band * 1.5) / std::hypot(w, h);
        // The highlight is nearly white at its centre and is gone at a third of the picture's
        // diagonal, where d * 3 reaches 1.
        return mix(rgb(250, 252, 255), col, std::min(1.0, d * 3.0));
    });
    // a light rule under the band
    c.paint([&](double, double y) { return y >= band && y < band + 1; }, rgb(150, 176, 214));
    return c;
}

Canvas successPicture() {
    Canvas c(41, 44, kPaper);
    c.paint(circle(20.5, 22, 18), rgb(40, 150, 70));
    // Painted over the disc of the same outer radius, this leaves a darker rim 1.2 pixels wide.
    c.paint(ring(20.5, 22, 18, 16.8), rgb(24, 100, 48));
    c.paint(stroke(11, 23, 18, 30, 2.6), rgb(255, 255, 255));
    // Starts where the first stroke ends; the round ends close the joint of the tick.
    c.paint(stroke(18, 30, 30, 14, 2.6), rgb(255, 255, 255));
    return c;
}

Canvas warningPicture() {
    Canvas c(41, 44, kPaper);
    c.paint(triangle(20.5, 4, 39, 39, 2, 39), rgb(120, 90, 0));
    // The smaller triangle covers all but a rim of the dark one, which becomes the outline.
    c.paint(triangle(20.5, 7, 36.5, 37.5, 4.5, 37.5), rgb(250, 204, 40));
    c.paint(stroke(20.5, 16, 20.5, 27, 2.2), rgb(20, 20, 20));
    c.paint(circle(20.5, 32.5, 2.2), rgb(20, 20, 20));
    return c;
}

Canvas errorPicture() {
    Canvas c(41, 44, kPaper);
    c.paint(circle(20.5, 22, 18), rgb(200, 36, 36));
    c.paint(ring(20.5, 22, 18, 16.8), rgb(130, 16, 16));
    c.paint(stroke(13, 14.5, 28, 29.5, 2.6), rgb(255, 255, 255));
    c.paint(stroke(28, 14.5, 13, 29.5, 2.6), rgb(255, 255, 255));
    return c;
}

// The zone-size gauge: a tall rounded column, empty (grey glass) or filled (blue).
Canvas gaugePicture(bool filled) {
    Canvas c(67, 223, kPaper);
    const Colour low = filled ? rgb(20, 70, 170) : rgb(170, 176, 186);
    const Colour high = filled ? rgb(90, 150, 240) : rgb(226, 230, 236);
    c.paint(roundRect(8, 4, 59, 219, 12), kEdge);
    c.paintShaded(roundRect(10, 6, 57, 217, 10), [&](int x, int) {
        // Lightest at x = 26. The right side, 31 pixels away, reaches the full dark tone, while
        // the left side at x = 10 gets about half of it.
        const double t = std::abs(x - 26.0) / 31.0; // light from the left third
        return mix(high, low, std::min(1.0, t));
    });
    return c;
}

// One button skin drawn whole (left 10, middle 8, right 10 pixels) and cut into slices.
struct ButtonLook {
    // outline is used only when outlined is set; the other looks leave it at its default.
    Colour top, bottom, border, outline;
    bool outlined = false;
};

Canvas buttonStrip(const ButtonLook& look, int height) {
    const int w = 28;
    Canvas c(w, height, rgb(255, 255, 255));
    // At most 6, and below half the height so the corner arcs fit: heights 22 and 24 both give 6.
    // Each inset shape takes one pixel less radius, which keeps the curves parallel.
    const double r = std::min(6.0, height / 2.0 - 1);
    // The whole shape is painted in the border colour first; the gradient, inset by one pixel,
    // leaves a border of that width.
    c.paint(roundRect(0, 0, w, height, r), look.border);
    c.paintShaded(roundRect(1, 1, w - 1, height - 1, r - 1), [&](int, int y) {
        return mix(look.top, look.bottom, double(y) / std::max(1, height - 1));
    });
    if (look.outlined) {
        auto inner = roundRect(2, 2, w - 2, height - 2, r - 2);
        auto inner2 = roundRect(3, 3, w - 3, height - 3, r - 3);
        // Inside one inset rectangle but outside the next gives a line one pixel wide.
        c.paint([&](double x, double y) { return inner(x, y) && !inner2(x, y); }, look.outline);
    }
    return c;
}

// Returns the columns x0 to x0 + width - 1 row by row, as encodeDib24 expects. The range must lie
// within the canvas, since it is not checked.
std::vector<Rgb> cut(const Canvas& c, int x0, int width) {
    std::vector<Rgb> out;
    const auto all = c.rgbPixels();
    for (int y = 0; y < c.height(); ++y)
        for (int x = x0; x < x0 + width; ++x)
            out.push_back(all[size_t(y) * c.width() + x]);
    return out;
}

// The mask strip: black inside the button's shape, white outside (a pixel is inside when most
// of it is covered).
Canvas maskStrip(int height) {
    const int w = 28;
    Canvas c(w, height, rgb(255, 255, 255));
    // The same radius as in buttonStrip, so the mask follows the button's outline.
    const double r = std::min(6.0, height / 2.0 - 1);
    const auto cov = c.coverage(roundRect(0, 0, w, height, r));
    // A pixel with at least 8 of 16 samples inside turns black; there is no grey between.
    c.shade([&](int x, int y) { return cov[size_t(y) * w + x] >= 8 ? rgb(0, 0, 0) : rgb(255, 255, 255); });
    return c;
}

// Draws an icon twice, over black and over white: where the two agree the drawing covers the
// pixel, and their difference gives its coverage (alpha), so edges blend on any background.
IconImage iconFrom(int size, const std::function<void(Canvas&, double)>& draw) {
    Canvas overBlack(size, size, rgb(0, 0, 0));
    Canvas overWhite(size, size, rgb(255, 255, 255));
    // The drawing functions think in a 32 x 32 grid; the factor is 1 for size 32 and 0.5 for size
    // 16.
    draw(overBlack, size / 32.0);
    draw(overWhite, size / 32.0);
    IconImage image;
    image.size = size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const Colour b = overBlack.at(x, y), w = overWhite.at(x, y);
            // Over white, the uncovered share of a pixel adds that share of 255 to each component.
            // A half-covered red pixel is (127.5, 0, 0) over black and (255, 127.5, 127.5) over
            // white, so spread is 0.5 and alpha 0.5.
            const double spread = ((w.r - b.r) + (w.g - b.g) + (w.b - b.b)) / (3 * 255.0);
            const double alpha = std::clamp(1.0 - spread, 0.0, 1.0);
            const auto a = static_cast<uint32_t>(std::lround(alpha * 255));
            // Must come before the division by alpha below. The zero it stores is also what
            // encodeIconImage looks for when it builds the mask.
            if (a == 0) {
                image.argb.push_back(0);
                continue;
            }
            // The colour over black is already dimmed by alpha; dividing restores it, so 127.5 at
            // alpha 0.5 becomes 255 again.
            const Rgb p = Canvas::toRgb({b.r / alpha, b.g / alpha, b.b / alpha});
            image.argb.push_back((a << 24) | (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b);
        }
    return image;
}

void drawProgramIcon(Canvas& c, double s) {
    c.paint(roundRect(2 * s, 2 * s, 30 * s, 30 * s, 6 * s), rgb(24, 60, 130));
    c.paintShaded(roundRect(3 * s, 3 * s, 29 * s, 29 * s, 5 * s),
                  [&](int, int y) { return mix(rgb(70, 130, 220), rgb(30, 72, 150), y / (32.0 * s)); });
    c.paint(circle(16 * s, 13 * s, 4.5 * s), rgb(255, 255, 255));
    c.paint(triangle(16 * s, 12 * s, 21 * s, 25 * s, 11 * s, 25 * s), rgb(255, 255, 255));
}

void drawApplicationIcon(Canvas& c, double s) {
    c.paint(roundRect(2 * s, 4 * s, 30 * s, 28 * s, 1.5 * s), rgb(60, 60, 70));
    c.paint(roundRect(3 * s, 5 * s, 29 * s, 27 * s, 1 * s), rgb(250, 250, 250));
    c.paint(roundRect(3 * s, 5 * s, 29 * s, 10 * s, 1 * s), rgb(40, 80, 170));
}

void drawErrorIcon(Canvas& c, double s) {
    c.paint(circle(16 * s, 16 * s, 14 * s), rgb(200, 36, 36));
    c.paint(stroke(10 * s, 10 * s, 22 * s, 22 * s, 2.2 * s), rgb(255, 255, 255));
    c.paint(stroke(22 * s, 10 * s, 10 * s, 22 * s, 2.2 * s), rgb(255, 255, 255));
}

void drawQuestionIcon(Canvas& c, double s) {
    c.paint(circle(16 * s, 16 * s, 14 * s), rgb(40, 90, 200));
    auto hook = ring(16 * s, 12 * s, 6.5 * s, 3.5 * s);
    // Leaves out the lower left quarter of the ring, which opens it into the hook of the question
    // mark.
    c.paint([&](double x, double y) { return hook(x, y) && !(x < 16 * s && y > 12 * s); },
            rgb(255, 255, 255));
    c.paint(stroke(16 * s, 17 * s, 16 * s, 20 * s, 1.6 * s), rgb(255, 255, 255));
    c.paint(circle(16 * s, 24.5 * s, 1.8 * s), rgb(255, 255, 255));
}

void drawExclamationIcon(Canvas& c, double s) {
    c.paint(triangle(16 * s, 2 * s, 31 * s, 29 * s, 1 * s, 29 * s), rgb(120, 90, 10));
    c.paint(triangle(16 * s, 4.5 * s, 28.5 * s, 27.5 * s, 3.5 * s, 27.5 * s), rgb(250, 204, 40));
    c.paint(stroke(16 * s, 11 * s, 16 * s, 19 * s, 1.8 * s), rgb(20, 20, 20));
    c.paint(circle(16 * s, 23.5 * s, 1.8 * s), rgb(20, 20, 20));
}

void drawInformationIcon(Canvas& c, double s) {
    c.paint(circle(16 * s, 16 * s, 14 * s), rgb(40, 90, 200));
    c.paint(circle(16 * s, 9.5 * s, 2 * s), rgb(255, 255, 255));
    c.paint(stroke(16 * s, 14 * s, 16 * s, 24 * s, 2 * s), rgb(255, 255, 255));
}

// Low byte first, as Windows resource structures require; appendDword does the same for four
// bytes.
void appendWord(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

void appendDword(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Writes the 40-byte BITMAPINFOHEADER field by field, so the result does not depend on struct
// padding. The positive height declares the rows as bottom-up, which is why both encoders write
// the last row first.
void appendInfoHeader(std::vector<uint8_t>& out, int width, int height, uint16_t bits, uint32_t imageBytes) {
    appendDword(out, 40);
    appendDword(out, uint32_t(width));
    appendDword(out, uint32_t(height));
    appendWord(out, 1);
    appendWord(out, bits);
    appendDword(out, 0); // BI_RGB
    appendDword(out, imageBytes);
    appendDword(out, 3780); // 96 dpi in pixels per metre
    appendDword(out, 3780);
    appendDword(out, 0);
    appendDword(out, 0);
}

constexpr const char* kGif = "GIF";
// A "#" with a number is the Windows notation for a numeric resource type: 2 is a bitmap, 3 a
// single icon image, 14 an icon group.
constexpr const char* kBitmap = "#2";
constexpr const char* kIcon = "#3";
constexpr const char* kGroupIcon = "#14";
constexpr uint16_t kLanguage = 0x0409;

// Adds a 32 and a 16 pixel image and the group that lists them. It uses up firstImageId and the id
// after it, so callers must leave a gap of two.
void addIconGroup(std::vector<CompiledResource>& out, uint16_t groupId, uint16_t firstImageId,
                  const std::function<void(Canvas&, double)>& draw) {
    const std::vector<IconImage> images = {iconFrom(32, draw), iconFrom(16, draw)};
    const std::vector<uint16_t> ids = {firstImageId, uint16_t(firstImageId + 1)};
    for (size_t i = 0; i < images.size(); ++i)
        out.push_back({kIcon, ids[i], kLanguage, encodeIconImage(images[i])});
    out.push_back({kGroupIcon, groupId, kLanguage, encodeIconGroup(images, ids)});
}

} // namespace

std::vector<uint8_t> encodeGif(const IndexedImage& image) {
    // GIF stores sizes in 16 bits. The pixel count must match too, because the line loop below
    // reads width pixels per row without another check.
    if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF ||
        image.pixels.size() != size_t(image.width) * image.height)
        throw std::runtime_error("GIF image of a bad size");
    std::vector<uint8_t> out;
    auto writer = [](GifFileType* file, const GifByteType* data, int length) {
        auto* sink = static_cast<std::vector<uint8_t>*>(file->UserData);
        sink->insert(sink->end(), data, data + length);
        // giflib takes a count other than the requested length as a write error.
        return length;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writer, &error);
    if (!gif)
        throw std::runtime_error(std::string("EGifOpen: ") + GifErrorString(error));
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
        const Rgb c = paletteColour(uint8_t(i));
        colours[i] = {c.r, c.g, c.b};
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    // The chain stops at the first failure, a missing map included, and the row loop then does not
    // run.
    bool ok = map && EGifPutScreenDesc(gif, image.width, image.height, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < image.height; ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(&image.pixels[size_t(y) * image.width]),
                         image.width) == GIF_OK;
    // Read before the close below, which frees the GifFileType.
    const int code = gif->Error;
    if (map)
        GifFreeMapObject(map);
    // Closing writes the end of the stream, so out is complete only after this, and a failure here
    // counts as a failed encoding.
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    if (!ok)
        throw std::runtime_error(std::string("GIF encoding failed: ") + GifErrorString(code));
    return out;
}

std::vector<uint8_t> encodeDib24(int width, int height, const std::vector<Rgb>& pixels) {
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * height)
        throw std::runtime_error("bitmap of a bad size");
    // Rows are padded to a multiple of four bytes: 10 pixels take 30 bytes and get 2 more, 8
    // pixels take 24 and need none.
    const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> out;
    // A bitmap resource starts with the info header; the file header of a .bmp file is left out.
    appendInfoHeader(out, width, height, 24, uint32_t(stride * height));
    for (int y = height - 1; y >= 0; --y) {
        size_t row = 0;
        for (int x = 0; x < width; ++x) {
            const Rgb p = pixels[size_t(y) * width + x];
            // DIB pixels are stored as blue, green, red.
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
            row += 3;
        }
        for (; row < stride; ++row)
            out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> encodeIconImage(const IconImage& image) {
    const int n = image.size;
    if (n <= 0 || n > 256 || image.argb.size() != size_t(n) * n)
        throw std::runtime_error("icon of a bad size");
    // The mask has one bit per pixel in rows of whole 32-bit units, so 16 and 32 pixels both take
    // 4 bytes.
    const size_t maskStride = (size_t(n) + 31) / 32 * 4;
    std::vector<uint8_t> out;
    // The height is doubled because an icon's header counts the colour rows and the mask rows
    // together. Size 16 has 1024 colour bytes and 64 mask bytes.
    appendInfoHeader(out, n, 2 * n, 32, uint32_t(size_t(n) * n * 4 + maskStride * n));
    for (int y = n - 1; y >= 0; --y)
        for (int x = 0; x < n; ++x)
            appendDword(out, image.argb[size_t(y) * n + x]);
    for (int y = n - 1; y >= 0; --y) {
        // A set bit marks a fully transparent pixel, with the leftmost pixel in the highest bit: x
        // = 9 sets 0x40 in byte 1. Partly covered pixels stay 0 and rely on their alpha.
        std::vector<uint8_t> row(maskStride, 0);
        for (int x = 0; x < n; ++x)
            if ((image.argb[size_t(y) * n + x] >> 24) == 0)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<uint8_t> encodeIconGroup(const std::vector<IconImage>& images,
                                     const std::vector<uint16_t>& imageIds) {
    if (images.size() != imageIds.size() || images.empty() || images.size() > 0xFFFF)
        throw std::runtime_error("icon group of a bad size");
    std::vector<uint8_t> out;
    appendWord(out, 0);
    // Type 1 marks the directory as icons; the word before it is reserved.
    appendWord(out, 1);
    appendWord(out, uint16_t(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const int n = images[i].size;
        // One byte cannot hold 256, so the format writes that size as 0.
        out.push_back(uint8_t(n >= 256 ? 0 : n));
        out.push_back(uint8_t(n >= 256 ? 0 : n));
        out.push_back(0); // colour count: not a palette image
        out.push_back(0);
        appendWord(out, 1);
        appendWord(out, 32);
        // Encodes the image again just for its length, which must equal that of the separately
        // stored image resource: 40 + 1088 = 1128 bytes for size 16.
        appendDword(out, uint32_t(encodeIconImage(images[i]).size()));
        // In a resource the entry ends with the image's resource id, where an .ico file has an
        // offset.
        appendWord(out, imageIds[i]);
    }
    return out;
}

std::vector<CompiledResource> generateArtwork() {
    std::vector<CompiledResource> out;
    auto gif = [&](uint16_t id, const Canvas& c) {
        out.push_back({kGif, id, kLanguage, encodeGif(c.indexed())});
    };
    gif(175, dialogBackground(340, 168, 1));
    gif(176, successPicture());
    gif(177, warningPicture());
    gif(178, dialogBackground(594, 398, 2));
    gif(179, dialogBackground(342, 192, 3));
    gif(184, dialogBackground(342, 138, 4));
    gif(187, gaugePicture(false));
    gif(188, gaugePicture(true));
    gif(189, dialogBackground(342, 59, 5));
    gif(190, errorPicture());
    gif(191, dialogBackground(342, 121, 6));
    gif(260, dialogBackground(340, 340, 7));

    // Button slices: (left, middle, right) ids per state.
    struct Skin {
        ButtonLook look;
        uint16_t left, middle, right;
        // Height of the right slice alone; it is 24 for hintNormal and 22 for the others.
        int rightHeight;
    };
    const ButtonLook normal{rgb(246, 248, 252), rgb(204, 212, 226), rgb(96, 112, 140), {}, false};
    const ButtonLook pressed{rgb(180, 190, 208), rgb(222, 228, 238), rgb(70, 86, 116), {}, false};
    const ButtonLook hover{rgb(252, 253, 255), rgb(214, 226, 246), rgb(70, 110, 190), {}, false};
    const ButtonLook focus{rgb(246, 248, 252), rgb(204, 212, 226), rgb(40, 70, 150), rgb(110, 150, 230),
                           true};
    const ButtonLook hintNormal{rgb(70, 110, 180), rgb(30, 62, 118), rgb(20, 40, 80), {}, false};
    const ButtonLook hintPressed{rgb(26, 52, 100), rgb(60, 96, 160), rgb(14, 30, 64), {}, false};
    const ButtonLook hintHover{rgb(96, 140, 214), rgb(44, 82, 150), rgb(20, 40, 80), {}, false};
    const Skin skins[] = {
        {normal, 233, 227, 235, 22},    {pressed, 234, 228, 229, 22},    {hover, 230, 231, 232, 22},
        {focus, 257, 258, 259, 22},     {hintNormal, 249, 252, 255, 24}, {hintPressed, 256, 251, 254, 22},
        {hintHover, 250, 253, 248, 22},
    };
    for (const Skin& s : skins) {
        const Canvas strip = buttonStrip(s.look, 22);
        // The slices take columns 0-9, 10-17 and 18-27, which together cover the 28-pixel strip.
        out.push_back({kBitmap, s.left, kLanguage, encodeDib24(10, 22, cut(strip, 0, 10))});
        out.push_back({kBitmap, s.middle, kLanguage, encodeDib24(8, 22, cut(strip, 10, 8))});
        // The right slice comes from a strip of its own height, so its gradient and lower corner
        // fit even when it is taller than the other two.
        const Canvas rightStrip = buttonStrip(s.look, s.rightHeight);
        out.push_back({kBitmap, s.right, kLanguage, encodeDib24(10, s.rightHeight, cut(rightStrip, 18, 10))});
    }
    const Canvas mask = maskStrip(22);
    // Cut at the same columns as the skins, so each mask fits its slice.
    out.push_back({kBitmap, 238, kLanguage, encodeDib24(10, 22, cut(mask, 0, 10))});
    out.push_back({kBitmap, 237, kLanguage, encodeDib24(8, 22, cut(mask, 10, 8))});
    out.push_back({kBitmap, 236, kLanguage, encodeDib24(10, 22, cut(mask, 18, 10))});

    addIconGroup(out, 128, 1, drawProgramIcon);
    // Orders by type and then by id, so the position in the list does not depend on the order of
    // the calls above.
    std::sort(out.begin(), out.end(), [](const CompiledResource& a, const CompiledResource& b) {
        return std::tie(a.type, a.id) < std::tie(b.type, b.id);
    });
    return out;
}

std::vector<CompiledResource> generateSystemIcons() {
    std::vector<CompiledResource> out;
    // The image ids advance by two per icon, one for each size. This list is not sorted: each
    // group follows its two images.
    addIconGroup(out, 32512, 101, drawApplicationIcon);
    addIconGroup(out, 32513, 103, drawErrorIcon);
    addIconGroup(out, 32514, 105, drawQuestionIcon);
    addIconGroup(out, 32515, 107, drawExclamationIcon);
    addIconGroup(out, 32516, 109, drawInformationIcon);
    return out;
}

} // namespace qmsim
