/*
 * Counts the process's open descriptors and sends messages that carry descriptors. The count is 0
 * when /proc/self/fd cannot be opened.
 */
#include "SocketTesting.h"

#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <vector>

namespace qmtest {

size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

bool sendWithDescriptors(int socket, const std::string& bytes, int fd, size_t count) {
    std::vector<int> passed(count, fd);
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    // CMSG_SPACE includes the alignment padding the buffer needs, while cmsg_len below takes
    // CMSG_LEN, without the trailing padding.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * count));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), passed.data(), sizeof(int) * count);
    // With MSG_NOSIGNAL a closed peer gives -1, and so false, instead of a SIGPIPE that would end
    // the test process.
    return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

} // namespace qmtest
