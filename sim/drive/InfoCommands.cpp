// Private commands that describe the drive: 0x0007 version, 0x0040 sizes and login state,
// 0x0100 device information of older firmware, 0x0360 device configuration.
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

#include <cstring>

namespace qmsim {

namespace {

CommandOutcome version(FirmwareContext& ctx, const PrivateCall& c) {
    putText(c.data, 4, ctx.profile.firmware, '\0');
    return CommandOutcome::good(c.length);
}

CommandOutcome sizes(FirmwareContext& ctx, const PrivateCall& c) {
    std::memset(c.data, 0, c.length);
    putLE32(c.data + 4, ctx.profile.totalSectors());
    putLE32(c.data + 8, ctx.state.secureSectors);
    putLE32(c.data + 12, ctx.state.loggedIn);
    putLE32(c.data + 16, ctx.profile.allocationUnit);
    return CommandOutcome::good(c.length);
}

CommandOutcome deviceInformation(FirmwareContext& ctx, const PrivateCall& c) {
    std::memset(c.data, 0, c.length);
    putLE32(c.data, ctx.profile.totalSectors());
    putLE32(c.data + 4, ctx.profile.allocationUnit);
    putText(c.data + 24, 16, ctx.profile.serial, '\0');
    return CommandOutcome::good(c.length);
}

CommandOutcome configuration(FirmwareContext& ctx, const PrivateCall& c) {
    std::memset(c.data, 0, c.length);
    // The configuration as set, at once; the units it implies follow at the next attach.
    bool hasCd = ctx.profile.cdAreaBytes > 0;
    putLE32(c.data + 0, hasCd ? ctx.state.configMode : zyk::protocol::CONFIG_REMOVABLE_ONLY);
    putLE32(c.data + 4, ctx.state.configFlags);
    putLE32(c.data + 8, ctx.profile.cryptoType);
    putLE32(c.data + 12, hasCd ? ctx.state.cdSectors : 0);
    putLE32(c.data + 16, ctx.state.cdOpen);
    putLE32(c.data + 20, ctx.profile.passwordAttempts);
    putLE32(c.data + 24, ctx.state.failedAttempts);
    putLE32(c.data + 28, CD_ROUNDING_SHIFT);
    return CommandOutcome::good(c.length);
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0007, nullptr, nullptr, version},
    {0x0040, "2.5", nullptr, sizes},
    {0x0100, nullptr, "2.7", deviceInformation},
    {0x0360, "4.3", nullptr, configuration},
};

} // namespace

std::span<const PrivateHandlerEntry> infoCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
