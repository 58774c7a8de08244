// The SCSI transports of the device layer: each checks its request form, runs the exchange on
// a ScsiTarget and waits for a held-back answer on the machine clock against its time-out.
#pragma once

#include "qmplatform/ScsiTarget.h"
#include "win32.h"

#include <memory>

namespace qmplat {

// The target behind a device handle, or null (the handle names something else or nothing).
std::shared_ptr<ScsiTarget> scsiTargetOf(HANDLE handle);

// The unit behind a handle the drive bus bound (null for other handles, or once the unit left).
std::shared_ptr<ScsiTarget> busScsiTargetOf(HANDLE handle);
// The machine's drives as ASPI host adapters.
std::shared_ptr<AspiBus> machineAspiBus();

// Waits for an answer held back delayMs against a time-out of timeoutMs (machine time). False
// when the time-out passes first (after waiting for it).
bool waitForAnswer(uint32_t delayMs, uint32_t timeoutMs);

// IOCTL_SCSI_PASS_THROUGH (direct = false) and IOCTL_SCSI_PASS_THROUGH_DIRECT.
BOOL scsiPassThrough(ScsiTarget& target, bool direct, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned);
// The Windows 98 storage driver's request.
BOOL win98DriverRequest(ScsiTarget& target, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                        LPDWORD returned);

// The Windows 98 driver's time-out for one command.
constexpr uint32_t WIN98_DRIVER_TIMEOUT_MS = 10000;

} // namespace qmplat
