// GDI objects and raster drawing in memory contexts: handles, block transfers, regions and
// clipping, coordinates, saved states, fills, focus rectangles, edges and check boxes.
#include "GdiTestSupport.h"
#include "MachineFixture.h"

#include <vector>

namespace {

using qmtest::hex;
using qmtest::MemoryCanvas;

class GdiTest : public qmtest::MachineTest {};

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// ---- Block transfers ----

struct RopCase {
    const char* name;
    DWORD rop;
    // Each canvas area has one uniform colour, so a single expected value describes the whole
    // combined block.
    COLORREF dst, src, expected;
};

class BitBltRopTest : public qmtest::MachineTest, public ::testing::WithParamInterface<RopCase> {};

// A 2 x 2 block from (1, 1) of a 4 x 4 source lands at (2, 0) of a 4 x 4 target: the block's
// pixels combine by the raster operation, every other pixel stays.
TEST_P(BitBltRopTest, CombinesOnlyTheBlockAtItsPlace) {
    const RopCase& c = GetParam();
    // The source's surround gets a colour of its own, so reading from the wrong offset would bring
    // RGB(1, 2, 3) into the result.
    MemoryCanvas dst(4, 4, c.dst), src(4, 4, RGB(1, 2, 3));
    src.fill({1, 1, 3, 3}, c.src);
    ASSERT_TRUE(BitBlt(dst.dc(), 2, 0, 2, 2, src.dc(), 1, 1, c.rop));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The block covers columns 2 and 3 and rows 0 and 1. The other twelve pixels must keep
            // the target colour.
            bool inBlock = x >= 2 && y < 2;
            EXPECT_EQ(hex(dst.at(x, y)), hex(inBlock ? c.expected : c.dst)) << x << "," << y;
        }
}

// The operations work bit by bit on each channel. For SrcInvert, F0 ^ FF = 0F, 0F ^ FF = F0 and AA
// ^ 0F = A5; for SrcAnd, F0 & 3C = 30. The case name is also the test name, so it must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rops, BitBltRopTest,
    ::testing::Values(
        RopCase{"SrcCopy", SRCCOPY, RGB(10, 20, 30), RGB(200, 100, 50), RGB(200, 100, 50)},
        RopCase{"SrcInvert", SRCINVERT, RGB(0xF0, 0x0F, 0xAA), RGB(0xFF, 0xFF, 0x0F), RGB(0x0F, 0xF0, 0xA5)},
        RopCase{"SrcInvertWithItselfIsBlack", SRCINVERT, RGB(9, 8, 7), RGB(9, 8, 7), kBlack},
        RopCase{"SrcAnd", SRCAND, RGB(0xF0, 0x3C, 0xFF), RGB(0x3C, 0xF0, 0x00), RGB(0x30, 0x30, 0x00)},
        RopCase{"SrcAndWithWhiteKeeps", SRCAND, RGB(12, 34, 56), kWhite, RGB(12, 34, 56)},
        RopCase{"SrcPaint", SRCPAINT, RGB(0x01, 0x10, 0x00), RGB(0x02, 0x20, 0x00), RGB(0x03, 0x30, 0x00)},
        RopCase{"Blackness", BLACKNESS, RGB(1, 1, 1), RGB(5, 5, 5), kBlack}),
    [](const ::testing::TestParamInfo<RopCase>& info) { return std::string(info.param.name); });

// The skinned button's masked blit: image XOR, mask AND, image XOR. Where the mask is black the
// image shows; where it is white the background stays.
TEST_F(GdiTest, XorAndXorWithAMaskShowsTheImageOnlyWhereTheMaskIsBlack) {
    MemoryCanvas work(4, 4), image(4, 4), mask(4, 4, kWhite);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Background and image colours vary with the position, so a blit shifted by a pixel
            // would not pass unnoticed.
            work.fill({x, y, x + 1, y + 1}, RGB(x * 40, y * 40, 77));
            image.fill({x, y, x + 1, y + 1}, RGB(200, x * 50, y * 50));
        }
    mask.fill({1, 0, 3, 4}, kBlack); // a black band in columns 1 and 2
    // The order matters, because the mask has to act on the combined pixels. Red at (3, 0), where
    // the mask is white: 120 ^ 200 = 176, AND keeps 176, and 176 ^ 200 = 120 is the background
    // again. At (1, 0) the black mask gives 0, and 0 ^ 200 = 200 is the image.
    ASSERT_TRUE(BitBlt(work.dc(), 0, 0, 4, 4, image.dc(), 0, 0, SRCINVERT));
    ASSERT_TRUE(BitBlt(work.dc(), 0, 0, 4, 4, mask.dc(), 0, 0, SRCAND));
    ASSERT_TRUE(BitBlt(work.dc(), 0, 0, 4, 4, image.dc(), 0, 0, SRCINVERT));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            COLORREF want = (x == 1 || x == 2) ? RGB(200, x * 50, y * 50) : RGB(x * 40, y * 40, 77);
            EXPECT_EQ(hex(work.at(x, y)), hex(want)) << x << "," << y;
        }
}

