// Global memory, streams over it and OLE pictures: GIF and BMP through OleLoadPicture, sizes
// at two DPIs, upright rendering with the flipped source rectangle, scaling, transparency, and
// the refusal of malformed data.
#include "GdiTestSupport.h"
#include "MachineFixture.h"

#include <gif_lib.h>

#include <cstring>
#include <vector>

namespace {

using qmtest::hex;
using qmtest::MemoryCanvas;

using Bytes = std::vector<uint8_t>;

int writeToVector(GifFileType* gif, const GifByteType* data, int n) {
    // The vector arrives through the user pointer given to EGifOpen. Returning the full length
    // tells the encoder that all bytes were taken; a smaller number would count as a write error.
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// The picture size and the frame rectangle are set apart, so a test can make the frame smaller
// than the picture or let it stick out. By default the frame covers the whole 4 x 3 picture.
struct GifSpec {
    int width = 4, height = 3;
    int frameLeft = 0, frameTop = 0, frameWidth = 4, frameHeight = 3;
    int transparent = 3; // index, -1 for none
};

// A GIF made with giflib's encoder: palette red, green, blue, white(transparent); pixel (x, y)
// has index (x + y) % 4.
Bytes makeGif(const GifSpec& s = {}) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeToVector, &error);
    EXPECT_NE(gif, nullptr);
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Selects GIF89a, which the transparency extension belongs to. It has to come before the
    // screen descriptor, because the version is written out with it.
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, s.width, s.height, 2, 0, map), GIF_OK);
    // The control block applies to the image that follows, so it goes in before the image
    // descriptor. A negative index leaves it out and all pixels stay opaque.
    if (s.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = s.transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
    }
    // No local palette is given, so the frame uses the picture's palette of four colours.
    EXPECT_EQ(EGifPutImageDesc(gif, s.frameLeft, s.frameTop, s.frameWidth, s.frameHeight, false, nullptr),
              GIF_OK);
    for (int y = 0; y < s.frameHeight; ++y) {
        std::vector<GifPixelType> line(static_cast<size_t>(s.frameWidth));
        for (int x = 0; x < s.frameWidth; ++x)
            line[static_cast<size_t>(x)] = static_cast<GifPixelType>((x + y) % 4);
        EXPECT_EQ(EGifPutLine(gif, line.data(), s.frameWidth), GIF_OK);
    }
    EGifCloseFile(gif, &error);
    // The encoder works with its own copy of the palette, so this one is freed separately.
    GifFreeMapObject(map);
    return out;
}

COLORREF gifColor(int x, int y) {
    static const COLORREF c[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};
    // Coordinates are relative to the frame, not to the picture, and must not be negative. Index 3
    // gives white, which callers expect only where the pixel is not transparent.
    return c[(x + y) % 4];
}

// A bottom-up 24-bit BMP whose pixel (x, y) is RGB(x * 10, y * 10, 99).
Bytes makeBmp(int w, int h, bool topDown = false) {
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in 16.
    int stride = ((w * 3 + 3) / 4) * 4;
    // 54 is the 14-byte file header plus the 40-byte info header. An 8 x 8 picture has 54 + 8 * 24
    // = 246 bytes.
    Bytes b(54 + static_cast<size_t>(stride) * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        // Header fields are stored with the lowest byte first.
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A negative height marks rows stored from the top down.
    put32(22, static_cast<uint32_t>(topDown ? -h : h));
    b[26] = 1;
    b[28] = 24;
    for (int row = 0; row < h; ++row) {
        // Maps a stored row to its picture row. With a height of 3, the first stored row of a
        // bottom-up file is picture row 2.
        int y = topDown ? row : h - 1 - row;
        for (int x = 0; x < w; ++x) {
            size_t at = 54 + static_cast<size_t>(row) * stride + static_cast<size_t>(x) * 3;
            b[at] = 99;                               // blue
            // Colours are x or y times 10 in one byte, so they stay distinct only up to coordinate
            // 25.
            b[at + 1] = static_cast<uint8_t>(y * 10); // green
            b[at + 2] = static_cast<uint8_t>(x * 10); // red
        }
    }
    return b;
}

// The loading road of the skinned dialogs: bytes into a movable block, a stream that frees
// it, OleLoadPicture with the size.
HRESULT loadPicture(const Bytes& bytes, IPicture** out) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!block)
        return E_OUTOFMEMORY;
    void* p = GlobalLock(block);
    // Empty input skips the copy, so no null pointer can reach memcpy, and still goes on to the
    // loader, which has to refuse it.
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE hands the block over to the stream, which frees it on its last release. This function
    // therefore frees the block itself only when no stream was made.
    HRESULT hr = CreateStreamOnHGlobal(block, TRUE, &stream);
    if (FAILED(hr)) {
        GlobalFree(block);
        return hr;
    }
    hr = OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE, IID_IPicture,
                        reinterpret_cast<void**>(out));
    stream->Release();
    return hr;
}

