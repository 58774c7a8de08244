// The arithmetic of a FAT volume inside one partition: FAT size, cluster count and the
// cluster-count ranges that decide between FAT12, FAT16 and FAT32.
#pragma once

#include "win32.h"

namespace zyk {

// Cluster counts at which the type of a FAT volume changes: a volume with fewer than
// FAT12_MAX_CLUSTERS + 1 clusters is FAT12, up to FAT16_MAX_CLUSTERS FAT16, above FAT32.
inline constexpr DWORD FAT12_MAX_CLUSTERS = 4084;
inline constexpr DWORD FAT16_MAX_CLUSTERS = 65524;

struct CFatLayout {
    int fatBits = 0;
    BYTE sectorsPerCluster = 0;
    WORD reservedSectors = 0;
    DWORD rootSectors = 0; // the fixed root directory region (0 for FAT32)
    DWORD fatSize = 0;     // sectors of one FAT
    DWORD clusters = 0;    // data clusters

    // True when the FAT has an entry for every cluster and the cluster count is one a
    // volume of fatBits may have.
    bool isValid() const;
};

// Sectors of one FAT that maps x sectors in clusters of c sectors with entries of b bits:
// ceiling((x / c + 2) * b / 4096).
DWORD fatSectorsFor(DWORD x, DWORD c, int b);

// The FAT size for `sectors` sectors left after the reserved sectors and the fixed root
// directory: the smallest fixed point of the sizing loop, large enough that the FAT covers
// every cluster of what remains once both FATs are taken off.
DWORD fatSizeFor(DWORD sectors, DWORD c, int b);

// The layout of a partition for the given type and cluster size; clusters is 0 when the
// partition cannot hold the reserved sectors, the root directory and both FATs.
CFatLayout fatLayoutFor(DWORD partitionSectors, int fatBits, BYTE sectorsPerCluster);

} // namespace zyk