TEST_F(GdiTest, OverlappingCopyWithinOneBitmapReadsTheOriginalPixels) {
    MemoryCanvas c(6, 1);
    for (int x = 0; x < 6; ++x)
        c.fill({x, 0, x + 1, 1}, RGB(x, 0, 0));
    // Source and target are the same bitmap, one pixel apart. A plain left-to-right copy would
    // read pixels it had just written and spread the first value, giving all zeros instead of 0,
    // 0, 1, 2, 3, 4.
    ASSERT_TRUE(BitBlt(c.dc(), 1, 0, 5, 1, c.dc(), 0, 0, SRCCOPY));
    std::vector<int> reds;
    for (int x = 0; x < 6; ++x)
        reds.push_back(GetRValue(c.at(x, 0)));
    EXPECT_EQ(reds, (std::vector<int>{0, 0, 1, 2, 3, 4}));
}

TEST_F(GdiTest, BlitsStayInsideTheTargetAndTheSource) {
    MemoryCanvas dst(4, 4, kWhite), src(2, 2, kBlack);
    // Larger than both and partly outside: only the source's 2 x 2 arrive, at (3, 3) only one.
    ASSERT_TRUE(BitBlt(dst.dc(), 3, 3, 10, 10, src.dc(), 0, 0, SRCCOPY));
    // Of the source's four pixels just (0, 0) falls within the target, at (3, 3), so the ink
    // starts in column 3.
    EXPECT_EQ(dst.inkBox(kWhite).left, 3);
    EXPECT_EQ(hex(dst.at(3, 3)), hex(kBlack));
    EXPECT_EQ(hex(dst.at(2, 2)), hex(kWhite));
    // Shifting by -1 puts source pixel (1, 1) at target (0, 0). Target (1, 1) would need source
    // (2, 2), which lies outside the 2 x 2 bitmap, so it stays white.
    ASSERT_TRUE(BitBlt(dst.dc(), -1, -1, 4, 4, src.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(hex(dst.at(0, 0)), hex(kBlack));
    EXPECT_EQ(hex(dst.at(1, 1)), hex(kWhite));
}

TEST_F(GdiTest, BitBltRefusesBadArguments) {
    MemoryCanvas dst(2, 2);
    SetLastError(0xDEADBEEF);
    // SRCCOPY reads a source, so a null source context is an invalid handle, whereas the
    // unsupported operation below is an invalid parameter.
    EXPECT_FALSE(BitBlt(dst.dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(BitBlt(dst.dc(), 0, 0, 2, 2, dst.dc(), 0, 0, 0x00AA0029)); // no such operation here
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---- Handles ----

TEST_F(GdiTest, DeletedAndWrongKindHandlesFailWithInvalidHandle) {
    HRGN rgn = CreateRectRgn(0, 0, 4, 4);
    HBRUSH brush = CreateSolidBrush(kBlack);
    ASSERT_TRUE(rgn && brush);
    SetLastError(0xDEADBEEF);
    // A live handle of another kind must be refused like a dead one: the brush exists, but it is
    // not a region.
    EXPECT_EQ(CombineRgn(rgn, reinterpret_cast<HRGN>(brush), rgn, RGN_OR), ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_TRUE(DeleteObject(rgn));
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(PtInRegion(rgn, 1, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(DeleteObject(rgn));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A new object never gets the old value.
    HRGN again = CreateRectRgn(0, 0, 1, 1);
    // Creating an object of the same kind right after the deletion is where a reused handle value
    // would show. If values came back, a stale handle could reach the new object.
    EXPECT_NE(again, rgn);
    DeleteObject(again);
    DeleteObject(brush);
}

TEST_F(GdiTest, StockObjectsSurviveDeletionAndAreNotCounted) {
    // The baseline is taken before the stock objects are fetched, so the later comparison also
    // shows that fetching them adds nothing to the count.
    DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    HGDIOBJ white = GetStockObject(WHITE_BRUSH);
    HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    ASSERT_NE(white, nullptr);
    ASSERT_NE(font, nullptr);
    // Deleting a stock object reports success but has no effect: the checks below find the same
    // handle, still a brush.
    EXPECT_TRUE(DeleteObject(white));
    EXPECT_EQ(GetObjectType(white), static_cast<DWORD>(OBJ_BRUSH));
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), white);
    EXPECT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
    // The system colour brush is shared, so asking twice gives the same handle, and it too stays
    // out of the count.
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), face);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);
    // An ordinary brush must move the count by one. Without this control, a counter stuck at one
    // value would satisfy the check above.
    HBRUSH own = CreateSolidBrush(kBlack);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before + 1);
    DeleteObject(own);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);
}

TEST_F(GdiTest, BitmapSelectedIntoAContextCannotBeDeleted) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 3, 2);
    // A new memory context already holds a default bitmap. It is kept in old because the bitmap
    // can be deleted only after something else has been selected in its place.
    HGDIOBJ old = SelectObject(dc, bmp);
    ASSERT_NE(old, nullptr);
    // The refused deletion must leave the bitmap usable, as the next line shows by getting the
    // same handle back.
    EXPECT_FALSE(DeleteObject(bmp));
    EXPECT_EQ(SelectObject(dc, old), bmp);
    EXPECT_TRUE(DeleteObject(bmp));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
}

