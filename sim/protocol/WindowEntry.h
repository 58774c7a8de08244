// One window of the machine's window directory as the service lists it, and the Win32 codes and
// styles the directory and its clients share.
#pragma once

#include "sim/machine/Protocol.h"

#include <cstdint>
#include <string>

namespace qmsim {

// Win32 codes of the window functions (beside WinCodes.h).
namespace winmsg {
constexpr uint32_t kInvalidWindowHandle = 1400;
constexpr uint32_t kInvalidThreadId = 1444;
constexpr uint32_t kTimeout = 1460;
constexpr uint32_t kStyleTopmost = 0x00000008; // WS_EX_TOPMOST
constexpr uint32_t kStyleVisible = 0x10000000; // WS_VISIBLE
constexpr uint64_t kHwndTop = 0;
constexpr uint64_t kHwndBottom = 1;
constexpr uint64_t kHwndTopmost = UINT64_MAX;       // (HWND)-1
constexpr uint64_t kHwndNoTopmost = UINT64_MAX - 1; // (HWND)-2
} // namespace winmsg

struct WindowEntry {
    uint64_t hwnd = 0;
    uint64_t parent = 0; // 0 for a top-level window
    uint64_t owner = 0;
    uint32_t process = 0;
    uint32_t thread = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    std::string className;
    std::string caption;
    // The window's rectangle: on the screen for a top-level window, in its parent's client area
    // for a child; and a child's control id.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint64_t id = 0;
    // The connection that registered the window (kept by the service, never sent).
    uint64_t session = 0;

    bool visible() const { return (style & winmsg::kStyleVisible) != 0; }
    bool topmost() const { return (exStyle & winmsg::kStyleTopmost) != 0; }
    void write(proto::Writer& w) const;
    // Throws proto::ProtocolError on a truncated entry.
    static WindowEntry read(proto::Reader& r);
};

} // namespace qmsim
