// What several qmsim commands share: the machine, the bus as the service shows it, drive names.
#pragma once

#include "sim/machine/DriveBus.h"
#include "sim/machine/MachineFolder.h"
#include "sim/machine/Protocol.h"
#include "sim/protocol/WindowEntry.h"
#include "sim/tools/Command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmsim {

// The machine named by the environment; prints why and answers false when there is none.
bool machineOrFail(MachineFolder* machine);

// A drive of the machine as the service's bus shows it.
struct BusEntry {
    std::string name;
    bool plugged = false;
    std::vector<BusUnit> units;
    uint8_t away = 0; // 1 detached and coming back, 2 ejected (until plugged)
};
// Asks the service (starting it when needed); false with `message` set when that fails.
bool readBus(std::vector<BusEntry>* drives, std::string* message);
std::vector<BusUnit> readUnits(proto::Reader& r);
// "E: (removable) F: (cdrom)".
std::string unitsText(const std::vector<BusUnit>& units);

// Answers the service's status for a request of `family`; on failure `message` holds its
// explanation, or the system's text for the status when it sent none.
uint32_t serviceCall(proto::Family family, uint16_t op, const proto::Writer& body, std::string* response,
                     std::string* message);

// Empty when `name` can name a drive, else why not (for "VERB: ..." messages).
std::string driveNameProblem(const std::string& name);
// Whether the machine has a drive of that name (its folder holds a profile).
bool driveExists(const MachineFolder& machine, const std::string& name);

// Asks the machine's running service to end and waits until it did; `others` is the number of
// other processes it had. False with `message` set when that fails.
bool stopService(const MachineFolder& machine, uint32_t* others, std::string* message);

// The system's message text for a Win32 error code, without the line end; "error N" when the
// system has none.
std::string systemMessage(uint32_t code);

// The windows of the service's window-list answer, in its order; nullopt when the answer cannot
// be read.
std::optional<std::vector<WindowEntry>> readWindowList(const std::string& response);
// The window of that handle in the list; null when there is none.
const WindowEntry* windowByHandle(const std::vector<WindowEntry>& all, uint64_t hwnd);
// A top-level window named by caption or by handle ("0x..." or decimal); null when none is.
const WindowEntry* findTopWindow(const std::vector<WindowEntry>& all, const std::string& name);

} // namespace qmsim
