// A drive's firmware of this process presented as a HID interface, for tests that run the
// firmware in process (they link qm_sim; programs of the machine use hidport.h only).
#pragma once

#include "qmplatform/hidport.h"
#include "sim/drive/HidEndpoint.h"

#include <memory>
#include <string>

namespace qmplat {

// Presents the drive's HID interface at qmsim::hidInterfacePath(profile) and answers that
// path; the same drive attached twice keeps its first endpoint. Null firmware: empty text.
inline std::string attachHidInterface(std::shared_ptr<qmsim::DriveFirmware> firmware) {
    if (!firmware)
        return std::string();
    std::string path = qmsim::hidInterfacePath(firmware->profile());
    return attachHidPort(path, std::make_shared<qmsim::HidEndpoint>(std::move(firmware)));
}

// The endpoint behind a path (case-insensitive), for fault injection; null when none or when
// the port there is not a firmware's endpoint.
inline std::shared_ptr<qmsim::HidEndpoint> hidEndpointAt(const std::string& path) {
    return std::dynamic_pointer_cast<qmsim::HidEndpoint>(hidPortAt(path));
}

} // namespace qmplat
