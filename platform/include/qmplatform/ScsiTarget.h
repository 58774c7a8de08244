// The platform layer's view of one unit of a plugged drive: the object behind a device handle
// that the SCSI transports (pass-through, the Windows 98 driver request, ASPI) send requests
// to. The drive bus makes these; tests may make their own over a firmware core.
// Not part of win32.h.
#pragma once

#include "sim/drive/ScsiTypes.h"
#include "win32/types.h"

#include <memory>

namespace qmplat {

class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;

    // Runs one exchange with the unit. Must not block beyond the drive's own work: an answer
    // the drive holds back is reported in delayMs, and the transport waits for it on the
    // machine clock against its own time-out. Thread-safe.
    virtual qmsim::ScsiResult executeScsi(const qmsim::ScsiRequest& request) = 0;

    // The same exchange on a target that can vanish: answers a Win32 error instead of a result
    // when the request reached no drive (ERROR_DEV_NOT_EXIST once the unit left), else
    // ERROR_SUCCESS with *result filled.
    virtual DWORD tryExecuteScsi(const qmsim::ScsiRequest& request, qmsim::ScsiResult* result) {
        *result = executeScsi(request);
        return 0; // ERROR_SUCCESS
    }

    // False once the unit has left the machine: a transport holding a request whose answer
    // the drive holds back ends it with an error then. Must not send anything to the drive.
    virtual bool present() { return true; }

    // Which control requests a handle on this target takes: the NT pass-through on a unit's
    // device path, the Windows 98 driver request on the driver's symbolic name.
    virtual bool takesPassThrough() const { return true; }
    virtual bool takesWin98Request() const { return false; }
};

// Puts a target into the process's handle table as a device handle (CloseHandle releases it).
HANDLE openScsiTargetHandle(std::shared_ptr<ScsiTarget> target);

// The host adapters ASPI shows (wnaspi32.dll on Windows Me): adapter numbers 0 to
// adapterCount() - 1; target(ha, id) is null where no unit answers.
class AspiBus {
public:
    virtual ~AspiBus() = default;
    virtual int adapterCount() = 0;
    virtual std::shared_ptr<ScsiTarget> target(int hostAdapter, int targetId) = 0;
};

// The bus ASPI reaches: the machine's drive bus unless a test sets another. Thread-safe.
void setAspiBus(std::shared_ptr<AspiBus> bus);
std::shared_ptr<AspiBus> aspiBus();

} // namespace qmplat
