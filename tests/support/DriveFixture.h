// Simulated drives for tests on a TempMachine: made in the machine's drives/ folder and
// plugged through its service, as `qmsim drive create` and `qmsim plug` do.
#pragma once

#include "MachineFixture.h"
#include "sim/drive/DriveProfile.h"
#include "sim/machine/DriveBus.h"

#include <string>
#include <vector>

namespace qmtest {

// A small drive (16 MiB, 4 MiB CD area unless `cdBytes` says otherwise) with this serial.
qmsim::DriveProfile testDriveProfile(const std::string& serial, uint64_t cdBytes = 4ull << 20);
// Makes drives/NAME; fails the test on error.
void makeDrive(TempMachine& machine, const std::string& name, const qmsim::DriveProfile& profile);
// Plugs the drive (letter 0: the lowest free); answers its units, empty on failure.
std::vector<qmsim::BusUnit> plugDrive(const std::string& name, char letter = 0);
// The service's status.
uint32_t unplugDrive(const std::string& name);

} // namespace qmtest
