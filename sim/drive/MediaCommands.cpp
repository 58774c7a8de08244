// Private commands on the medium: 0x0043 pulse, 0x0305 sector read.
#include "sim/drive/FirmwareCore.h"
#include "source/access/ZYKProtocol.h"

namespace qmsim {

namespace proto = zyk::protocol;

namespace {

// The drive re-reads its medium; the host learns of it through a unit attention.
CommandOutcome pulse(FirmwareContext& ctx, const PrivateCall&) {
    ctx.unitAttention = sense::MediumMayHaveChanged;
    return CommandOutcome::good();
}

CommandOutcome sectorRead(FirmwareContext& ctx, const PrivateCall& c) {
    if (ctx.notReady || ctx.visibleSectors() == 0) {
        return CommandOutcome::check(sense::NotReadyBecomingReady);
    }
    uint32_t lba = getLE32(c.params);
    if (lba >= ctx.visibleSectors()) {
        return CommandOutcome::check(sense::LbaOutOfRange);
    }
    uint64_t offset = ctx.layout.unitsOffset + (ctx.visibleFirstSector() + lba) * proto::SECTOR_SIZE;
    if (!ctx.image.read(offset, c.data, proto::SECTOR_SIZE)) {
        return CommandOutcome::check(sense::MediumReadError);
    }
    return CommandOutcome::good(proto::SECTOR_SIZE);
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0043, nullptr, nullptr, pulse},
    {0x0305, nullptr, nullptr, sectorRead},
};

} // namespace

std::span<const PrivateHandlerEntry> mediaCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
