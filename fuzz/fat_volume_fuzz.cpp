// Partition tables and boot sectors: the input is the first sectors of a zone, the rest of the
// zone zero, and the service looks for its FAT file system there.
#include "FuzzSupport.h"

#include "sim/machine/FatVolume.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string image = (qmfuzz::scratch() / "zone.img").string();
    constexpr uint64_t kZoneSectors = 8192; // 4 MiB
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    size_t n = std::min<size_t>(size, 64 * 1024);
    if (fd < 0 || (n > 0 && ::pwrite(fd, data, n, 0) != static_cast<ssize_t>(n)) ||
        ::ftruncate(fd, off_t(kZoneSectors * 512)) != 0 || ::close(fd) != 0)
        qmfuzz::fail("cannot write the zone image");
    auto info = qmsim::locateFat(image, 0, kZoneSectors);
    if (info && info->offset + info->sectors * 512 > kZoneSectors * 512)
        qmfuzz::fail("the file system found reaches past its zone");
    // Its free space, counted from the boot sector's sizes and the first FAT.
    if (info) {
        auto space = qmsim::fatSpace(image, *info);
        if (space && space->freeClusters > space->clusters)
            qmfuzz::fail("more free clusters than the file system has");
    }
    return 0;
}
