// GIF through giflib from a memory reader; BMP parsed here.
#include "com/PictureDecoders.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace qmplat {

namespace {

// Decodes GIF and BMP data held in memory into 32-bit pixels, top row first, with alpha 0xFF on
// drawn pixels and zero where a GIF leaves the picture transparent. decodePicture chooses the
// decoder from the leading signature. GIF data passes through giflib, which pulls its bytes from a
// MemoryReader by way of readGif, while BMP headers and rows are parsed directly. Frame and row
// bounds are checked before pixels are copied, and a failure returns an empty optional with a
// short reason in *error.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int readGif(GifFileType* gif, GifByteType* out, int count) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    if (count <= 0)
        return 0;
    // pos never exceeds size, so the subtraction cannot wrap. At the end of the data the count
    // comes back short, which giflib takes as a read failure.
    size_t n = std::min(static_cast<size_t>(count), r->size - r->pos);
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// Assembling the value from single bytes works at any alignment and on any host byte order.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Returns nullopt so that a decoder can report the reason and leave in one statement; error may be
// null.
std::nullopt_t fail(std::string* error, const char* why) {
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

std::optional<DecodedImage> decodeGif(const uint8_t* data, size_t size, std::string* error) {
    MemoryReader reader{data, size, 0};
    int code = 0;
    GifFileType* gif = DGifOpen(&reader, readGif, &code);
    if (!gif)
        return fail(error, "not a GIF");
    // Closes the giflib handle on every return below, including the many failure paths.
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int e = 0;
            DGifCloseFile(g, &e);
        }
    } closer{gif};
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > kMaxPictureSide ||
        gif->SHeight > kMaxPictureSide)
        return fail(error, "GIF size out of range");
    // Records up to the first frame, read line by line so a frame's size is checked before
    // anything is allocated for it.
    int transparent = -1;
    DecodedImage img;
    img.width = gif->SWidth;
    img.height = gif->SHeight;
    // Outside the first frame the picture is transparent.
    img.pixels.assign(static_cast<size_t>(img.width) * img.height, 0);
    // Extensions loop back for the next record; the first image ends the loop, and every other
    // outcome is a failure.
    while (true) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            return fail(error, "truncated or malformed GIF");
        if (type == TERMINATE_RECORD_TYPE)
            return fail(error, "GIF without a frame");
        if (type == EXTENSION_RECORD_TYPE) {
            int extCode = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &extCode, &ext) != GIF_OK)
                return fail(error, "truncated or malformed GIF");
            // ext[0] is the sub-block's length. Only the first sub-block carries the control
            // fields, but all of them must be read before giflib can move on to the next record.
            bool first = true;
            while (ext) {
                // Graphic control: length 4, flags, delay (2), transparent index.
                if (first && extCode == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4 && (ext[1] & 1))
                    transparent = ext[4];
                first = false;
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK)
                    return fail(error, "truncated or malformed GIF");
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            return fail(error, "malformed GIF");
        if (DGifGetImageDesc(gif) != GIF_OK)
            return fail(error, "truncated or malformed GIF");
        const GifImageDesc& d = gif->Image;
        // Keeping the frame inside the screen is what keeps the pixel index computed below within
        // img.pixels.
        if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 || d.Left + d.Width > gif->SWidth ||
            d.Top + d.Height > gif->SHeight)
            return fail(error, "GIF frame outside the picture");
        // A frame's own colour table takes precedence over the shared one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || !map->Colors || map->ColorCount <= 0)
            return fail(error, "GIF without colour table");
        std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
        std::vector<int> rows;
        // Interlaced lines arrive in four passes; rows lists where each belongs. For a height of 8
        // the order is 0, 4, 2, 6, 1, 3, 5, 7.
        if (d.Interlace) {
            static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < d.Height; y += step[pass])
                    rows.push_back(y);
        } else {
            for (int y = 0; y < d.Height; ++y)
                rows.push_back(y);
        }
        for (int y : rows) {
            if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK)
                return fail(error, "truncated or malformed GIF");
            for (int x = 0; x < d.Width; ++x) {
                int index = line[static_cast<size_t>(x)];
                // Tested before the range check, so a transparent index may lie beyond the colour
                // table.
                if (index == transparent)
                    continue;
                if (index >= map->ColorCount)
                    return fail(error, "GIF colour index outside its table");
                const GifColorType& c = map->Colors[index];
                img.pixels[static_cast<size_t>(d.Top + y) * img.width + d.Left + x] =
                    0xFF000000u | (static_cast<uint32_t>(c.Red) << 16) |
                    (static_cast<uint32_t>(c.Green) << 8) | c.Blue;
            }
        }
        break;
    }
    return img;
}

