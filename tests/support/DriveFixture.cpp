/*
 * Builds small drive profiles, writes them as drive folders, and plugs or unplugs them by messages
 * to the machine service. A drive must be made before it can be plugged.
 */
#include "DriveFixture.h"

#include "qmplatform/service.h"
#include "sim/drive/DriveStore.h"

namespace qmtest {

qmsim::DriveProfile testDriveProfile(const std::string& serial, uint64_t cdBytes) {
    qmsim::DriveProfile p = qmsim::defaultDriveProfile();
    p.serial = serial;
    p.capacityBytes = 16ull << 20;
    p.cdAreaBytes = cdBytes;
    return p;
}

void makeDrive(TempMachine& machine, const std::string& name, const qmsim::DriveProfile& profile) {
    std::string error;
    // ASSERT leaves just this function, so the calling test runs on after a failure.
    ASSERT_TRUE(qmsim::createDriveFolder((machine.folder().drivesDir() / name).string(), profile, error))
        << error;
}

std::vector<qmsim::BusUnit> plugDrive(const std::string& name, char letter) {
    qmsim::proto::Writer w;
    // The request is the name, then one byte for the letter.
    w.str(name).u8(static_cast<uint8_t>(letter));
    std::string response;
    uint32_t status =
        qmplat::callMachineService(qmsim::proto::Family::Bus, qmsim::proto::kBusPlug, w, &response);
    EXPECT_EQ(status, 0u) << "plug " << name;
    std::vector<qmsim::BusUnit> units;
    // The response is decoded on success alone.
    if (status != 0)
        return units;
    qmsim::proto::Reader r(response);
    // A 32-bit count comes first, then two bytes per unit, letter before kind, so the reads must
    // keep this order.
    units.resize(r.u32());
    for (auto& u : units) {
        u.letter = static_cast<char>(r.u8());
        u.kind = static_cast<qmsim::UnitKind>(r.u8());
    }
    return units;
}

uint32_t unplugDrive(const std::string& name) {
    qmsim::proto::Writer w;
    w.str(name);
    std::string response;
    return qmplat::callMachineService(qmsim::proto::Family::Bus, qmsim::proto::kBusUnplug, w, &response);
}

} // namespace qmtest
