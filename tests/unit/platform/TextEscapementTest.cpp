// Text drawn with a font's escapement: quarter turns put exactly the upright text's pixels at
// their rotated places; other angles run the text along the angle with as much ink.
#include "MachineFixture.h"
#include "win32.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Draws a short text into a memory bitmap at several escapements and compares the pixels with
// those of the upright drawing. One function does the drawing and returns the pixels row by row;
// ink, the darkness of a pixel, is the common measure. Quarter turns are checked pixel by pixel
// through a mapping supplied with each case, then by total ink. The oblique angle is checked by
// total ink, by the direction of the ink's centre and by its opaque background.
class TextEscapementTest : public qmtest::MachineTest {};

constexpr int kSide = 200;
// The middle of the square, so a quarter turn about it maps the square onto itself.
constexpr int kRef = 100; // the reference point, on both axes

// Draws "Hg_" with the escapement at (kRef, kRef), baseline-aligned, black on white; answers
// every pixel.
std::vector<COLORREF> draw(LONG escapement, int bkMode = TRANSPARENT) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(dc, kSide, kSide);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    RECT all{0, 0, kSide, kSide};
    // A new bitmap has no defined contents, so it is made white before anything is measured.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    LOGFONTA lf{};
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    // A negative height asks for a character height of 20 pixels rather than a cell height.
    lf.lfHeight = -20;
    // Both angles are in tenths of a degree, counter-clockwise: 900 is a quarter turn.
    lf.lfEscapement = lf.lfOrientation = escapement;
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextAlign(dc, TA_LEFT | TA_BASELINE);
    SetBkMode(dc, bkMode);
    // Red shows up in OPAQUE mode alone; the default TRANSPARENT leaves the white in place.
    SetBkColor(dc, RGB(255, 0, 0));
    SetTextColor(dc, RGB(0, 0, 0));
    EXPECT_TRUE(TextOutA(dc, kRef, kRef, "Hg_", 3));
    std::vector<COLORREF> px;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            px.push_back(GetPixel(dc, x, y));
    // The old objects go back first, because GDI objects must not be deleted while selected into a
    // device context.
    SelectObject(dc, oldFont);
    DeleteObject(font);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
    return px;
}

int ink(COLORREF c) {
    // Read from the red channel: black gives 255, white 0, and a pure red background also 0, so
    // the box never counts as ink.
    return 255 - GetRValue(c);
}

struct QuarterCase {
    const char* name;
    LONG escapement;
    // Where the upright pixel (x, y) lands.
    std::function<POINT(int, int)> place;
};

class QuarterTurnTest : public TextEscapementTest, public ::testing::WithParamInterface<QuarterCase> {};

TEST_P(QuarterTurnTest, EveryPixelOfTheUprightTextLandsRotated) {
    std::vector<COLORREF> upright = draw(0), turned = draw(GetParam().escapement);
    int inked = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            COLORREF want = upright[static_cast<size_t>(y) * kSide + x];
            if (ink(want) == 0)
                continue;
            ++inked;
            POINT p = GetParam().place(x, y);
            // Stops the test before a wrong mapping could index outside the pixel vector.
            ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < kSide && p.y < kSide);
            ASSERT_NEAR(ink(turned[static_cast<size_t>(p.y) * kSide + p.x]), ink(want), 1)
                << "upright " << x << "," << y << " at " << p.x << "," << p.y;
        }
    // Guards against a blank upright drawing, for which the loop above would check nothing.
    EXPECT_GT(inked, 50);
    // Nothing else is drawn: the same amount of ink.
    int turnedInk = 0, uprightInk = 0;
    for (size_t i = 0; i < upright.size(); ++i) {
        turnedInk += ink(turned[i]);
        uprightInk += ink(upright[i]);
    }
    // The allowed difference is one hundredth of the upright ink: 200 for a total of 20000.
    EXPECT_NEAR(turnedInk, uprightInk, uprightInk / 100);
}

INSTANTIATE_TEST_SUITE_P(Angles, QuarterTurnTest,
                         ::testing::Values(QuarterCase{"Ninety", 900,
                                                       [](int x, int y) {
                                                           // A pixel right of the reference point lands above
                                                           // it: (110, 95) goes to (95, 89). The -1 is there
                                                           // because a pixel is a cell, whose far edge becomes
                                                           // its near edge when turned.
                                                           return POINT{kRef - kRef + y, kRef + kRef - x - 1};
                                                       }},
                                           QuarterCase{"HalfTurn", 1800,
                                                       [](int x, int y) {
                                                           // Both axes are mirrored: (110, 95) goes to (89,
                                                           // 104).
                                                           return POINT{2 * kRef - x - 1, 2 * kRef - y - 1};
                                                       }},
                                           QuarterCase{"TwoSeventy", 2700,
                                                       [](int x, int y) {
                                                           // Right turns to below: (110, 95) goes to (104,
                                                           // 110).
                                                           return POINT{2 * kRef - y - 1, x};
                                                       }},
                                           QuarterCase{"FullTurn", 3600,
                                                       [](int x, int y) {
                                                           return POINT{x, y};
                                                       }},
                                           QuarterCase{"MinusNinety", -900,
                                                       [](int x, int y) {
                                                           // Minus 90 degrees is the same turn as 270, so the
                                                           // mapping is the same.
                                                           return POINT{2 * kRef - y - 1, x};
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextEscapementTest, ObliqueTextRunsAlongTheAngleWithItsBackground) {
    std::vector<COLORREF> upright = draw(0), oblique = draw(450);
    // Ink amount and the direction of the ink's centre from the reference point.
    auto measure = [](const std::vector<COLORREF>& px, double* amount) {
        double sx = 0, sy = 0;
        *amount = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                int k = ink(px[static_cast<size_t>(y) * kSide + x]);
                *amount += k;
                // The half moves from a pixel's corner to its centre; weighting by ink makes the
                // two sums point to the centre of the drawn text.
                sx += k * (x + 0.5 - kRef);
                sy += k * (y + 0.5 - kRef);
            }
        // Bitmap rows grow downwards, so sy is negated to make counter-clockwise positive: sums of
        // 10 and -10 give 45 degrees.
        return std::atan2(-sy, sx) * 180 / M_PI;
    };
    double uprightInk = 0, obliqueInk = 0;
    double uprightAngle = measure(upright, &uprightInk), obliqueAngle = measure(oblique, &obliqueInk);
    EXPECT_NEAR(obliqueInk / uprightInk, 1.0, 0.1);
    // The ink turned 45 degrees counter-clockwise about the reference point.
    EXPECT_NEAR(obliqueAngle - uprightAngle, 45, 3);
    // An opaque background is the rotated box: red at its middle, white outside.
    std::vector<COLORREF> boxed = draw(450, OPAQUE);
    int red = 0;
    // Counts pure red alone; pixels blended with the text or the box's edge are left out.
    for (COLORREF c : boxed)
        red += c == RGB(255, 0, 0);
    EXPECT_GT(red, 200);
    // The pixel (70, 130) lies behind the start of text that runs up and to the right, so a box
    // that wasn't turned with the text could show up here.
    EXPECT_EQ(boxed[static_cast<size_t>(kRef + 30) * kSide + kRef - 30], RGB(255, 255, 255)) << "below-left";
}

} // namespace
