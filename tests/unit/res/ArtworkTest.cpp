/*
 * Checks the pictures, button slices and icons that the generator draws, by decoding their bytes
 * rather than trusting the encoder's word. GIFs go through giflib, while bitmaps and icon groups
 * are read field by field at fixed offsets. The resource lists are built once and kept in
 * function-local statics; tests look resources up through an index keyed by type and id, whose
 * pointers lead back into those lists. The last tests cover repeatability, refused input and the
 * palette mapping.
 */
#include "Artwork.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using qmsim::CompiledResource;

struct GifSize {
    int width = 0, height = 0, frames = 0;
};

// giflib's input callback. UserData points to a pair that serves as a cursor: the next byte and
// how many are left. Near the end it hands over less than asked, so with 5 bytes left and n = 8 it
// copies 5, returns 5 and leaves 0, and giflib takes the short count as a failed read.
int readBytes(GifFileType* gif, GifByteType* buf, int n) {
    auto* src = static_cast<std::pair<const uint8_t*, size_t>*>(gif->UserData);
    const size_t k = std::min<size_t>(size_t(n), src->second);
    std::memcpy(buf, src->first, k);
    src->first += k;
    src->second -= k;
    return int(k);
}

GifSize decodeGif(const std::vector<uint8_t>& bytes) {
    std::pair<const uint8_t*, size_t> src{bytes.data(), bytes.size()};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, readBytes, &error);
    if (!gif)
        throw std::runtime_error("not a GIF");
    // The result is kept instead of thrown on at once, so that the handle is closed on both paths.
    // The sizes are copied out first because DGifCloseFile frees gif.
    const bool ok = DGifSlurp(gif) == GIF_OK;
    GifSize s{gif->SWidth, gif->SHeight, gif->ImageCount};
    DGifCloseFile(gif, &error);
    if (!ok)
        throw std::runtime_error("GIF does not decode");
    return s;
}

// Reads four bytes, low byte first: 28 00 00 00 in hex gives 40. The top byte is widened to
// uint32_t before the shift, since a value of 0x80 or more would not fit a signed int. at() turns
// a short buffer into an exception.
int32_t dword(const std::vector<uint8_t>& b, size_t at) {
    return int32_t(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (uint32_t(b.at(at + 3)) << 24));
}

// Drawn once for the whole suite.
const std::vector<CompiledResource>& artwork() {
    static const auto all = qmsim::generateArtwork();
    return all;
}

const std::vector<CompiledResource>& systemIcons() {
    static const auto all = qmsim::generateSystemIcons();
    return all;
}

// The map holds pointers into `all`, so the vector must outlive the map and must not be resized
// meanwhile. If a type and id occur twice, the later resource wins.
std::map<std::pair<std::string, uint16_t>, const CompiledResource*>
index(const std::vector<CompiledResource>& all) {
    std::map<std::pair<std::string, uint16_t>, const CompiledResource*> out;
    for (const auto& r : all)
        out[{r.type, r.id}] = &r;
    return out;
}

TEST(Artwork, PicturesHaveTheirDialogSizes) {
    const auto byId = index(artwork());
    const std::map<uint16_t, std::pair<int, int>> sizes = {
        {175, {340, 168}}, {176, {41, 44}},   {177, {41, 44}},   {178, {594, 398}},
        {179, {342, 192}}, {184, {342, 138}}, {187, {67, 223}},  {188, {67, 223}},
        {189, {342, 59}},  {190, {41, 44}},   {191, {342, 121}}, {260, {340, 340}}};
    for (const auto& [id, size] : sizes) {
        SCOPED_TRACE(id);
        // A missing id ends the whole test here, before at() would throw.
        ASSERT_TRUE(byId.count({"GIF", id}));
        const GifSize s = decodeGif(byId.at({"GIF", id})->bytes);
        EXPECT_EQ(s.width, size.first);
        EXPECT_EQ(s.height, size.second);
        EXPECT_EQ(s.frames, 1);
    }
}

TEST(Artwork, SlicesAreDibsOfTheirSizes) {
    const auto byId = index(artwork());
    const uint16_t middles[] = {227, 228, 231, 237, 251, 252, 253, 258};
    for (uint16_t id = 227; id <= 259; ++id) {
        // Ids 239 to 247 are not part of this set and are passed over.
        if (id > 238 && id < 248)
            continue;
        SCOPED_TRACE(id);
        ASSERT_TRUE(byId.count({"#2", id}));
        const auto& b = byId.at({"#2", id})->bytes;
        ASSERT_GE(b.size(), 40u);
        EXPECT_EQ(dword(b, 0), 40);
        const int w = dword(b, 4), h = dword(b, 8);
        EXPECT_EQ(h, id == 255 ? 24 : 22);
        const bool middle = std::find(std::begin(middles), std::end(middles), id) != std::end(middles);
        EXPECT_EQ(w, middle ? 8 : 10);
        EXPECT_EQ(b[14] | (b[15] << 8), 24);
        // Rows are padded to a multiple of 4 bytes. Width 10 takes 30 bytes, padded to 32, so 22
        // rows and the 40-byte header make 744; width 8 takes 24 with no padding, which makes 568.
        EXPECT_EQ(b.size(), 40u + size_t((w * 3 + 3) / 4 * 4) * h);
    }
}

