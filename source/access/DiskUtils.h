// Volume utilities: locking and dismounting every Windows volume of a drive around a zone
// switch, a reconfiguration or an eject (one opened volume handle per drive letter), the
// device-size functions, and the zone split that turns a requested zone size into whole
// allocation units whose sizes fit a disk geometry.
#pragma once

#include "Version.h"
#include "ZYKStatus.h"

#include <cstdint>

namespace zyk {

class CDeviceHandle;
class CDeviceParams;
class CDiskUtilsImpl;

class CDiskUtils {
public:
    // closeVolumes: the destructor closes and deletes the volume handles still open.
    explicit CDiskUtils(bool closeVolumes);
    ~CDiskUtils();
    CDiskUtils(const CDiskUtils&) = delete;
    CDiskUtils& operator=(const CDiskUtils&) = delete;

    // Opens, locks and dismounts every volume of the device in letter order; false at the
    // first that fails (those before stay locked). With closeAfter false the volumes stay
    // open and locked until unlockAll or the destructor.
    bool dismountAll(const CDeviceParams& params, bool closeAfter);
    // Opens (and on the NT family locks) every volume; 103 without a letter, else the status
    // of the last letter.
    ZYKStatus openAll(const CDeviceParams& params, int openMode);
    // Unlocks and closes every volume; false when any failed (all are attempted).
    bool unlockAll(const CDeviceParams& params);
    // The first open volume whose open mode is `kind` (0: any); null when none.
    CDeviceHandle* findOpenVolume(int kind);

    // Private command 0x0040: stores total sectors and allocation unit in the handle's
    // descriptor; 200 when the command fails.
    static ZYKStatus readDeviceSizes(const CDeviceHandle& handle);
    // 0x0040's allocation unit, then zoneSplit over the caller's total sectors.
    static ZYKStatus splitZones(const CDeviceHandle& handle, uint64_t sizeBytes, unsigned totalSectors,
                                unsigned& firstUnits, unsigned& secondUnits, unsigned& unit, int direction);
    // zoneSplit over the descriptor's sizes (read from the drive first when unknown).
    static ZYKStatus splitZonesForSize(const CDeviceHandle& handle, unsigned sizeBytes, unsigned& firstUnits,
                                       unsigned& unit, int direction);
    // The firmware-dependent split of `totalSectors` into a zone of about `sizeBytes` and the
    // rest, in allocation units of `unit` sectors. Direction 0 grows the first zone while
    // searching a geometry fit, 1 the second. 100 when the request is 0, does not leave room
    // for the second zone, or no candidate fits.
    static ZYKStatus zoneSplit(const CVersion& firmware, uint64_t sizeBytes, unsigned totalSectors,
                               unsigned unit, unsigned& firstUnits, unsigned& secondUnits, int direction);
    // Whether `count` allocation units of `unit` sectors have a head and cylinder count.
    static bool geometryFits(unsigned count, unsigned unit);

private:
    CDiskUtilsImpl* m_pImpl;
};

} // namespace zyk
