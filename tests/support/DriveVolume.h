// A drive of a temporary machine as it leaves the factory (made and plugged with qmsim), and
// host-side views of its Public Zone for oracles: the partition, fsck.fat and the mtools.
#pragma once

#include "sim/drive/DriveFirmware.h"
#include "sim/machine/MachineFolder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qmtest {

class TempMachine;

struct DriveVolume {
    std::string name;
    char letter = 0;
    std::string image;           // the drive's flash image
    uint64_t partitionStart = 0; // first sector of the file system
    uint64_t partitionSectors = 0;

    // Makes the drive with "qmsim drive create NAME ARGS" and plugs it with its removable unit
    // on `letter`; false (and a message) when either fails.
    static bool make(TempMachine& machine, const std::string& name, char letter, const std::string& capacity,
                     DriveVolume* out, std::string* message);

    // The plugged drive's firmware in the machine's service.
    std::shared_ptr<qmsim::DriveFirmware> firmware(TempMachine& machine) const;
    // fsck.fat -n over a copy of the file system: its exit code and output.
    int fsck(std::string* output) const;
    // mtools' "-i" argument for the file system.
    std::string mtoolsImage() const;
};

} // namespace qmtest