TEST_F(GdiTest, GetObjectDescribesBitmapsAndFonts) {
    HDC dc = CreateCompatibleDC(nullptr);
    struct Size {
        int cx, cy, wantX, wantY;
    };
    // A zero in either dimension gives a 1 x 1 bitmap. For 0 x 5 the height of 5 is dropped too,
    // so the result is not 1 x 5.
    for (Size s : {Size{7, 3, 7, 3}, Size{0, 0, 1, 1}, Size{0, 5, 1, 1}}) {
        HBITMAP b = CreateCompatibleBitmap(dc, s.cx, s.cy);
        ASSERT_NE(b, nullptr);
        BITMAP bm{};
        EXPECT_EQ(GetObjectA(b, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmWidth, s.wantX);
        EXPECT_EQ(bm.bmHeight, s.wantY);
        EXPECT_EQ(bm.bmBitsPixel, 32);
        // At 32 bits a pixel takes 4 bytes and rows need no padding: a width of 7 gives 28 bytes.
        EXPECT_EQ(bm.bmWidthBytes, s.wantX * 4);
        SetLastError(0xDEADBEEF);
        EXPECT_EQ(GetObjectA(b, 4, &bm), 0); // too small a buffer
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        DeleteObject(b);
    }
    LOGFONTA lf{};
    lf.lfHeight = -13;
    lf.lfWeight = FW_BOLD;
    lf.lfItalic = 1;
    std::strcpy(lf.lfFaceName, "Tahoma");
    HFONT f = CreateFontIndirectA(&lf);
    // Zeroed first, so the values compared below can come only from GetObjectA. The negative
    // height must keep its sign, since that marks a character height rather than a cell height.
    LOGFONTA back{};
    EXPECT_EQ(GetObjectA(f, sizeof back, &back), static_cast<int>(sizeof back));
    EXPECT_EQ(back.lfHeight, -13);
    EXPECT_EQ(back.lfWeight, FW_BOLD);
    EXPECT_STREQ(back.lfFaceName, "Tahoma");
    DeleteObject(f);
    DeleteDC(dc);
}

// ---- Regions ----

struct CombineCase {
    const char* name;
    int mode;
    // The complexity CombineRgn must return: SIMPLEREGION for one rectangle, COMPLEXREGION for a
    // shape that needs several.
    int type;
    std::vector<POINT> inside, outside;
};

class CombineRgnTest : public qmtest::MachineTest, public ::testing::WithParamInterface<CombineCase> {};

// A = (0,0)-(10,10), B = (5,5)-(15,15).
TEST_P(CombineRgnTest, GivesTheAreaAndItsComplexity) {
    const CombineCase& c = GetParam();
    // CombineRgn writes into an existing region, so out is created empty first.
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), out = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.type);
    for (POINT p : c.inside)
        EXPECT_TRUE(PtInRegion(out, p.x, p.y)) << p.x << "," << p.y;
    for (POINT p : c.outside)
        EXPECT_FALSE(PtInRegion(out, p.x, p.y)) << p.x << "," << p.y;
    // The destination may be an operand.
    EXPECT_EQ(CombineRgn(a, a, b, c.mode), c.type);
    // The call before this one replaced a with the result, which is why it comes after the checks
    // that need the original a.
    EXPECT_TRUE(EqualRgn(a, out));
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(out);
}

