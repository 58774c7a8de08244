// The drive bus's generation, shared with clients: a page the service writes and every client
// maps read-only. The number grows whenever a drive arrives or leaves (a plug, an unplug, a
// detach, a return, a re-enumeration, an eject) and whenever the service finds the machine's
// profile changed, before the change is reported to anyone. An answer the service tags with
// the number it read before working the answer out holds for as long as the page still shows
// that number.
//
// The page is the file "bus-state" in the machine's run/ folder, kept from one service to the
// next: a service starts past the number the last one reached and moves it once more when it
// ends, so that a client still holding the page of a service that went (even one that was
// killed) sees its answers void once another service runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qmsim {

struct BusStatePage {
    std::atomic<uint64_t> generation;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the page is shared between processes");

namespace proto {
constexpr uint32_t kBusStateBytes = 4096;
static_assert(sizeof(BusStatePage) <= kBusStateBytes);
} // namespace proto

// The service's side. Without its page (the file could not be made) the generation is still
// kept, and clients are told there is none, so they keep no answers.
class BusState {
public:
    BusState() = default;
    ~BusState();
    BusState(const BusState&) = delete;
    BusState& operator=(const BusState&) = delete;

    // Maps the page at `file` (made when missing) and moves past the number found there.
    // False with the reason when there is no page.
    bool open(const std::filesystem::path& file, std::string* error);

    uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }
    // A change the clients must see: called after it was made, before it is reported.
    void advance();
    // A read-only descriptor of the page for a client (the caller owns it), or -1.
    int clientDescriptor() const;

private:
    void show(uint64_t generation);

    std::atomic<uint64_t> m_generation{1};
    int m_fd = -1;
    BusStatePage* m_page = nullptr;
};

} // namespace qmsim
