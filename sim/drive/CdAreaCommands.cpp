// Commands of the CD area: 0x0350 takes a block of CD area data in modes 1 and 2 of an open
// CD area (0x0360 word 4 non-zero); 0x0351 is accepted only in a session started with 0x0BB8;
// 0x0361 sets the configuration (mode and CD area size); 0x0415 rounds a CD area size
// (firmware generation 5).
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qmsim {

namespace proto = zyk::protocol;

uint32_t largestCdSectors(const FirmwareContext& ctx) {
    return uint32_t(std::min<uint64_t>(ctx.profile.cdAreaBytes / proto::SECTOR_SIZE, UINT32_MAX));
}

uint32_t smallestCdSectors(const FirmwareContext& ctx) {
    // One rounding step, when the area holds one.
    constexpr uint32_t step = 1u << CD_ROUNDING_SHIFT;
    return largestCdSectors(ctx) >= step ? step : 0;
}

namespace {

constexpr uint32_t CD_STEP_SECTORS = 1u << CD_ROUNDING_SHIFT;

CommandOutcome cdBlock(FirmwareContext& ctx, const PrivateCall&) {
    if (!modeHasCdUnit(ctx.effectiveConfigMode()) || ctx.state.cdOpen == 0) {
        return CommandOutcome::check(CommandSequenceError);
    }
    return CommandOutcome::good();
}

bool inCdSession(const FirmwareContext& ctx) {
    return ctx.session.started() && ctx.session.startCommand == 0x0BB8;
}

CommandOutcome secureCdCommand(FirmwareContext& ctx, const PrivateCall&) {
    if (!inCdSession(ctx)) {
        return CommandOutcome::check(CommandSequenceError);
    }
    return CommandOutcome::good();
}

// Makes the CD area's flash read as zeros: a hole in the sparse image, else zeros written.
bool blankCdArea(FirmwareContext& ctx) {
    const uint64_t offset = ctx.layout.cdOffset;
    const uint64_t length = ctx.layout.cdBytes;
    if (length == 0) {
        return true;
    }
    if (::fallocate(ctx.image.fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset),
                    off_t(length)) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return false;
    }
    std::vector<uint8_t> zeros(1u << 20, 0);
    for (uint64_t done = 0; done < length;) {
        size_t n = size_t(std::min<uint64_t>(zeros.size(), length - done));
        if (!ctx.image.write(offset + done, zeros.data(), n)) {
            return false;
        }
        done += n;
    }
    return true;
}

// 0x0361: u32 mode, u32 CD area sectors. Modes 1 and 2 take a CD area of 0 < sectors <=
// the profile's maximum in whole rounding steps; mode 3 takes 0. The configuration is in
// force (0x0360 reports it) once the command succeeds; the units follow at the next attach.
CommandOutcome setConfiguration(FirmwareContext& ctx, const PrivateCall& c) {
    const uint32_t mode = getLE32(c.data);
    const uint32_t sectors = getLE32(c.data + 4);
    if (ctx.unitWriteProtected()) {
        return CommandOutcome::check(sense::WriteProtected);
    }
    // A secure CD area changes only inside a session started for the CD area.
    if (ctx.profile.cdAreaBytes > 0 && ctx.state.cdOpen == 0 && !inCdSession(ctx)) {
        return CommandOutcome::check(CommandSequenceError);
    }
    bool valid = false;
    if (modeHasCdUnit(mode)) {
        valid = sectors > 0 && sectors <= largestCdSectors(ctx) && sectors % CD_STEP_SECTORS == 0;
    } else if (mode == proto::CONFIG_REMOVABLE_ONLY) {
        valid = sectors == 0;
    }
    if (!valid) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    const DriveState before = ctx.state;
    const uint32_t oldSectors = ctx.profile.cdAreaBytes > 0 ? ctx.state.cdSectors : 0;
    ctx.state.configMode = mode;
    ctx.state.cdSectors = sectors;
    if (!ctx.saveState()) {
        ctx.state = before;
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    // A resized area is a blank medium; if it cannot be blanked the old configuration stays.
    if (sectors != oldSectors && !blankCdArea(ctx)) {
        ctx.state = before;
        (void)ctx.saveState(); // the refusal stands whether or not the old state is back on disk
        return CommandOutcome::check(sense::InternalTargetFailure);
    }
    return CommandOutcome::good();
}

// 0x0415 (sectors, flag 1): word 0 the request rounded up to whole steps; word 1 the request
// when it and its rounding lie within the limits of 0x0413, else 0.
CommandOutcome roundCdSize(FirmwareContext& ctx, const PrivateCall& c) {
    if (c.params[4] != 1) {
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    }
    const uint64_t sectors = getLE32(c.params);
    const uint64_t rounded = (sectors + CD_STEP_SECTORS - 1) / CD_STEP_SECTORS * CD_STEP_SECTORS;
    const bool fits = sectors >= smallestCdSectors(ctx) && rounded <= largestCdSectors(ctx);
    std::memset(c.data, 0, c.length);
    putLE32(c.data, uint32_t(std::min<uint64_t>(rounded, UINT32_MAX)));
    putLE32(c.data + 4, fits ? uint32_t(sectors) : 0);
    return CommandOutcome::good(c.length);
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0350, "4.3", nullptr, cdBlock},
    {0x0351, "4.3", nullptr, secureCdCommand},
    {0x0361, "4.3", nullptr, setConfiguration},
    {0x0415, "5.0", "6.0", roundCdSize},
};

} // namespace

std::span<const PrivateHandlerEntry> cdAreaCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
