// Helpers of the tests that speak to the service's sockets by hand.
#pragma once

#include <cstddef>
#include <string>

namespace qmtest {

// How many descriptors this process has open (from /proc/self/fd; the listing's own included).
size_t openDescriptors();

// Sends `bytes` on `socket` in one message with `count` copies of `fd` passed along
// (SCM_RIGHTS); true when every byte went.
bool sendWithDescriptors(int socket, const std::string& bytes, int fd, size_t count = 1);

} // namespace qmtest
