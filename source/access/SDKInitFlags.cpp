#include "SDKInitFlags.h"

#include <atomic>

namespace zyk {

namespace {
std::atomic<unsigned int> g_flags{0};
// The same word for readers through a plain pointer; written only at start-up.
unsigned int g_word = 0;
} // namespace

unsigned int sdkInitFlags() {
    return g_flags.load(std::memory_order_acquire);
}
void setSdkInitFlags(unsigned int flags) {
    g_word = flags;
    g_flags.store(flags, std::memory_order_release);
}
const unsigned int* sdkInitFlagsWord() {
    return &g_word;
}

} // namespace zyk
