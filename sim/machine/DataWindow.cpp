/*
 * Maps and unmaps the client's shared memory and lends out a private copy buffer; attach drops the
 * earlier mapping before it looks at the new descriptor.
 */
#include "sim/machine/DataWindow.h"

#include "sim/machine/Mailbox.h"
#include "sim/machine/Protocol.h"
#include "sim/machine/WinCodes.h"

#include <sys/mman.h>
#include <unistd.h>

namespace qmsim {

uint32_t DataWindow::attach(int fd, size_t size) {
    reset();
    if (fd < 0)
        return win::kInvalidParameter;
    uint32_t e = win::kInvalidParameter;
    if (size == proto::kDataWindowBytes)
        m_data = static_cast<uint8_t*>(mapSealedMemory(fd, size, &e));
    if (m_data)
        m_size = size;
    ::close(fd);
    return e;
}

void DataWindow::reset() {
    if (m_data)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

// The pointer holds until a later call asks for a larger size, which may move the buffer.
uint8_t* DataWindow::scratch(size_t size) {
    if (m_scratch.size() < size)
        m_scratch.resize(size);
    return m_scratch.data();
}

} // namespace qmsim