// Masks are black on white: every pixel pure black or pure white, the middle black through.
TEST(Artwork, MasksAreBlackOnWhite) {
    const auto byId = index(artwork());
    for (uint16_t id : {236, 237, 238}) {
        SCOPED_TRACE(id);
        const auto& b = byId.at({"#2", id})->bytes;
        const int w = dword(b, 4), h = dword(b, 8);
        const size_t stride = size_t(w * 3 + 3) / 4 * 4;
        int black = 0, white = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &b[40 + size_t(y) * stride + size_t(x) * 3];
                const bool isBlack = p[0] == 0 && p[1] == 0 && p[2] == 0;
                const bool isWhite = p[0] == 255 && p[1] == 255 && p[2] == 255;
                // Grey from smoothed edges would fail here, with the position of the pixel in the
                // message.
                ASSERT_TRUE(isBlack || isWhite) << x << "," << y;
                (isBlack ? black : white)++;
            }
        EXPECT_GT(black, 0);
        const uint8_t* mid = &b[40 + size_t(h / 2) * stride + size_t(w / 2) * 3];
        // One byte is enough, because the loop has already shown that the pixel is either pure
        // black or pure white.
        EXPECT_EQ(mid[0], 0);
        // 237 is one of the 8-pixel middle slices, black from edge to edge, so it need not contain
        // white.
        if (id != 237) {
            EXPECT_GT(white, 0) << "the rounded ends leave corners";
        }
    }
}

TEST(Artwork, IconGroupsNameTheirImages) {
    for (const auto* set : {&artwork(), &systemIcons()}) {
        const auto byId = index(*set);
        for (const auto& r : *set) {
            if (r.type != "#14")
                continue;
            SCOPED_TRACE(r.id);
            const auto& g = r.bytes;
            ASSERT_GE(g.size(), 6u);
            const int count = g[4] | (g[5] << 8);
            ASSERT_EQ(count, 2);
            // A 6-byte header is followed by 14 bytes for each image, so two images make 34 bytes.
            ASSERT_EQ(g.size(), 6u + 14u * count);
            std::vector<int> sizes;
            for (int i = 0; i < count; ++i) {
                const size_t e = 6 + 14 * size_t(i);
                // The last two bytes of an entry name the "#3" resource with the image, and the
                // four before them give its length. Both must agree with the resource found.
                const uint16_t imageId = uint16_t(g[e + 12] | (g[e + 13] << 8));
                ASSERT_TRUE(byId.count({"#3", imageId}));
                const auto& image = byId.at({"#3", imageId})->bytes;
                EXPECT_EQ(size_t(dword(g, e + 8)), image.size());
                EXPECT_EQ(dword(image, 4), g[e]);
                // An icon's bitmap header counts the colour rows and the mask rows together, so a
                // 32-pixel icon says 64.
                EXPECT_EQ(dword(image, 8), 2 * g[e]) << "colour and mask rows";
                sizes.push_back(g[e]);
            }
            EXPECT_EQ(sizes, (std::vector<int>{32, 16}));
        }
    }
    EXPECT_TRUE(index(artwork()).count({"#14", 128}));
    const auto sys = index(systemIcons());
    for (uint16_t id = 32512; id <= 32516; ++id)
        EXPECT_TRUE(sys.count({"#14", id})) << id;
}

TEST(Artwork, DrawsTheSameBytesEveryTime) {
    const auto& a = artwork();
    const auto b = qmsim::generateArtwork();
    // Sizes must match first, since the loop uses the same index on both lists.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].bytes, b[i].bytes) << a[i].id;
}

TEST(Artwork, EncodersRefuseBadSizes) {
    EXPECT_THROW(qmsim::encodeGif({0, 5, {}}), std::runtime_error);
    // Three pixels where 2 by 2 needs four: a count that disagrees with the size has to be
    // refused, not padded.
    EXPECT_THROW(qmsim::encodeGif({2, 2, {1, 2, 3}}), std::runtime_error);
    EXPECT_THROW(qmsim::encodeDib24(2, 2, {}), std::runtime_error);
    EXPECT_THROW(qmsim::encodeIconImage({16, {}}), std::runtime_error);
}

TEST(Artwork, PaletteRoundTripsItsOwnColours) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    // Getting each index back also proves that no two entries share a colour.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(qmsim::paletteIndex(qmsim::paletteColour(uint8_t(i))), i);
}

} // namespace
