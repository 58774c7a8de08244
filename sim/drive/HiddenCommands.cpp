// Private commands of the hidden area: 0x0130 write a page, 0x0131 read a page of a kind,
// 0x0132 read a protected page (deciphered with the drive's private key).
#include "sim/drive/DriveKeys.h"
#include "sim/drive/FirmwareCore.h"
#include "sim/drive/HiddenArea.h"

#include <cstring>

namespace qmsim {

namespace {

uint16_t pageParam(const PrivateCall& c) {
    return uint16_t(c.params[0] | c.params[1] << 8);
}

// The stored page is answered only when its header word names the kind the host asks for.
CommandOutcome readPage(FirmwareContext& ctx, const PrivateCall& c) {
    unsigned page = pageParam(c);
    uint32_t mode = getLE32(c.params + 2);
    if (page >= hiddenPageCount(ctx.version))
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    if (ctx.faults && ctx.faults->pageFails(page, false))
        return CommandOutcome::check(sense::MediumReadError);
    HiddenPage stored;
    if (!readHiddenPage(ctx.image, ctx.layout, page, stored))
        return CommandOutcome::check(sense::MediumReadError);
    if (getLE32(stored.data()) != mode)
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    std::memcpy(c.data, stored.data(), HIDDEN_PAGE_SIZE);
    return CommandOutcome::good(HIDDEN_PAGE_SIZE);
}

// The page is acknowledged once it is in the image.
CommandOutcome writePage(FirmwareContext& ctx, const PrivateCall& c) {
    unsigned page = pageParam(c);
    if (page >= hiddenPageCount(ctx.version))
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    if (ctx.faults && ctx.faults->pageFails(page, true))
        return CommandOutcome::check(sense::MediumWriteError);
    HiddenPage data;
    std::memcpy(data.data(), c.data, HIDDEN_PAGE_SIZE);
    if (!writeHiddenPage(ctx.image, ctx.layout, page, data))
        return CommandOutcome::check(sense::MediumWriteError);
    return CommandOutcome::good(HIDDEN_PAGE_SIZE);
}

// The header word and data bytes 0-59 are one block under the drive's public key; a block
// whose top byte does not come out 0 is not a protected record.
CommandOutcome readProtectedPage(FirmwareContext& ctx, const PrivateCall& c) {
    unsigned page = pageParam(c);
    if (page >= hiddenPageCount(ctx.version))
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    if (ctx.faults && ctx.faults->pageFails(page, false))
        return CommandOutcome::check(sense::MediumReadError);
    HiddenPage stored;
    if (!readHiddenPage(ctx.image, ctx.layout, page, stored))
        return CommandOutcome::check(sense::MediumReadError);
    DriveKeyPair keys;
    std::string error;
    if (!driveKeyPair(ctx.folder, driveKeyExponent(ctx.profile.firmware), keys, error))
        return CommandOutcome::check(sense::InternalTargetFailure);
    RsaBlock plain{};
    if (!rsaPrivate(keys, stored.data(), plain.data()) || plain[63] != 0)
        return CommandOutcome::check(sense::InvalidFieldInCdb);
    std::memset(c.data, 0, HIDDEN_PAGE_SIZE);
    std::memcpy(c.data, plain.data(), 63);
    std::memset(plain.data(), 0, plain.size());
    return CommandOutcome::good(HIDDEN_PAGE_SIZE);
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0130, "2.01", nullptr, writePage},
    {0x0131, "2.01", nullptr, readPage},
    {0x0132, "3.0", nullptr, readProtectedPage},
};

} // namespace

std::span<const PrivateHandlerEntry> hiddenCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
