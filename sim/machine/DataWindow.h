// The service's view of a client connection's data window: shared memory the client made
// (a memfd it sealed against shrinking) and passed once over its connection. Windowed requests
// read their data-out from it and leave their data-in in it.
//
// The client can write the window at any time, also while the service works on it, so the
// service treats its bytes as outside input that may change under it: only bulk sector data
// is read and written in place; anything the firmware parses is copied out first (scratch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmsim {

class DataWindow {
public:
    DataWindow() = default;
    ~DataWindow() { reset(); }
    DataWindow(const DataWindow&) = delete;
    DataWindow& operator=(const DataWindow&) = delete;

    // Maps `size` bytes of the descriptor `fd` (taken over: closed in every case). Refuses, with
    // a Win32 code, a descriptor that is not sealed against shrinking (a client truncating it
    // would fault the service on its next access), one smaller than `size`, or a size other
    // than the protocol's window size.
    uint32_t attach(int fd, size_t size);
    void reset();

    bool attached() const { return m_data != nullptr; }
    uint8_t* data() { return m_data; }
    size_t size() const { return m_size; }
    // A buffer of the session's own for data the firmware parses; grows once, then is reused.
    uint8_t* scratch(size_t size);

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    std::vector<uint8_t> m_scratch;
};

} // namespace qmsim
