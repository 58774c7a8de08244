#include "sim/machine/BusState.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmsim {

BusState::~BusState() {
    if (m_page) {
        // Whatever a client learnt from this service is void once it has gone.
        advance();
        ::munmap(m_page, proto::kBusStateBytes);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BusState::open(const std::filesystem::path& file, std::string* error) {
    if (m_page)
        return true;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st {};
    void* p = MAP_FAILED;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size >= off_t(proto::kBusStateBytes) || ::ftruncate(fd, proto::kBusStateBytes) == 0))
        p = ::mmap(nullptr, proto::kBusStateBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        if (error)
            *error = "cannot map " + file.string() + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_fd = fd;
    m_page = static_cast<BusStatePage*>(p);
    // Past every number a service of this machine has shown before.
    uint64_t found = m_page->generation.load(std::memory_order_acquire);
    uint64_t start = std::max(found, m_generation.load()) + 1;
    m_generation.store(start, std::memory_order_release);
    show(start);
    return true;
}

void BusState::show(uint64_t next) {
    if (!m_page)
        return;
    // Concurrent advances may come out of order: the page only ever grows.
    uint64_t shown = m_page->generation.load(std::memory_order_acquire);
    while (shown < next &&
           !m_page->generation.compare_exchange_weak(shown, next, std::memory_order_seq_cst)) {
    }
}

void BusState::advance() {
    show(m_generation.fetch_add(1, std::memory_order_acq_rel) + 1);
}

int BusState::clientDescriptor() const {
    if (m_fd < 0)
        return -1;
    // Opened anew read-only: the client can map the page but never write to it.
    std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    return ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
}

} // namespace qmsim
