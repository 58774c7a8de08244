// Finds the drive maker's Windows 98 storage driver among the USB class-driver entries of the
// registry and reads its version.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

namespace zyk {

struct CUSBDriverInfo {
    enum { TEXT_SIZE = 256 }; // 255 characters and the terminator
    char matchingDeviceId[TEXT_SIZE];
    char infSection[TEXT_SIZE];
    char infPath[TEXT_SIZE];
    char enumName[TEXT_SIZE];
    char driverDesc[TEXT_SIZE];
    char driverDate[TEXT_SIZE];
    char devLoader[TEXT_SIZE];
    char driverFile[TEXT_SIZE];
    char providerName[TEXT_SIZE];
};

class CDriverWin98 {
public:
    // Scans the entries for the best one of the USB vendor id: the highest product id, later
    // entries winning ties.
    explicit CDriverWin98(int vendorId, std::vector<int> productIds = {});

    // The product version of the driver file in the system folder, empty when unknown.
    std::string driverVersion() const;
    const char* driverDescription() const { return m_best.driverDesc; }
    const char* providerName() const { return m_best.providerName; }
    const CUSBDriverInfo& best() const { return m_best; }

private:
    void scan();
    // Replaces the best entry when the candidate's product id is at least as high.
    void consider(const CUSBDriverInfo& candidate);

    int m_vendorId;
    std::vector<int> m_productIds; // kept, not consulted
    CUSBDriverInfo m_best;
};

} // namespace zyk
