// Write protection of the units: 0x004A reads the state, 0x0049 sets it.
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

#include <cstring>

namespace qmsim {

namespace proto = zyk::protocol;

namespace {

CommandOutcome protectionState(FirmwareContext& ctx, const PrivateCall& c) {
    std::memset(c.data, 0, c.length);
    putLE32(c.data, proto::WRITE_PROTECT_UNITS);
    for (size_t unit = 0; unit < proto::WRITE_PROTECT_UNITS; ++unit) {
        putLE32(c.data + 4 * (proto::WRITE_PROTECT_FIRST_UNIT_WORD + unit), ctx.state.protectWords[unit]);
    }
    return CommandOutcome::good(c.length);
}

CommandOutcome setProtection(FirmwareContext& ctx, const PrivateCall& c) {
    DriveState before = ctx.state;
    for (size_t unit = 0; unit < proto::WRITE_PROTECT_UNITS; ++unit) {
        uint32_t word = getLE32(c.data + 4 * (proto::WRITE_PROTECT_FIRST_UNIT_WORD + unit));
        ctx.state.protectWords[unit] = word & proto::WRITE_PROTECT_BIT;
    }
    // Acknowledged only once the setting is on disk.
    if (!ctx.saveState()) {
        ctx.state = before;
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    CommandOutcome out = CommandOutcome::good();
    // Older firmware applies the setting by leaving the bus and coming back.
    if (ctx.below43()) {
        out.busEvent = BusEvent::Reenumerate;
    }
    return out;
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x004A, "3.0", nullptr, protectionState},
    {0x0049, "3.0", nullptr, setProtection},
};

} // namespace

std::span<const PrivateHandlerEntry> protectionCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