// Right and bottom edges are exclusive. The overlap is (5,5)-(10,10), so And contains (9, 9) but
// not (10, 10). Diff keeps the L-shaped rest of A, which holds (9, 4) and lacks (7, 7). Copy takes
// A alone, so B plays no part in it.
INSTANTIATE_TEST_SUITE_P(
    Modes, CombineRgnTest,
    ::testing::Values(CombineCase{"And", RGN_AND, SIMPLEREGION, {{5, 5}, {9, 9}}, {{4, 4}, {10, 10}}},
                      CombineCase{
                          "Or", RGN_OR, COMPLEXREGION, {{0, 0}, {14, 14}, {7, 7}}, {{14, 0}, {0, 14}}},
                      CombineCase{"Xor", RGN_XOR, COMPLEXREGION, {{0, 0}, {14, 14}}, {{7, 7}, {14, 0}}},
                      CombineCase{"Diff", RGN_DIFF, COMPLEXREGION, {{0, 0}, {9, 4}}, {{7, 7}, {14, 14}}},
                      CombineCase{"Copy", RGN_COPY, SIMPLEREGION, {{0, 0}, {9, 9}}, {{10, 10}}}),
    [](const ::testing::TestParamInfo<CombineCase>& info) { return std::string(info.param.name); });

TEST_F(GdiTest, RegionsCanBeEmptiedMovedAndMeasured) {
    HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(10, 10, 12, 12), out = CreateRectRgn(0, 0, 0, 0);
    // The two rectangles do not touch, and an empty result is reported as NULLREGION, which is a
    // success and distinct from ERROR.
    EXPECT_EQ(CombineRgn(out, a, b, RGN_AND), NULLREGION);
    // Moving (0,0)-(4,4) by (3, -1) gives (3,-1)-(7,3). Negative coordinates are kept, not cut off
    // at zero.
    EXPECT_EQ(OffsetRgn(a, 3, -1), SIMPLEREGION);
    RECT box{};
    EXPECT_EQ(GetRgnBox(a, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 3);
    EXPECT_EQ(box.top, -1);
    EXPECT_EQ(box.right, 7);
    EXPECT_EQ(box.bottom, 3);
    // 99 is no combine mode, so the call reports ERROR.
    EXPECT_EQ(CombineRgn(out, a, nullptr, 99), ERROR);
    // Corners given in any order make the same rectangle.
    HRGN swapped = CreateRectRgn(4, 4, 0, 0), plain = CreateRectRgn(0, 0, 4, 4);
    EXPECT_TRUE(EqualRgn(swapped, plain));
    for (HRGN r : {a, b, out, swapped, plain})
        DeleteObject(r);
}

TEST_F(GdiTest, ClipRegionLimitsDrawingAndIntersectClipRectStaysReduced) {
    MemoryCanvas c(10, 10, kWhite);
    HRGN clip = CreateRectRgn(2, 2, 8, 8);
    EXPECT_EQ(SelectClipRgn(c.dc(), clip), SIMPLEREGION);
    DeleteObject(clip); // the context keeps its own copy
    // The new rectangle is cut with the present clip instead of replacing it: (2,2)-(8,8) with
    // (0,0)-(5,5) leaves (2,2)-(5,5).
    EXPECT_EQ(IntersectClipRect(c.dc(), 0, 0, 5, 5), SIMPLEREGION);
    RECT box{};
    EXPECT_EQ(GetClipBox(c.dc(), &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.right, 5);
    // Asks for the whole bitmap, so the clip alone decides what turns black.
    c.fill({0, 0, 10, 10}, kBlack);
    // Pixels outside the clip do not answer.
    EXPECT_EQ(GetPixel(c.dc(), 9, 9), CLR_INVALID);
    // Removing the clip frees the whole bitmap; the fill stayed inside the reduced clip.
    EXPECT_EQ(SelectClipRgn(c.dc(), nullptr), SIMPLEREGION);
    EXPECT_EQ(GetClipBox(c.dc(), &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 10);
    // Measured after the clip is removed, because pixels outside it could not be read before. The
    // ink must match the reduced clip exactly, right and bottom exclusive.
    RECT ink = c.inkBox(kWhite);
    EXPECT_EQ(ink.left, 2);
    EXPECT_EQ(ink.top, 2);
    EXPECT_EQ(ink.right, 5);
    EXPECT_EQ(ink.bottom, 5);
    EXPECT_EQ(hex(c.at(9, 9)), hex(kWhite));
}

TEST_F(GdiTest, ComplexClipRegionDrawsInBothPartsOnly) {
    MemoryCanvas c(10, 4, kWhite);
    HRGN left = CreateRectRgn(0, 0, 2, 4), right = CreateRectRgn(8, 0, 10, 4);
    // The left strip serves as operand and destination, so it now holds both strips with a gap in
    // columns 2 to 7.
    CombineRgn(left, left, right, RGN_OR);
    EXPECT_EQ(SelectClipRgn(c.dc(), left), COMPLEXREGION);
    c.fill({0, 0, 10, 4}, kBlack);
    // While the clip is set, the gap columns answer CLR_INVALID, which is counted as white here.
    // That alone would not prove the gap was left unpainted, so column 5 is read again once the
    // clip is gone.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(hex(c.at(x, 1) == CLR_INVALID ? kWhite : c.at(x, 1)),
                  hex(x < 2 || x >= 8 ? kBlack : kWhite))
            << x;
    SelectClipRgn(c.dc(), nullptr);
    EXPECT_EQ(hex(c.at(5, 1)), hex(kWhite));
    // Selecting a region as the clip copies it, so the test still owns both handles and must
    // delete them.
    DeleteObject(left);
    DeleteObject(right);
}

// ---- Coordinates and saved state ----

TEST_F(GdiTest, WindowOriginMovesLogicalCoordinatesOnTheBitmap) {
    MemoryCanvas c(20, 20, kWhite);
    // Starts at -1 so that the zeros expected below show the call really wrote the previous
    // origin.
    POINT old{-1, -1};
    ASSERT_TRUE(SetWindowOrgEx(c.dc(), 10, 5, &old));
    EXPECT_EQ(old.x, 0);
    EXPECT_EQ(old.y, 0);
    RECT r{10, 5, 12, 7}; // logical: device (0, 0)-(2, 2)
    c.fill(r, kBlack);
    // GetPixel takes logical coordinates as well.
    EXPECT_EQ(hex(GetPixel(c.dc(), 10, 5)), hex(kBlack));
    // The origin goes back to zero before measuring, so the ink box comes out in bitmap
    // coordinates: the logical (10,5)-(12,7) must have landed at (0,0)-(2,2).
    SetWindowOrgEx(c.dc(), 0, 0, nullptr);
    RECT ink = c.inkBox(kWhite);
    EXPECT_EQ(ink.left, 0);
    EXPECT_EQ(ink.top, 0);
    EXPECT_EQ(ink.right, 2);
    EXPECT_EQ(ink.bottom, 2);
    SetWindowOrgEx(c.dc(), 10, 5, nullptr);
    SetViewportOrgEx(c.dc(), 3, 4, nullptr);
    // Device = logical - window origin + viewport origin. (10, 5) gives (3, 4), and (0, 0) gives
    // (0 - 10 + 3, 0 - 5 + 4) = (-7, -1). DPtoLP must undo this exactly.
    POINT pts[2] = {{10, 5}, {0, 0}};
    ASSERT_TRUE(LPtoDP(c.dc(), pts, 2));
    EXPECT_EQ(pts[0].x, 3);
    EXPECT_EQ(pts[0].y, 4);
    EXPECT_EQ(pts[1].x, -7);
    EXPECT_EQ(pts[1].y, -1);
    ASSERT_TRUE(DPtoLP(c.dc(), pts, 2));
    EXPECT_EQ(pts[1].x, 0);
    EXPECT_EQ(pts[1].y, 0);
    // A refused mode returns 0 and leaves the current one in force.
    EXPECT_EQ(SetMapMode(c.dc(), 2), 0); // only MM_TEXT
    EXPECT_EQ(GetMapMode(c.dc()), MM_TEXT);
}

TEST_F(GdiTest, RestoreDcBringsBackColoursOriginsClipAndBitmap) {
    MemoryCanvas c(8, 8, kWhite);
    SetTextColor(c.dc(), RGB(1, 2, 3));
    SetBkMode(c.dc(), TRANSPARENT);
    // SaveDC returns the depth of the stack after saving, so the first save gives 1 and the one
    // further down gives 2.
    int level = SaveDC(c.dc());
    EXPECT_EQ(level, 1);
    SetTextColor(c.dc(), RGB(9, 9, 9));
    SetBkMode(c.dc(), OPAQUE);
    SetWindowOrgEx(c.dc(), 4, 4, nullptr);
    IntersectClipRect(c.dc(), 4, 4, 5, 5);
    HBITMAP other = CreateCompatibleBitmap(c.dc(), 2, 2);
    // SelectObject returns the bitmap it replaces. The switch happens after the first save, so
    // restoring that level has to bring this bitmap back.
    EXPECT_EQ(SelectObject(c.dc(), other), c.bitmap());
    EXPECT_EQ(SaveDC(c.dc()), 2);
    // A negative level counts back from the top: with two states saved, -2 means the first.
    // Restoring it also discards the second, and the stack is empty afterwards.
    ASSERT_TRUE(RestoreDC(c.dc(), -2)); // back to level 1
    EXPECT_EQ(GetTextColor(c.dc()), RGB(1, 2, 3));
    EXPECT_EQ(GetBkMode(c.dc()), TRANSPARENT);
    POINT org{};
    GetWindowOrgEx(c.dc(), &org);
    EXPECT_EQ(org.x, 0);
    RECT box{};
    GetClipBox(c.dc(), &box);
    // The full width of 8 shows that the one-pixel clip set after the first save is gone as well.
    EXPECT_EQ(box.right, 8);
    EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_BITMAP), c.bitmap());
    EXPECT_FALSE(RestoreDC(c.dc(), 1)); // nothing saved any more
    // Succeeds because the restore took this bitmap out of the context; a bitmap still selected
    // cannot be deleted.
    EXPECT_TRUE(DeleteObject(other));
}

