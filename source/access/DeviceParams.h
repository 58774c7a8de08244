// The toolkit's description of one drive of the family: identity, type, state, drive letters
// and one cached device path per open mode. A plain value: owns no system resource.
#pragma once

#include "Version.h"
#include "ZYKStatus.h"

#include <cstddef>

namespace zyk {

// Device types, also the open modes of a device handle.
enum : int { DEVICE_TYPE_ANY = 0, DEVICE_TYPE_CDROM = 2, DEVICE_TYPE_HID = 4, DEVICE_TYPE_REMOVABLE = 6 };

class CDevicePaths {
public:
    enum { PATH_LEN = 256 };

    CDevicePaths();

    // The slot of an open mode: 0 for modes 0 and 4, 1 for mode 6, 2 for mode 2; -1 otherwise.
    static int slotOf(int mode);

    int m_nCachedIndex;
    int m_nLastMode;
    char m_szPath[3][PATH_LEN];
};

class CDeviceParams {
public:
    enum { SERIAL_LEN = 16, VENDOR_LEN = 8, PRODUCT_LEN = 16 };

    CDeviceParams();
    CDeviceParams(const CDeviceParams& other);
    CDeviceParams& operator=(const CDeviceParams& other);

    // Defaults of every field but the firmware version; paths cleared, zone values 0.
    void reset();

    // A null text changes nothing. At most the field's width is kept; trailing blanks are
    // then removed from the field's last position backwards (so only a text that fills the
    // width loses them).
    void setSerialNumber(const char* text);
    void setVendorString(const char* text);
    void setProductString(const char* text);
    const char* serialNumber() const { return m_szSerialNumber; }
    const char* vendorString() const { return m_szVendorString; }
    const char* productString() const { return m_szProductString; }

    // 16 characters, or (for the special device kinds 1 and 2) any non-empty text.
    static bool IsValidSerialNumber(const char* text, const CDeviceParams& params);

    // The cached path of the mode's slot, filled by the platform's path provider when empty
    // (or when `index` is not -1 and differs from the cached index). Empty text when none
    // was found; null for a mode without a slot.
    const char* path(int mode, int index);
    // Stores a path for the mode (cut to 255 characters, with an assertion line).
    void setPath(const char* text, int mode, int index);
    void clearPaths();

    void zoneGeometry(unsigned int& total, unsigned int& unit) const {
        total = m_nTotalSectors;
        unit = m_nZoneUnit;
    }
    void setZoneGeometry(unsigned int total, unsigned int unit) {
        m_nTotalSectors = total;
        m_nZoneUnit = unit;
    }

    int m_nDeviceNumber;
    CVersion m_firmwareVersion;
    int m_nUsbVendorId;
    int m_nUsbProductId;
    unsigned int m_nDriveMask;
    int m_nState;
    int m_nKind;
    int m_nDeviceType;
    CDevicePaths m_paths;

private:
    static void setText(char* field, size_t width, const char* text);

    char m_szSerialNumber[SERIAL_LEN + 1];
    char m_szVendorString[VENDOR_LEN + 1];
    char m_szProductString[PRODUCT_LEN + 1];
    unsigned int m_nTotalSectors;
    unsigned int m_nZoneUnit;
};

} // namespace zyk
