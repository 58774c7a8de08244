#include "sim/machine/DataWindow.h"

#include "sim/machine/Protocol.h"
#include "sim/machine/WinCodes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmsim {

uint32_t DataWindow::attach(int fd, size_t size) {
    reset();
    if (fd < 0)
        return win::kInvalidParameter;
    uint32_t e = win::kSuccess;
    struct stat st;
    int seals = ::fcntl(fd, F_GET_SEALS);
    if (size != proto::kDataWindowBytes || seals < 0 || !(seals & F_SEAL_SHRINK) || ::fstat(fd, &st) != 0 ||
        static_cast<uint64_t>(st.st_size) < size) {
        e = win::kInvalidParameter;
    } else {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED) {
            e = win::kNotEnoughMemory;
        } else {
            m_data = static_cast<uint8_t*>(p);
            m_size = size;
        }
    }
    ::close(fd);
    return e;
}

void DataWindow::reset() {
    if (m_data)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

uint8_t* DataWindow::scratch(size_t size) {
    if (m_scratch.size() < size)
        m_scratch.resize(size);
    return m_scratch.data();
}

} // namespace qmsim