std::optional<DecodedImage> decodeBmp(const uint8_t* data, size_t size, std::string* error) {
    // A 14-byte file header and at least 40 bytes of info header must be present before any field
    // is read.
    if (size < 14 + 40 || data[0] != 'B' || data[1] != 'M')
        return fail(error, "not a BMP");
    uint32_t pixelOffset = le32(data + 10);
    const uint8_t* info = data + 14;
    uint32_t infoSize = le32(info);
    if (infoSize < 40 || infoSize > size - 14)
        return fail(error, "BMP header truncated");
    int32_t width = static_cast<int32_t>(le32(info + 4));
    int32_t rawHeight = static_cast<int32_t>(le32(info + 8));
    uint16_t planes = le16(info + 12), bits = le16(info + 14);
    uint32_t compression = le32(info + 16);
    uint32_t colorsUsed = le32(info + 32);
    if (planes != 1)
        return fail(error, "BMP planes");
    // INT32_MIN is refused because negating it for a top-down picture would overflow.
    if (rawHeight == INT32_MIN || width <= 0 || rawHeight == 0)
        return fail(error, "BMP size out of range");
    bool topDown = rawHeight < 0;
    int32_t height = topDown ? -rawHeight : rawHeight;
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        return fail(error, "BMP size out of range");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return fail(error, "BMP bit count");
    // Uncompressed only; 32-bit pictures may declare the standard masks.
    if (compression != 0 && !(compression == 3 && bits == 32))
        return fail(error, "BMP compression");
    std::vector<uint32_t> palette;
    if (bits <= 8) {
        // Zero colours used means the full table for the bit depth, such as 16 entries at 4 bits.
        uint32_t count = colorsUsed ? colorsUsed : (1u << bits);
        if (count > (1u << bits))
            return fail(error, "BMP palette too large");
        // Computed in 64 bits so that a large infoSize cannot wrap. With infoSize 40 and 256
        // colours, the table runs from 54 to 1078.
        uint64_t start = 14ull + infoSize, end = start + 4ull * count;
        if (end > size)
            return fail(error, "BMP palette truncated");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* q = data + start + 4ull * i;
            palette.push_back(0xFF000000u | (static_cast<uint32_t>(q[2]) << 16) |
                              (static_cast<uint32_t>(q[1]) << 8) | q[0]);
        }
    }
    // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which take 16
    // bytes.
    uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    // The offset is compared first so that size - pixelOffset cannot wrap. Passing this test keeps
    // every row read below inside the data.
    if (pixelOffset > size || stride * static_cast<uint64_t>(height) > size - pixelOffset)
        return fail(error, "BMP pixels truncated");
    DecodedImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<size_t>(width) * height);
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* src = data + pixelOffset + stride * static_cast<uint64_t>(row);
        // A positive height means the bottom row is stored first, so with height 3 stored row 0
        // lands in row 2.
        int32_t y = topDown ? row : height - 1 - row;
        uint32_t* out = &img.pixels[static_cast<size_t>(y) * width];
        for (int32_t x = 0; x < width; ++x) {
            uint32_t p;
            if (bits == 24 || bits == 32) {
                // Bytes are stored blue, green, red. The fourth byte of a 32-bit pixel is ignored
                // and the result is made opaque.
                const uint8_t* q = src + static_cast<size_t>(x) * (bits / 8);
                p = 0xFF000000u | (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[1]) << 8) |
                    q[0];
            } else {
                int perByte = 8 / bits;
                uint8_t byte = src[x / perByte];
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 gives shift 4 and
                // x = 3 gives shift 0, both within byte 1.
                int shift = 8 - bits * (x % perByte + 1);
                uint32_t index = (byte >> shift) & ((1u << bits) - 1);
                // The palette may hold fewer entries than the bit depth can index.
                if (index >= palette.size())
                    return fail(error, "BMP colour index outside its palette");
                p = palette[index];
            }
            out[x] = p;
        }
    }
    return img;
}

std::optional<DecodedImage> decodePicture(const uint8_t* data, size_t size, std::string* error) {
    // The size test comes first so that memcmp cannot read past short input.
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return decodeGif(data, size, error);
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return decodeBmp(data, size, error);
    return fail(error, "unknown picture format");
}

} // namespace qmplat
