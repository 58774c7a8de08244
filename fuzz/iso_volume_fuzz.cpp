// ISO 9660 images of a drive's CD area: the input is the start of the area, the rest of it
// zero, and the CD letter's reader walks every directory and reads every file it lists.
#include "FuzzSupport.h"

#include "sim/machine/IsoVolume.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint64_t kAreaBytes = 4ull << 20;

void walk(const qmsim::IsoVolume& v, const std::string& dir, int depth, const std::string& copy) {
    std::vector<qmsim::FatEntry> entries;
    if (depth > 6 || v.list(dir, &entries) != 0)
        return;
    for (const auto& e : entries) {
        std::string path = (dir == "/" ? "" : dir) + "/" + e.name;
        qmsim::FatEntry again;
        v.stat(path, &again);
        if (e.attributes & qmsim::kAttrDirectory) {
            walk(v, path, depth + 1, copy);
        } else if (e.size > kAreaBytes) {
            qmfuzz::fail("a listed file is larger than the CD area");
        } else {
            v.copyOut(path, copy);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string image = (qmfuzz::scratch() / "cd.img").string();
    static const std::string copy = (qmfuzz::scratch() / "copy.bin").string();
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    size_t n = std::min<size_t>(size, 1 << 20);
    if (fd < 0 || (n > 0 && ::pwrite(fd, data, n, 0) != static_cast<ssize_t>(n)) ||
        ::ftruncate(fd, off_t(kAreaBytes)) != 0 || ::close(fd) != 0)
        qmfuzz::fail("cannot write the CD area");
    if (auto v = qmsim::IsoVolume::open(image, 0, kAreaBytes))
        walk(*v, "/", 0, copy);
    return 0;
}
