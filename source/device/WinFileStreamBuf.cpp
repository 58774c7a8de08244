/*
 * Moves bytes between a file handle and one 32768-byte buffer through the get and put areas of
 * std::streambuf. Reading refills the buffer in underflow; writing collects bytes until overflow,
 * sync or close sends them through writePending. A failure sets m_bFailed, which stops further
 * transfers until the next open.
 */
#include "WinFileStreamBuf.h"

#include <ios>

namespace zyk {

CWinFileStreamBuf::CWinFileStreamBuf()
    : m_hFile(INVALID_HANDLE_VALUE), m_mode(READ), m_bFailed(false), m_buffer(PIECE) {}

CWinFileStreamBuf::~CWinFileStreamBuf() {
    close();
}

bool CWinFileStreamBuf::open(const char* path, Mode mode) {
    close();
    m_bFailed = false;
    m_mode = mode;
    if (path == nullptr || *path == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (mode == READ) {
        m_hFile = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        // An empty get area makes the first read call underflow, so nothing is read before it is
        // asked for.
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
        setp(nullptr, nullptr);
    } else {
        m_hFile = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        setg(nullptr, nullptr, nullptr);
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }
    return isOpen();
}

bool CWinFileStreamBuf::writePending() {
    if (m_mode != WRITE || !isOpen()) {
        return !m_bFailed;
    }
    const char* at = pbase();
    DWORD left = DWORD(pptr() - pbase());
    while (left > 0 && !m_bFailed) {
        DWORD written = 0;
        // WriteFile may take fewer bytes than asked: of 100 bytes with 60 written, the loop goes
        // round again for the last 40. Zero written counts as a failure, since the loop would
        // otherwise never end.
        if (!WriteFile(m_hFile, at, left, &written, nullptr) || written == 0 || written > left) {
            m_bFailed = true;
            break;
        }
        at += written;
        left -= written;
    }
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return !m_bFailed;
}

bool CWinFileStreamBuf::close() {
    if (!isOpen()) {
        return !m_bFailed;
    }
    // Pending bytes must go out while the handle is still valid.
    bool ok = writePending();
    if (!CloseHandle(m_hFile)) {
        ok = false;
    }
    m_hFile = INVALID_HANDLE_VALUE;
    if (!ok) {
        m_bFailed = true;
    }
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return ok;
}

CWinFileStreamBuf::int_type CWinFileStreamBuf::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (m_mode != READ || !isOpen() || m_bFailed) {
        return traits_type::eof();
    }
    DWORD got = 0;
    if (!ReadFile(m_hFile, m_buffer.data(), DWORD(m_buffer.size()), &got, nullptr) || got > m_buffer.size()) {
        m_bFailed = true;
        throw std::ios_base::failure("the file cannot be read");
    }
    // Zero bytes from a successful ReadFile is the end of the file, not an error, so m_bFailed
    // stays false.
    if (got == 0) {
        return traits_type::eof();
    }
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
    return traits_type::to_int_type(*gptr());
}

CWinFileStreamBuf::int_type CWinFileStreamBuf::overflow(int_type c) {
    if (m_mode != WRITE || !isOpen() || !writePending()) {
        return traits_type::eof();
    }
    // The put area is empty again here, so the byte that did not fit, such as the 32769th, goes to
    // its start. An eof argument asks for the flush alone.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int CWinFileStreamBuf::sync() {
    return writePending() ? 0 : -1;
}

} // namespace zyk
