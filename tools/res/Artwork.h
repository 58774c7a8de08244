// The program's pictures, drawn by code so that the build carries no image files: the dialog
// backgrounds and message-box pictures (GIF), the button slices (device-independent bitmaps)
// and the program's icon; and the system's standard icons for the platform layer. Everything is
// deterministic: the same build draws the same bytes.
#pragma once

#include "ResourceSource.h"

#include <cstdint>
#include <vector>

namespace qmsim {

// An indexed picture over a fixed 256-colour palette (a 6x6x6 cube and 40 greys).
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // row by row from the top
};

struct Rgb {
    uint8_t r, g, b;
};

// The palette entry nearest to a colour, and the colour of an entry.
uint8_t paletteIndex(Rgb colour);
Rgb paletteColour(uint8_t index);

// GIF87a/89a bytes of an image, through giflib.
std::vector<uint8_t> encodeGif(const IndexedImage& image);

// A device-independent bitmap as a resource holds it: BITMAPINFOHEADER and 24-bit rows from the
// bottom, each padded to four bytes.
std::vector<uint8_t> encodeDib24(int width, int height, const std::vector<Rgb>& topDownPixels);

// Icon resources: one RT_ICON image per size (BITMAPINFOHEADER with doubled height, 32-bit
// colour rows, 1-bit AND mask rows) and the RT_GROUP_ICON directory naming them.
struct IconImage {
    int size = 0;
    std::vector<uint32_t> argb; // top-down, alpha 0 = transparent
};
std::vector<uint8_t> encodeIconImage(const IconImage& image);
std::vector<uint8_t> encodeIconGroup(const std::vector<IconImage>& images,
                                     const std::vector<uint16_t>& imageIds);

// The program's resources: GIF 175-179, 184, 187-191, 260; bitmaps 227-238, 248-259; icon 128.
std::vector<CompiledResource> generateArtwork();

// The system's icons 32512 (application) to 32516 (information), 32 and 16 pixels.
std::vector<CompiledResource> generateSystemIcons();

} // namespace qmsim
