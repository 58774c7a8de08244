/*
 * Reads a small file whole through POSIX calls, assigning `text` only once the end is reached, so
 * a failure leaves it unchanged.
 */
#include "sim/protocol/TextFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qmsim {

namespace {

// Call it before close, which may overwrite errno.
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

bool readTextFile(const std::string& path, std::string& text, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errnoText("cannot open " + path);
        return false;
    }
    // Profiles and states are a few hundred bytes; a huge file is not one of them.
    constexpr size_t LIMIT = 64 * 1024;
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before it got data; nothing is lost by trying again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errnoText("cannot read " + path);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        // Tested after each chunk, so memory use stays within one buffer of the limit. Exactly
        // 65536 bytes pass.
        if (out.size() > LIMIT) {
            error = path + " is too large";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    text = std::move(out);
    return true;
}

} // namespace qmsim
