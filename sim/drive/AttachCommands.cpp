// Commands that make the drive leave the bus and come back: 0x0048 detach and re-attach, 0x0306
// swap to the removable disk. Both are answered at once; the drive bus carries out the detach
// later, on its own timer, so the host sees the answer before the drive goes.
#include "sim/drive/FirmwareCore.h"

namespace qmsim {

namespace {

// The only parameter values the firmware accepts: milliseconds before leaving, and the time the
// host may wait for the return.
constexpr uint32_t LEAVE_AFTER_MS = 40;
constexpr uint32_t DETACH_RETURN_MS = 40000;
constexpr uint32_t SWAP_RETURN_MS = 4000;

CommandOutcome detached(uint32_t leaveAfterMs, bool apply) {
    CommandOutcome out = CommandOutcome::good();
    out.busEvent = BusEvent::Detach;
    out.leaveAfterMs = leaveAfterMs;
    out.applyOnAttach = apply;
    return out;
}

// 0x0048 {40, 40000, flag}: flag 1 makes the return apply what waits for an attach.
CommandOutcome detachAttach(FirmwareContext&, const PrivateCall& c) {
    uint32_t leave = getLE32(c.data);
    uint32_t back = getLE32(c.data + 4);
    uint32_t flag = getLE32(c.data + 8);
    if (leave != LEAVE_AFTER_MS || back != DETACH_RETURN_MS || flag > 1) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    return detached(leave, flag == 1);
}

// 0x0306 {40, 4000}.
CommandOutcome swapToDisk(FirmwareContext&, const PrivateCall& c) {
    uint32_t leave = getLE32(c.data);
    uint32_t back = getLE32(c.data + 4);
    if (leave != LEAVE_AFTER_MS || back != SWAP_RETURN_MS) {
        return CommandOutcome::check(sense::InvalidFieldInParameterList);
    }
    return detached(leave, false);
}

constexpr PrivateHandlerEntry HANDLERS[] = {
    {0x0048, nullptr, nullptr, detachAttach},
    {0x0306, nullptr, nullptr, swapToDisk},
};

} // namespace

std::span<const PrivateHandlerEntry> attachCommandHandlers() {
    return HANDLERS;
}

} // namespace qmsim
