/*
 * Splits a drive's image into a Public Zone from sector 0 and an optional Privacy Zone behind it,
 * then formats both; the split comes first because it yields the `first` and `sectors` that the
 * formatting uses.
 */
#include "sim/machine/ZoneSetup.h"

#include "sim/drive/DriveFirmware.h"
#include "sim/machine/FatVolume.h"

namespace qmsim {

bool makeDriveZone(DriveFirmware& firmware, uint64_t bytes, const uint8_t* block16, std::string& error) {
    uint64_t first = 0;
    uint32_t sectors = 0;
    if (!firmware.configureZone(bytes, block16, first, sectors, error))
        return false;
    const std::string image = firmware.imagePath();
    if (!formatZone(image, 0, static_cast<uint32_t>(first), error)) {
        error = "Public Zone: " + error;
        return false;
    }
    if (sectors > 0 && !formatZone(image, first, sectors, error)) {
        error = "Privacy Zone: " + error;
        return false;
    }
    // The comma expression stores the reason and still yields false.
    return firmware.flush() || (error = "the image cannot be flushed", false);
}

} // namespace qmsim