class PictureTest : public qmtest::MachineTest {};

TEST_F(PictureTest, GlobalBlocksLockUnlockAndFree) {
    // GHND asks for a movable block filled with zeros, which the check of the last byte relies on.
    HGLOBAL h = GlobalAlloc(GHND, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 10u);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[9], 0);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_TRUE(GlobalUnlock(h)); // still locked once
    SetLastError(0xDEADBEEF);
    // The second unlock brings the lock count to zero and returns FALSE. NO_ERROR is what tells
    // this apart from a failure.
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    // GlobalFree returns null on success and the handle itself on failure, as the second call on
    // the same handle shows.
    EXPECT_EQ(GlobalFree(h), nullptr);
    SetLastError(0xDEADBEEF);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T(1) << 40), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(PictureTest, StreamReadsSeeksWritesAndFreesItsBlockOnRelease) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
    std::memcpy(GlobalLock(h), "abcd", 4);
    GlobalUnlock(h);
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, &s), S_OK);
    char buf[8] = {};
    ULONG got = 0;
    EXPECT_EQ(s->Read(buf, 3, &got), S_OK);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // Eight bytes are asked for and one is left, so the read is short: S_FALSE with the true
    // count, not an error.
    EXPECT_EQ(s->Read(buf, 8, &got), S_FALSE); // only "d" is left
    EXPECT_EQ(got, 1u);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER pos{};
    EXPECT_EQ(s->Seek(zero, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 4u);
    // Writing at the end grows the block from 4 to 6 bytes; the handle remains valid.
    EXPECT_EQ(s->Write("ef", 2, nullptr), S_OK);
    EXPECT_EQ(GlobalSize(h), 6u);
    LARGE_INTEGER back;
    // The position is 6, so going back 10 would land before the start, and the seek is refused.
    back.QuadPart = -10;
    EXPECT_EQ(s->Seek(back, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(GlobalSize(h), 0u); // freed with the stream
    IStream* none = nullptr;
    // The freed handle cannot carry a new stream, and the output pointer stays null.
    EXPECT_EQ(CreateStreamOnHGlobal(h, TRUE, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
}

struct DpiCase {
    const char* name;
    // The two axes are separate so that the 96 x 120 case exposes any mix-up of horizontal and
    // vertical values.
    uint32_t dpiX, dpiY;
};

class PictureDpiTest : public qmtest::MachineTest, public ::testing::WithParamInterface<DpiCase> {};

// Width and height in HIMETRIC from the DPI at load; the dialog's measure (HIMETRIC x DPI /
// 2540, rounded) gives the pixels back.
TEST_P(PictureDpiTest, HimetricSizeGivesThePixelsBackAtTheDisplaysDpi) {
    const DpiCase& c = GetParam();
    // The profile is changed before the load, because the HIMETRIC size is fixed at that moment.
    machine().editProfile([&](qmsim::Profile& p) {
        p.dpi = c.dpiX;
        p.dpiY = c.dpiY;
    });
    for (auto [w, h] : {std::pair{342, 192}, std::pair{41, 44}, std::pair{594, 398}}) {
        IPicture* pic = nullptr;
        ASSERT_EQ(loadPicture(makeGif({w, h, 0, 0, w, h, 3}), &pic), S_OK);
        OLE_XSIZE_HIMETRIC hmW = 0;
        OLE_YSIZE_HIMETRIC hmH = 0;
        pic->get_Width(&hmW);
        pic->get_Height(&hmH);
        // At 96 DPI a width of 342 pixels gives 342 * 2540 / 96 = 9048.75, rounded to 9049. Back
        // again, 9049 * 96 / 2540 is 342.009, which rounds to 342.
        EXPECT_EQ(hmW, MulDiv(w, 2540, static_cast<int>(c.dpiX)));
        // An information context is enough to read the DPI, as nothing is drawn.
        HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
        EXPECT_EQ(MulDiv(hmW, GetDeviceCaps(ic, LOGPIXELSX), 2540), w);
        EXPECT_EQ(MulDiv(hmH, GetDeviceCaps(ic, LOGPIXELSY), 2540), h);
        DeleteDC(ic);
        pic->Release();
    }
}

INSTANTIATE_TEST_SUITE_P(Dpis, PictureDpiTest,
                         ::testing::Values(DpiCase{"At96", 96, 96}, DpiCase{"At120", 120, 120},
                                           DpiCase{"At96x120", 96, 120}),
                         [](const ::testing::TestParamInfo<DpiCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PictureTest, GifRendersUprightAndKeepsTheBackgroundUnderTransparentPixels) {
    IPicture* pic = nullptr;
    ASSERT_EQ(loadPicture(makeGif(), &pic), S_OK);
    OLE_XSIZE_HIMETRIC hmW = 0;
    OLE_YSIZE_HIMETRIC hmH = 0;
    pic->get_Width(&hmW);
    pic->get_Height(&hmH);
    const COLORREF bg = RGB(10, 20, 30);
    MemoryCanvas c(8, 6, bg);
    // The source rectangle is in HIMETRIC with y growing upwards. Starting at the full height and
    // going down by the same height therefore draws the picture upright.
    ASSERT_EQ(pic->Render(c.dc(), 2, 1, 4, 3, 0, hmH, hmW, -hmH, nullptr), S_OK);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
            COLORREF want = bg;
            // The picture sits at (2, 1) on the canvas. Canvas pixel (5, 1) is picture pixel (3,
            // 0) with index 3, the transparent one, so the background must remain.
            if (inside && (x - 2 + y - 1) % 4 != 3)
                want = gifColor(x - 2, y - 1);
            EXPECT_EQ(hex(c.at(x, y)), hex(want)) << x << "," << y;
        }
    // Scaled to twice the size: every pixel becomes a 2 x 2 block.
    MemoryCanvas big(8, 6, bg);
    ASSERT_EQ(pic->Render(big.dc(), 0, 0, 8, 6, 0, hmH, hmW, -hmH, nullptr), S_OK);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            int sx = x / 2, sy = y / 2;
            COLORREF want = (sx + sy) % 4 == 3 ? bg : gifColor(sx, sy);
            EXPECT_EQ(hex(big.at(x, y)), hex(want)) << x << "," << y;
        }
    // The source rectangle the other way round turns the picture upside down.
    MemoryCanvas flipped(4, 3, bg);
    ASSERT_EQ(pic->Render(flipped.dc(), 0, 0, 4, 3, 0, 0, hmW, hmH, nullptr), S_OK);
    // The picture has three rows, so its last one, row 2, is now on top and row 0 at the bottom.
    EXPECT_EQ(hex(flipped.at(0, 0)), hex(gifColor(0, 2)));
    EXPECT_EQ(hex(flipped.at(1, 2)), hex(gifColor(1, 0)));
    // Clipping holds for pictures too.
    MemoryCanvas clipped(4, 3, bg);
    IntersectClipRect(clipped.dc(), 0, 0, 1, 1);
    pic->Render(clipped.dc(), 0, 0, 4, 3, 0, hmH, hmW, -hmH, nullptr);
    // The clip is lifted before the pixels are read, because a pixel outside the clip cannot be
    // read through the context.
    SelectClipRgn(clipped.dc(), nullptr);
    EXPECT_EQ(hex(clipped.at(0, 0)), hex(gifColor(0, 0)));
    EXPECT_EQ(hex(clipped.at(1, 0)), hex(bg));
    EXPECT_EQ(pic->Render(nullptr, 0, 0, 4, 3, 0, hmH, hmW, -hmH, nullptr), E_INVALIDARG);
    // A count of zero shows that none of the Render calls kept a reference to the picture.
    EXPECT_EQ(pic->Release(), 0u);
}

TEST_F(PictureTest, GifFrameSmallerThanThePictureLeavesTheRestTransparent) {
    IPicture* pic = nullptr;
    // A 6 x 4 picture with a 2 x 2 frame at (2, 1) and no transparent index. Background can show
    // through only outside the frame; canvas pixel (3, 2) is frame pixel (1, 1).
    ASSERT_EQ(loadPicture(makeGif({6, 4, 2, 1, 2, 2, -1}), &pic), S_OK);
    OLE_XSIZE_HIMETRIC hmW = 0;
    OLE_YSIZE_HIMETRIC hmH = 0;
    pic->get_Width(&hmW);
    pic->get_Height(&hmH);
    const COLORREF bg = RGB(1, 2, 3);
    MemoryCanvas c(6, 4, bg);
    pic->Render(c.dc(), 0, 0, 6, 4, 0, hmH, hmW, -hmH, nullptr);
    EXPECT_EQ(hex(c.at(0, 0)), hex(bg));
    EXPECT_EQ(hex(c.at(2, 1)), hex(gifColor(0, 0)));
    EXPECT_EQ(hex(c.at(3, 2)), hex(gifColor(1, 1)));
    EXPECT_EQ(hex(c.at(5, 3)), hex(bg));
    pic->Release();
}

TEST_F(PictureTest, BmpLoadsInBothRowOrders) {
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown);
        IPicture* pic = nullptr;
        // The width of 5 forces one padding byte per row, so a loader that ignores the padding
        // would shift the colours from the second stored row on.
        ASSERT_EQ(loadPicture(makeBmp(5, 3, topDown), &pic), S_OK);
        OLE_XSIZE_HIMETRIC hmW = 0;
        OLE_YSIZE_HIMETRIC hmH = 0;
        pic->get_Width(&hmW);
        pic->get_Height(&hmH);
        MemoryCanvas c(5, 3);
        pic->Render(c.dc(), 0, 0, 5, 3, 0, hmH, hmW, -hmH, nullptr);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(hex(c.at(x, y)), hex(RGB(x * 10, y * 10, 99))) << x << "," << y;
        pic->Release();
    }
}

struct BadCase {
    const char* name;
    Bytes bytes;
};

Bytes truncated(Bytes b, size_t keep) {
    // The minimum keeps this from growing the data with zeros when asked for more than there is.
    b.resize(std::min(keep, b.size()));
    return b;
}

Bytes withByte(Bytes b, size_t at, uint8_t v) {
    // The offset must lie inside the data; there is no bounds check here.
    b[at] = v;
    return b;
}

class BadPictureTest : public qmtest::MachineTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadPictureTest, FailsWithEFail) {
    // The pointer starts out non-null so that the last check proves the failed load cleared it.
    IPicture* pic = reinterpret_cast<IPicture*>(0x1);
    EXPECT_EQ(loadPicture(GetParam().bytes, &pic), E_FAIL);
    EXPECT_EQ(pic, nullptr);
}

