// A binary stream buffer over a file opened with the system's file functions, so that image
// paths name the computer's drives as every other path of the toolkit does. One direction per
// buffer: reading an existing file, or writing a new one.
#pragma once

#include "win32.h"

#include <streambuf>
#include <vector>

namespace zyk {

class CWinFileStreamBuf : public std::streambuf {
public:
    enum Mode { READ, WRITE };
    enum { PIECE = 32768 };

    CWinFileStreamBuf();
    // Closes the file; output not yet written is written first.
    ~CWinFileStreamBuf() override;
    CWinFileStreamBuf(const CWinFileStreamBuf&) = delete;
    CWinFileStreamBuf& operator=(const CWinFileStreamBuf&) = delete;

    // READ opens an existing file shared for reading; WRITE creates or truncates the file.
    // False when it cannot be opened (the system's error stays in GetLastError).
    bool open(const char* path, Mode mode);
    bool isOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    // Writes what is pending and closes the file; false when a write or the close failed
    // (a full volume may refuse the data only when the file is closed).
    bool close();

protected:
    // A failing read throws, so that the stream reports it as an error and not as the end
    // of the file.
    int_type underflow() override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool writePending();

    HANDLE m_hFile;
    Mode m_mode;
    bool m_bFailed;
    std::vector<char> m_buffer;
};

} // namespace zyk
