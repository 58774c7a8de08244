// Files of the machine folder the service loads at start: bus.txt (first byte even) and
// registry.dat (odd), written into a temporary machine and loaded there.
#include "FuzzSupport.h"

#include "sim/machine/DriveBus.h"
#include "sim/machine/Profile.h"
#include "sim/machine/RegistryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const qmsim::MachineFolder& m = qmfuzz::machine();
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string error;
    if (data[0] % 2 == 0) {
        qmfuzz::writeFile(m.root() / "bus.txt", text);
        qmsim::RegistryStore registry(qmfuzz::scratch() / "bus-registry.dat");
        registry.load(nullptr);
        qmsim::Profile profile = *qmsim::namedProfile("xp-sp2");
        qmsim::DriveBus bus(m, registry, [profile] { return profile; });
        bus.load(&error);
        bus.drives();
        bus.volumes();
    } else {
        auto file = qmfuzz::scratch() / "fuzz-registry.dat";
        qmfuzz::writeFile(file, text);
        qmsim::RegistryStore registry(file);
        registry.load(&error);
    }
    return 0;
}
