/*
 * Turns a window entry into its untagged wire form and back, so `write` and `read` must keep the
 * same fields, order and widths; `session` is not sent and is 0 after reading.
 */
#include "sim/protocol/WindowEntry.h"

namespace qmsim {

void WindowEntry::write(proto::Writer& w) const {
    w.u64(hwnd).u64(parent).u64(owner).u32(process).u32(thread).u32(style).u32(exStyle).str(className).str(
        caption);
    // Negative coordinates survive the trip: -8 goes out as 0xFFFFFFF8 and `read` casts it back.
    w.u32(static_cast<uint32_t>(left))
        .u32(static_cast<uint32_t>(top))
        .u32(static_cast<uint32_t>(right))
        .u32(static_cast<uint32_t>(bottom))
        .u64(id);
}

WindowEntry WindowEntry::read(proto::Reader& r) {
    WindowEntry e;
    e.hwnd = r.u64();
    e.parent = r.u64();
    e.owner = r.u64();
    e.process = r.u32();
    e.thread = r.u32();
    e.style = r.u32();
    e.exStyle = r.u32();
    e.className = r.str();
    e.caption = r.str();
    e.left = static_cast<int32_t>(r.u32());
    e.top = static_cast<int32_t>(r.u32());
    e.right = static_cast<int32_t>(r.u32());
    e.bottom = static_cast<int32_t>(r.u32());
    e.id = r.u64();
    return e;
}

} // namespace qmsim
