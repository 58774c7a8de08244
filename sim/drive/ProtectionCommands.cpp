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
    // The setting as last set, also while it waits for an attach to take effect.
    const uint32_t* words = ctx.state.protectPending ? ctx.state.pendingProtectWords : ctx.state.protectWords;
    for (size_t unit = 0; unit < proto::WRITE_PROTECT_UNITS; ++unit) {
        putLE32(c.data + 4 * (proto::WRITE_PROTECT_FIRST_UNIT_WORD + unit), words[unit]);
    }
    return CommandOutcome::good(c.length);
}

CommandOutcome setProtection(FirmwareContext& ctx, const PrivateCall& c) {
    DriveState before = ctx.state;
    // Older firmware keeps the setting until the drive attaches again with settings applied
    // (a plug, or 0x0048 with flag 1); newer firmware applies it in place.
    uint32_t* words = ctx.below43() ? ctx.state.pendingProtectWords : ctx.state.protectWords;
    for (size_t unit = 0; unit < proto::WRITE_PROTECT_UNITS; ++unit) {
        uint32_t word = getLE32(c.data + 4 * (proto::WRITE_PROTECT_FIRST_UNIT_WORD + unit));
        words[unit] = word & proto::WRITE_PROTECT_BIT;
    }
    if (ctx.below43()) {
        ctx.state.protectPending = 1;
    }
    // Acknowledged only once the setting is on disk.
    if (!ctx.saveState()) {
        ctx.state = before;
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    return CommandOutcome::good();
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
