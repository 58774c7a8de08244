// The drive maker's Windows 98 storage driver as installed on a Windows 98 machine: its file
// in the system folder (carrying a version record) and its USB class-driver entry.
#pragma once

#include "sim/machine/MachineFolder.h"
#include "sim/machine/RegistryStore.h"

#include <string>

namespace qmsim {

constexpr const char* STORAGE_DRIVER_FILE = "QTSTOR98.SYS";
constexpr const char* STORAGE_DRIVER_VERSION = "6.1.2600.0";
// The class-driver entry's key under HKEY_LOCAL_MACHINE.
constexpr const char* STORAGE_DRIVER_CLASS_KEY = "System\\CurrentControlSet\\Services\\Class\\USB\\0001";

// True for the profiles that have the driver (Windows 98 and 98 SE).
bool hasStorageDriver(const Profile& profile);
// The driver file's host path in the machine folder.
std::filesystem::path storageDriverPath(const MachineFolder& machine);
// Writes the driver file with the given product and file version ("a.b.c.d").
bool writeStorageDriverFile(const MachineFolder& machine, const std::string& version, std::string* error);
// The class-driver entries: the root hub's and the maker's.
uint32_t seedStorageDriverEntries(RegistryStore& store);

} // namespace qmsim
