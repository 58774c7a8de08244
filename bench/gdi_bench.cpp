// Drawing speed: a full 1024 x 768 32-bit frame copied by memcpy, by BitBlt (SRCCOPY) and by
// composing the screen from a window's surface (same bytes, same run: BitBlt and composing
// should reach at least half of memcpy's bytes per second); DrawTextA per glyph beside FreeType
// alone rendering the same glyphs (DrawTextA caches glyphs, so it should be no slower).
#include "MachineFixture.h"
#include "qmplatform/screen.h"
#include "win32.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures frame copies and text drawing, each beside a plain baseline. The three copy benchmarks
// report bytes per second for the same frame size, and the text benchmarks report glyphs per
// second for the same two strings. Those that use the window or GDI calls first call machine(),
// which builds the shared environment on first use. Setup and cleanup stay outside the timed
// loops.
constexpr int kWidth = 1024, kHeight = 768;
// 1024 * 768 * 4 = 3145728 bytes, 3 MiB per frame.
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 4;

const std::string kLatin = "Privacy Zone is locked. Enter the password to open it.";
const std::string kCjk = "隐私区已锁定。请输入密码以打开隐私区。";

// One machine for the whole run.
qmtest::TempMachine& machine() {
    // Built by the first caller and never deleted, so it stays valid for every later benchmark and
    // is not torn down among the static objects at exit.
    static auto* m = [] {
        qmtest::MachineOptions o;
        return new qmtest::TempMachine(o);
    }();
    return *m;
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> a(kFrameBytes, 1), b(kFrameBytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kFrameBytes);
        benchmark::DoNotOptimize(b.data());
        // Makes the compiler treat the copied bytes as observed; without it the repeated memcpy
        // could be optimized away.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_Memcpy);

void BM_BitBltSrcCopy(benchmark::State& state) {
    machine();
    HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
    HBITMAP a = CreateCompatibleBitmap(src, kWidth, kHeight),
            b = CreateCompatibleBitmap(dst, kWidth, kHeight);
    // The previous objects are kept because they must be selected back before the bitmaps can be
    // deleted.
    HGDIOBJ oa = SelectObject(src, a), ob = SelectObject(dst, b);
    for (auto _ : state) {
        if (!BitBlt(dst, 0, 0, kWidth, kHeight, src, 0, 0, SRCCOPY))
            state.SkipWithError("BitBlt failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
    // Order matters: GDI does not delete a bitmap that is still selected into a DC, so the old
    // objects go back first, then the bitmaps and the DCs are freed.
    SelectObject(src, oa);
    SelectObject(dst, ob);
    DeleteObject(a);
    DeleteObject(b);
    DeleteDC(src);
    DeleteDC(dst);
}
BENCHMARK(BM_BitBltSrcCopy);

LRESULT CALLBACK plainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

void BM_ComposeScreen(benchmark::State& state) {
    machine();
    WNDCLASSA wc{};
    wc.lpfnWndProc = plainProc;
    wc.lpszClassName = "QmBenchScreen";
    RegisterClassA(&wc);
    // A visible popup at the origin without a border, as large as the frame, so that its surface
    // supplies the pixels to compose.
    HWND w = CreateWindowExA(0, "QmBenchScreen", "frame", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                             nullptr, nullptr, nullptr, nullptr);
    if (!w) {
        state.SkipWithError("no window");
        return;
    }
    qmplat::ScreenImage img;
    for (auto _ : state) {
        qmplat::composeScreen(&img);
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
    // The window goes before its class, since a class with living windows cannot be unregistered.
    DestroyWindow(w);
    UnregisterClassA("QmBenchScreen", nullptr);
}
BENCHMARK(BM_ComposeScreen);

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). The three bytes E9 9A 90
// count as one, so the 57 bytes of kCjk give 19. This equals the number of entries toCodePoints
// makes, which keeps the items per second of both text benchmarks comparable.
size_t glyphCount(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

void BM_DrawText(benchmark::State& state, const std::string& text) {
    machine();
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 800, 40);
    HGDIOBJ old = SelectObject(dc, bmp);
    LOGFONTA lf{};
    // A negative height asks for the character height without internal leading, here 16 pixels,
    // matching the size set in BM_FreeTypeAlone.
    lf.lfHeight = -16;
    HFONT f = CreateFontIndirectA(&lf);
    HGDIOBJ oldFont = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    for (auto _ : state) {
        RECT r{0, 0, 800, 40};
        benchmark::DoNotOptimize(DrawTextA(dc, text.c_str(), -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * glyphCount(text)));
    SelectObject(dc, oldFont);
    DeleteObject(f);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
}
BENCHMARK_CAPTURE(BM_DrawText, Latin, kLatin);
BENCHMARK_CAPTURE(BM_DrawText, Cjk, kCjk);

// Decodes UTF-8 by taking the length from the lead byte and adding six bits per continuation byte.
// E9 9A 90 starts with 9, becomes 0x25A and then 0x9690. The input must be valid UTF-8, as bytes
// are not checked; the bound on i + k only stops a cut-off last sequence from reading past the
// end.
std::u32string toCodePoints(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

void BM_FreeTypeAlone(benchmark::State& state, const std::string& text, const char* path) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // The calls run in this order and stop at the first failure, as each needs the result of the
    // one before. A width of 0 means the same as the height.
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path, 0, &face) || FT_Set_Pixel_Sizes(face, 0, 16)) {
        state.SkipWithError("FreeType");
        return;
    }
    std::u32string cps = toCodePoints(text);
    for (auto _ : state)
        for (char32_t c : cps) {
            // Loads and rasterizes the glyph anew each time into the face's single glyph slot,
            // which the next call overwrites.
            FT_Load_Char(face, c, FT_LOAD_RENDER);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cps.size()));
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK_CAPTURE(BM_FreeTypeAlone, Latin, kLatin, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
BENCHMARK_CAPTURE(BM_FreeTypeAlone, Cjk, kCjk, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");

} // namespace

BENCHMARK_MAIN();
