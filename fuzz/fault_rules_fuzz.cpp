// Fault rules as `qmsim drive fault` and test scripts give them, for the drive's command core
// and for its HID transport.
#include "sim/drive/FaultInjector.h"
#include "sim/drive/HidEndpoint.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    std::string error;
    qmsim::FaultInjector faults;
    faults.apply(line, error);
    qmsim::HidFaults hid;
    hid.apply(line, error);
    return 0;
}
