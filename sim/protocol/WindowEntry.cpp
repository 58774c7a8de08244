#include "sim/protocol/WindowEntry.h"

namespace qmsim {

void WindowEntry::write(proto::Writer& w) const {
    w.u64(hwnd).u64(parent).u64(owner).u32(process).u32(thread).u32(style).u32(exStyle).str(className).str(
        caption);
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
    return e;
}

} // namespace qmsim
