// Icons made from pixels, for the platform's resource loader and for tests.
#pragma once

#include "win32/types.h"

#include <cstdint>

namespace qmplat {

// An icon of `width` x `height` pixels (0xAARRGGBB rows top down; alpha 0 is transparent, any
// other alpha opaque). `shared` icons (loaded from resources) survive DestroyIcon, as the
// program never destroys those. Null with ERROR_INVALID_PARAMETER for sides outside 1..256 or
// no pixels.
HICON createIconFromBits(int width, int height, const uint32_t* pixels, bool shared);

} // namespace qmplat
