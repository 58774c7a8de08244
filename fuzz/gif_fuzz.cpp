// Any bytes into the GIF reader: it answers a picture of at most 4096 x 4096 or nothing.
#include "com/PictureDecoders.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto image = qmplat::decodeGif(data, size, &error);
    if (image && (image->width > qmplat::kMaxPictureSide || image->height > qmplat::kMaxPictureSide ||
                  image->pixels.size() != static_cast<size_t>(image->width) * image->height))
        std::abort();
    return 0;
}
