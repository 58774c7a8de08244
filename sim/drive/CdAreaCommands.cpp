// Commands of the CD area: 0x0350 takes a block of CD area data in modes 1 and 2 of an open
// CD area (0x0360 word 4 non-zero); 0x0351 is accepted only in a session started with 0x0BB8.
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

namespace qmsim {

namespace {

CommandOutcome cdBlock(FirmwareContext& ctx, const PrivateCall&) {
    if (!modeHasCdUnit(ctx.effectiveConfigMode()) || ctx.state.cdOpen == 0) {
        return CommandOutcome::check(CommandSequenceError);
    }
    return CommandOutcome::good();
}

CommandOutcome secureCdCommand(FirmwareContext& ctx, const PrivateCall&) {
    if (!ctx.session.started() || ctx.session.startCommand != 0x0BB8) {
        return CommandOutcome::check(CommandSequenceError);
    }
    return CommandOutcome::good();
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0350, "4.3", nullptr, cdBlock},
    {0x0351, "4.3", nullptr, secureCdCommand},
};

} // namespace

std::span<const PrivateHandlerEntry> cdAreaCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
