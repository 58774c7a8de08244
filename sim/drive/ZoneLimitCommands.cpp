// Privacy Zone limits and the password change: 0x0413 size limits and 0x0414 size rounding
// (firmware generation 5), 0x004B change password (from "3.0").
#include "sim/drive/FirmwareCore.h"

#include <openssl/crypto.h>

#include <cstring>

namespace qmsim {

// Half-open range: 5.0 itself counts and 6.0 does not, the same bounds as the 0x0413 and 0x0414
// rows of the table below.
bool generation5(const FirmwareContext& ctx) {
    return ctx.version.atLeast("5.0") && ctx.version.below("6.0");
}

uint32_t smallestZoneSectors(const FirmwareContext& ctx) {
    return uint32_t(std::min<uint64_t>(uint64_t(ctx.profile.allocationUnit) * 4, UINT32_MAX));
}

// One whole allocation unit always stays outside the zone, which is also what
// applyZoneConfiguration demands. With 1000 sectors and a unit of 64, 15 units fit and the limit
// is 14 * 64 = 896. A drive of fewer than two units gives 0.
uint32_t largestZoneSectors(const FirmwareContext& ctx) {
    const uint64_t unit = ctx.profile.allocationUnit;
    if (unit == 0) {
        return 0;
    }
    const uint64_t units = ctx.profile.totalSectors() / unit;
    return units == 0 ? 0 : uint32_t((units - 1) * unit);
}

namespace {

CommandOutcome sizeLimits(FirmwareContext& ctx, const PrivateCall& c) {
    std::memset(c.data, 0, c.length);
    putLE32(c.data + 12, smallestCdSectors(ctx));
    putLE32(c.data + 16, largestCdSectors(ctx));
    putLE32(c.data + 20, smallestZoneSectors(ctx));
    putLE32(c.data + 24, largestZoneSectors(ctx));
    return CommandOutcome::good(c.length);
}

CommandOutcome roundZoneSize(FirmwareContext& ctx, const PrivateCall& c) {
    const uint64_t unit = ctx.profile.allocationUnit;
    const uint64_t sectors = getLE32(c.params);
    if (unit == 0 || c.params[4] != 1) {
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    }
    // Rounds up to a whole unit, then lifts to the minimum: with a unit of 64, 300 sectors become
    // 320, while 100 become 128 and then 256.
    uint64_t rounded = (sectors + unit - 1) / unit * unit;
    rounded = std::max<uint64_t>(rounded, smallestZoneSectors(ctx));
    if (rounded > largestZoneSectors(ctx)) {
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    }
    std::memset(c.data, 0, c.length);
    putLE32(c.data, uint32_t(rounded));
    return CommandOutcome::good(c.length);
}

constexpr size_t BLOCK = 16;
constexpr size_t OLD_BLOCK = 4;
constexpr size_t NEW_BLOCK = 24;

CommandOutcome changePassword(FirmwareContext& ctx, const PrivateCall& c) {
    if (ctx.zoneCommandsNeedSession() && !decipherInSession(ctx, c.data, c.length)) {
        return CommandOutcome::check(CommandSequenceError);
    }
    const uint8_t* oldBlock = c.data + OLD_BLOCK;
    const uint8_t* newBlock = c.data + NEW_BLOCK;
    const bool counts = !ctx.below43();
    // These refusals come before the old password is compared, so they cost no attempt and a
    // locked drive does not reveal whether the old block was right. A zero new block is refused
    // because 0x0042 takes zeros as a logout, so it could never log in.
    if (ctx.state.secureSectors == 0 || (counts && ctx.state.locked) || zeroBlock(newBlock, BLOCK)) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    DriveState before = ctx.state;
    if (!zonePasswordMatches(ctx.state, oldBlock)) {
        // The failure is on disk before it is answered, as for a wrong login.
        if (ctx.state.failedAttempts < UINT32_MAX) {
            ++ctx.state.failedAttempts;
        }
        // Wrong tries are counted on every firmware, but only from 4.3 do they lock. With a limit
        // of 3, the third failure in a row sets the lock.
        if (counts && ctx.state.failedAttempts >= ctx.profile.passwordAttempts) {
            ctx.state.locked = 1;
        }
        if (!ctx.saveState()) {
            ctx.state = before;
            return CommandOutcome::check(sense::InternalTargetFailure);
        }
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    // A failure may leave salt and hash half changed, so the whole earlier state is put back.
    if (!setZonePassword(ctx.state, newBlock)) {
        ctx.state = before;
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    ctx.state.failedAttempts = 0;
    // The state file is replaced as a whole: the old hash or the new one, never half.
    if (!ctx.saveState()) {
        ctx.state = before;
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    return CommandOutcome::good();
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x004B, "3.0", nullptr, changePassword},
    {0x0413, "5.0", "6.0", sizeLimits},
    {0x0414, "5.0", "6.0", roundZoneSize},
};

} // namespace

std::span<const PrivateHandlerEntry> zoneLimitCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
