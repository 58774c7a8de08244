// HID interfaces presented to this process (not part of win32.h): the drive bus shows the HID
// interface of a plugged drive that has one, and tests attach ports of their own. A program
// then opens the interface by its path with CreateFileA.
#pragma once

#include "sim/protocol/HidTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace qmplat {

// Presents `port` at `path` and answers the path; a path attached twice keeps its first port.
// A null port or an empty path: empty text.
std::string attachHidPort(const std::string& path, std::shared_ptr<qmsim::HidPort> port);
// The interface leaves: open handles answer ERROR_DEVICE_NOT_CONNECTED from then on, and
// outstanding reads complete with that error.
void detachHidInterface(const std::string& path);
// The port behind a path (case-insensitive); null when none.
std::shared_ptr<qmsim::HidPort> hidPortAt(const std::string& path);
// Paths of the attached interfaces, in the order they were attached.
std::vector<std::string> hidInterfacePaths();
// Paths of the HID interfaces of the drives plugged on the machine's bus now, by drive name.
std::vector<std::string> busHidInterfacePaths();

} // namespace qmplat
