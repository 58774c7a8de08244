#include "SDKInitFlags.h"

#include <atomic>

namespace zyk {

namespace {
std::atomic<unsigned int> g_flags{0};
}

unsigned int sdkInitFlags() {
    return g_flags.load(std::memory_order_acquire);
}
void setSdkInitFlags(unsigned int flags) {
    g_flags.store(flags, std::memory_order_release);
}

} // namespace zyk