TEST_F(GdiTest, InformationContextOfTheDisplayMeasuresButDoesNotDraw) {
    HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(ic, nullptr);
    EXPECT_EQ(GetDeviceCaps(ic, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(ic, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(ic, HORZRES), 1024);
    EXPECT_EQ(GetDeviceCaps(ic, VERTRES), 768);
    RECT r{0, 0, 4, 4};
    // The fill reports success although the context has no pixels to change. Reading a pixel back
    // then gives CLR_INVALID.
    EXPECT_EQ(FillRect(ic, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    EXPECT_EQ(GetPixel(ic, 0, 0), CLR_INVALID);
    EXPECT_TRUE(DeleteDC(ic));
    EXPECT_EQ(CreateICA("PRINTER", nullptr, nullptr, nullptr), nullptr);
}

class GdiDpiTest : public qmtest::MachineTest {};

TEST_F(GdiDpiTest, UnequalDpiOfTheProfileGivesSeparateAxes) {
    // The profile is changed before the context is created, so the context below is one made under
    // the new values.
    machine().editProfile([](qmsim::Profile& p) {
        p.dpi = 96;
        p.dpiY = 120;
        p.screenWidth = 800;
        p.screenHeight = 600;
    });
    HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_EQ(GetDeviceCaps(ic, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(ic, LOGPIXELSY), 120);
    EXPECT_EQ(GetDeviceCaps(ic, HORZRES), 800);
    DeleteDC(ic);
    std::string error;
    auto parsed = qmsim::Profile::fromText("[display]\ndpi = 96x120\nscreen = 640x480\n", &error);
    // Stops here on a parse failure, since the following lines dereference the result. The
    // parser's message is printed as the reason.
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->dpi, 96u);
    EXPECT_EQ(parsed->dpiY, 120u);
    EXPECT_EQ(parsed->screenWidth, 640u);
    // Writing the parsed profile out and reading it again must preserve both axes; a writer that
    // kept a single dpi value would lose the 120.
    auto again = qmsim::Profile::fromText(parsed->toText(), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->dpiY, 120u);
    EXPECT_EQ(again->screenHeight, 480u);
    // The rejected forms are a zero, a missing half on either side, a screen width without a
    // height, and a third number. Each goes under a valid section header, so the value itself is
    // the cause.
    for (const char* bad : {"dpi = 0", "dpi = 96x", "dpi = x120", "screen = 1024", "dpi = 96x120x3"})
        EXPECT_FALSE(qmsim::Profile::fromText(std::string("[display]\n") + bad + "\n", &error)) << bad;
}

// ---- Fills, focus rectangles, edges, check boxes ----

TEST_F(GdiTest, FillRectTakesBrushesAndSystemColourIndexes) {
    MemoryCanvas c(4, 4, kWhite);
    RECT r{0, 0, 2, 2};
    // FillRect also accepts a system colour index in place of a brush. The added 1 keeps index 0
    // from looking like a null handle.
    EXPECT_EQ(FillRect(c.dc(), &r, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1))), 1);
    EXPECT_EQ(hex(c.at(1, 1)), hex(GetSysColor(COLOR_BTNFACE)));
    RECT r2{2, 2, 4, 4};
    EXPECT_EQ(FillRect(c.dc(), &r2, GetSysColorBrush(COLOR_INFOBK)), 1);
    EXPECT_EQ(hex(c.at(3, 3)), hex(RGB(255, 255, 225)));
    // The null brush is a valid brush that paints nothing, so the call succeeds and the colour
    // stays. The deleted brush below also leaves the colour alone, but there the call returns 0.
    EXPECT_EQ(FillRect(c.dc(), &r2, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 1);
    EXPECT_EQ(hex(c.at(3, 3)), hex(RGB(255, 255, 225)));
    HBRUSH gone = CreateSolidBrush(kBlack);
    DeleteObject(gone);
    EXPECT_EQ(FillRect(c.dc(), &r2, gone), 0);
    EXPECT_EQ(hex(c.at(3, 3)), hex(RGB(255, 255, 225)));
}

TEST_F(GdiTest, FocusRectangleIsADottedInvertedFrameThatUndoesItself) {
    MemoryCanvas c(8, 6, kWhite);
    RECT r{1, 1, 7, 5};
    ASSERT_TRUE(DrawFocusRect(c.dc(), &r));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // The rectangle's right and bottom are exclusive, so the frame runs through columns 1
            // and 6 and rows 1 and 4.
            bool frame = (x >= 1 && x <= 6 && (y == 1 || y == 4)) || (y >= 1 && y <= 4 && (x == 1 || x == 6));
            // Dots fall where the distances from the top left corner add up to an even number: (1,
            // 1) and (3, 1) are inverted, (2, 1) is not. On white, inverting gives black.
            bool dot = frame && ((x - 1) + (y - 1)) % 2 == 0;
            EXPECT_EQ(hex(c.at(x, y)), hex(dot ? kBlack : kWhite)) << x << "," << y;
        }
    // Inverting the same dots again restores them, which is how a caller removes the rectangle. A
    // phase that changed between calls would leave ink behind.
    ASSERT_TRUE(DrawFocusRect(c.dc(), &r));
    RECT none = c.inkBox(kWhite);
    EXPECT_TRUE(IsRectEmpty(&none));
}

struct EdgeCase {
    const char* name;
    UINT edge;
    // System colour indexes, not colours: the test passes them through GetSysColor. The outer ring
    // is one pixel wide and the inner ring lies directly inside it.
    int topLeftOuter, bottomRightOuter, topLeftInner, bottomRightInner;
};

class DrawEdgeTest : public qmtest::MachineTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(DrawEdgeTest, DrawsTwoRingsInTheSystemColours) {
    const EdgeCase& e = GetParam();
    MemoryCanvas c(10, 10, RGB(1, 1, 1));
    RECT r{0, 0, 10, 10};
    // BF_MIDDLE fills the inside with the button face colour, and BF_ADJUST shrinks r by the two
    // rings, from (0,0)-(10,10) to (2,2)-(8,8).
    ASSERT_TRUE(DrawEdge(c.dc(), &r, e.edge, BF_RECT | BF_MIDDLE | BF_ADJUST));
    // The samples sit halfway along the sides, away from the corners where the two colours of a
    // ring meet.
    EXPECT_EQ(hex(c.at(0, 5)), hex(GetSysColor(e.topLeftOuter)));
    EXPECT_EQ(hex(c.at(5, 0)), hex(GetSysColor(e.topLeftOuter)));
    EXPECT_EQ(hex(c.at(9, 5)), hex(GetSysColor(e.bottomRightOuter)));
    EXPECT_EQ(hex(c.at(5, 9)), hex(GetSysColor(e.bottomRightOuter)));
    EXPECT_EQ(hex(c.at(1, 5)), hex(GetSysColor(e.topLeftInner)));
    EXPECT_EQ(hex(c.at(8, 5)), hex(GetSysColor(e.bottomRightInner)));
    EXPECT_EQ(hex(c.at(5, 5)), hex(GetSysColor(COLOR_BTNFACE)));
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 8);
    EXPECT_EQ(r.bottom, 8);
}

INSTANTIATE_TEST_SUITE_P(Edges, DrawEdgeTest,
                         ::testing::Values(EdgeCase{"Raised", EDGE_RAISED, COLOR_3DLIGHT, COLOR_3DDKSHADOW,
                                                    COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW},
                                           EdgeCase{"Sunken", EDGE_SUNKEN, COLOR_BTNSHADOW,
                                                    COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT},
                                           EdgeCase{"Etched", EDGE_ETCHED, COLOR_BTNSHADOW,
                                                    COLOR_BTNHIGHLIGHT, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW}),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(GdiTest, CheckBoxFrameShowsTheMarkOnlyWhenCheckedAndGreysWhenInactive) {
    struct Case {
        UINT state;
        // The colours expected of the box's inside and at the two tick points. Without a check
        // mark both are the window colour, so the same reads prove that no tick was drawn.
        COLORREF face, mark;
    };
    const Case cases[] = {
        {DFCS_BUTTONCHECK, GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOW)},
        {DFCS_BUTTONCHECK | DFCS_CHECKED, GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOWTEXT)},
        {DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE, GetSysColor(COLOR_BTNFACE),
         GetSysColor(COLOR_GRAYTEXT)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.state);
        // The canvas is one pixel larger than the control on all sides, in a colour of its own, so
        // that painting outside the rectangle would show at (0, 0).
        MemoryCanvas c(15, 15, RGB(7, 7, 7));
        RECT r{1, 1, 14, 14}; // 13 x 13, a 9 x 9 face at (3, 3)
        ASSERT_TRUE(DrawFrameControl(c.dc(), &r, DFC_BUTTON, k.state));
        EXPECT_EQ(hex(c.at(0, 0)), hex(RGB(7, 7, 7)));
        // The left border must be in the shadow colour in all three states; being inactive changes
        // the face and the tick.
        EXPECT_EQ(hex(c.at(1, 5)), hex(GetSysColor(COLOR_BTNSHADOW)));
        EXPECT_EQ(hex(c.at(3, 3)), hex(k.face));
        // The tick's lowest point is in its third column, its tip at the top right.
        EXPECT_EQ(hex(c.at(6, 10)), hex(k.mark));
        EXPECT_EQ(hex(c.at(10, 4)), hex(k.mark));
    }
    MemoryCanvas c(4, 4);
    RECT r{0, 0, 4, 4};
    // A control type other than DFC_BUTTON is refused with FALSE.
    EXPECT_FALSE(DrawFrameControl(c.dc(), &r, 3, 0));
}

