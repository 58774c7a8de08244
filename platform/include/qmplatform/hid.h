// HID interfaces presented to this process (not part of win32.h): the drive bus attaches the
// HID interface of a plugged drive that has one, and tests attach drives directly. A program
// then opens the interface by its path with CreateFileA.
#pragma once

#include "sim/drive/HidEndpoint.h"

#include <memory>
#include <string>
#include <vector>

namespace qmplat {

// Presents the drive's HID interface at qmsim::hidInterfacePath(profile) and answers that
// path; the same drive attached twice keeps its first endpoint. Null firmware: empty text.
std::string attachHidInterface(std::shared_ptr<qmsim::DriveFirmware> firmware);
// The interface leaves: open handles answer ERROR_DEVICE_NOT_CONNECTED from then on, and
// outstanding reads complete with that error.
void detachHidInterface(const std::string& path);
// The endpoint behind a path (case-insensitive), for fault injection; null when none.
std::shared_ptr<qmsim::HidEndpoint> hidEndpointAt(const std::string& path);
// Paths of the attached interfaces, in the order they were attached.
std::vector<std::string> hidInterfacePaths();
// Paths of the HID interfaces of the drives plugged on the machine's bus now, by drive name.
std::vector<std::string> busHidInterfacePaths();

} // namespace qmplat
