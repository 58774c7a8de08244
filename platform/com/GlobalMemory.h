// Global memory blocks as memory the platform can bound.
#pragma once

#include <cstddef>

namespace qmplat {

// When `p` lies inside a global memory block (a fixed block's address, or a locked movable
// block's): the bytes from `p` to the block's end in *remaining.
bool globalBlockExtent(const void* p, size_t* remaining);

} // namespace qmplat