// The damage is aimed at single fields. 13 bytes hold just the GIF signature and screen
// descriptor, and a frame of width 4 at left 2 ends at 6 in a picture 4 wide. Byte 23 is the
// second byte of the BMP height, so 0x20 there makes 2 into 8194. Byte 30 is the lowest byte of
// the compression field, and cutting the 246-byte BMP to 100 falls in its pixels.
INSTANTIATE_TEST_SUITE_P(
    Malformed, BadPictureTest,
    ::testing::Values(BadCase{"GifTruncatedInThePixels", truncated(makeGif({40, 40, 0, 0, 40, 40, 3}), 60)},
                      BadCase{"GifHeaderOnly", truncated(makeGif(), 13)},
                      BadCase{"GifFrameOutsideThePicture", makeGif({4, 3, 2, 0, 4, 3, 3})},
                      BadCase{"GifWiderThan4096", makeGif({4097, 1, 0, 0, 1, 1, -1})},
                      BadCase{"BmpTruncated", truncated(makeBmp(8, 8), 100)},
                      BadCase{"BmpTallerThan4096", withByte(makeBmp(2, 2), 23, 0x20)},
                      BadCase{"BmpCompressed", withByte(makeBmp(2, 2), 30, 1)},
                      BadCase{"UnknownFormat", Bytes{'P', 'N', 'G', 0, 0, 0}}, BadCase{"Empty", Bytes{}}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

} // namespace