TEST_F(GdiTest, HundredPaintCyclesLeaveNoObjectBehind) {
    // The final count can equal this one only if the canvas gives up its own objects at the end of
    // each pass, since the test deletes just the region and the font.
    DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    for (int i = 0; i < 100; ++i) {
        MemoryCanvas c(16, 16);
        HRGN clip = CreateRectRgn(0, 0, 8, 8);
        SelectClipRgn(c.dc(), clip);
        // Deleted while the clip is still in force, which works because the context holds its own
        // copy.
        DeleteObject(clip);
        LOGFONTA lf{};
        lf.lfHeight = -11;
        HFONT f = CreateFontIndirectA(&lf);
        HGDIOBJ oldFont = SelectObject(c.dc(), f);
        RECT r{0, 0, 16, 16};
        DrawFocusRect(c.dc(), &r);
        // The old font goes back before f is deleted, so the context never holds a deleted object.
        SelectObject(c.dc(), oldFont);
        DeleteObject(f);
    }
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);
}

TEST_F(GdiTest, MulDivRoundsHalfAwayFromZero) {
    EXPECT_EQ(MulDiv(3, 96, 2540), 0);
    EXPECT_EQ(MulDiv(1270, 1, 2540), 1);   // 0.5 rounds up
    EXPECT_EQ(MulDiv(-1270, 1, 2540), -1); // and down below zero
    // The product is 868704, and divided by 2540 that is about 342.01, so it rounds down to 342.
    // The first case works out to about 0.11 and gives 0.
    EXPECT_EQ(MulDiv(9049, 96, 2540), 342);
    // A zero divisor does not trap but returns -1, a value that an ordinary result can also have,
    // as two lines above.
    EXPECT_EQ(MulDiv(5, 5, 0), -1);
}

} // namespace
