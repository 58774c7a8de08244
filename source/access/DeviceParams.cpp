/*
 * Holds the description of one drive as plain values and looks up its device paths on demand. path
 * serves a slot from the cache and asks the platform's provider only when the slot is empty, while
 * setPath fills a slot directly. The identity texts go through setText, which bounds, terminates
 * and trims them.
 */
#include "DeviceParams.h"

#include "DevicePath.h"
#include "Logger.h"
#include "PlatformFactory.h"

#include <cstring>

namespace zyk {

// An empty slot means that no path is known, which is what makes CDeviceParams::path ask the
// provider.
CDevicePaths::CDevicePaths() : m_nCachedIndex(-1), m_nLastMode(0) {
    std::memset(m_szPath, 0, sizeof(m_szPath));
}

// Modes 0 and 4 share slot 0, so a path stored for one is what the other reads.
int CDevicePaths::slotOf(int mode) {
    switch (mode) {
    case DEVICE_TYPE_ANY:
    case DEVICE_TYPE_HID:
        return 0;
    case DEVICE_TYPE_REMOVABLE:
        return 1;
    case DEVICE_TYPE_CDROM:
        return 2;
    default:
        return -1;
    }
}

CDeviceParams::CDeviceParams() {
    reset();
}

CDeviceParams::CDeviceParams(const CDeviceParams& other) : CDeviceParams() {
    *this = other;
}

// The copy constructor relies on this list, so a new field must be added here as well as in reset.
CDeviceParams& CDeviceParams::operator=(const CDeviceParams& other) {
    if (this == &other)
        return *this;
    m_nDeviceNumber = other.m_nDeviceNumber;
    m_firmwareVersion = other.m_firmwareVersion;
    setSerialNumber(other.m_szSerialNumber);
    setVendorString(other.m_szVendorString);
    setProductString(other.m_szProductString);
    m_nUsbVendorId = other.m_nUsbVendorId;
    m_nUsbProductId = other.m_nUsbProductId;
    m_nDriveMask = other.m_nDriveMask;
    m_nState = other.m_nState;
    m_nKind = other.m_nKind;
    m_nDeviceType = other.m_nDeviceType;
    for (int slot = 0; slot < 3; ++slot)
        std::memcpy(m_paths.m_szPath[slot], other.m_paths.m_szPath[slot], CDevicePaths::PATH_LEN);
    m_paths.m_nCachedIndex = other.m_paths.m_nCachedIndex;
    m_paths.m_nLastMode = other.m_paths.m_nLastMode;
    m_nTotalSectors = other.m_nTotalSectors;
    m_nZoneUnit = other.m_nZoneUnit;
    return *this;
}

void CDeviceParams::reset() {
    m_nDeviceNumber = -1;
    std::memset(m_szSerialNumber, 0, sizeof(m_szSerialNumber));
    std::memset(m_szVendorString, 0, sizeof(m_szVendorString));
    std::memset(m_szProductString, 0, sizeof(m_szProductString));
    m_nUsbVendorId = -1;
    m_nUsbProductId = -1;
    // With no drive bits the NT and Windows 98 path providers answer ZYK_PATH_ERROR at once.
    m_nDriveMask = 0;
    m_nState = ZYK_NOT_CONNECTED;
    m_nKind = 0;
    m_nDeviceType = DEVICE_TYPE_ANY;
    m_paths = CDevicePaths();
    m_nTotalSectors = 0;
    m_nZoneUnit = 0;
}

// width must not exceed PRODUCT_LEN, which sizes the local copy, and field must have width + 1
// bytes so that the terminator has room.
void CDeviceParams::setText(char* field, size_t width, const char* text) {
    if (text == nullptr)
        return;
    // Bounded copy: a text from the drive need not be terminated within the width. The
    // text may be the field itself (or lie inside it), so it is taken before the field is
    // cleared.
    char copy[PRODUCT_LEN + 1];
    size_t n = 0;
    while (n < width && text[n] != '\0') {
        copy[n] = text[n];
        ++n;
    }
    std::memset(field, 0, width + 1);
    std::memcpy(field, copy, n);
    // The vendor text "ABC" with five blanks fills all 8 places and becomes "ABC". "ABC" with one
    // blank keeps it, because field[7] is already zero and ends the loop.
    for (size_t i = width; i-- > 0 && field[i] == ' ';)
        field[i] = '\0';
}

void CDeviceParams::setSerialNumber(const char* text) {
    setText(m_szSerialNumber, SERIAL_LEN, text);
}
void CDeviceParams::setVendorString(const char* text) {
    setText(m_szVendorString, VENDOR_LEN, text);
}
void CDeviceParams::setProductString(const char* text) {
    setText(m_szProductString, PRODUCT_LEN, text);
}

bool CDeviceParams::IsValidSerialNumber(const char* text, const CDeviceParams& params) {
    if (text == nullptr)
        return false;
    size_t n = std::strlen(text);
    if (n == SERIAL_LEN)
        return true;
    // Only the length is tested, not the characters: a text of 15 or 17 passes for kinds 1 and 2
    // alone.
    return n > 0 && (params.m_nKind == 1 || params.m_nKind == 2);
}

// The result points into the slot itself, so its text changes when path or setPath next rewrites
// that slot.
const char* CDeviceParams::path(int mode, int index) {
    int slot = CDevicePaths::slotOf(mode);
    if (slot < 0) {
        ZYK_ASSERT_TEXT(false, "false");
        return nullptr;
    }
    char* text = m_paths.m_szPath[slot];
    // With cached index 3, a call with 4 drops the text and looks it up again, while a call with
    // -1 accepts what is there.
    if (index != -1 && index != m_paths.m_nCachedIndex)
        text[0] = '\0';
    if (text[0] != '\0')
        return text;
    CDevicePath* provider = CPlatformFactory::Instance()->getDevicePath(mode);
    if (provider != nullptr) {
        // A failed lookup leaves the slot empty, so the next call asks the provider again.
        if (provider->getPath(*this, text, CDevicePaths::PATH_LEN, index) != ZYK_OK)
            text[0] = '\0';
        text[CDevicePaths::PATH_LEN - 1] = '\0';
    }
    m_paths.m_nCachedIndex = index;
    m_paths.m_nLastMode = mode;
    return text;
}

void CDeviceParams::setPath(const char* text, int mode, int index) {
    if (text == nullptr)
        return;
    int slot = CDevicePaths::slotOf(mode);
    if (slot < 0) {
        ZYK_ASSERT_TEXT(false, "false");
        return;
    }
    size_t n = std::strlen(text);
    if (n >= CDevicePaths::PATH_LEN) {
        ZYK_ASSERT_TEXT(false, "strlen(szPath) < PATH_LEN");
        n = CDevicePaths::PATH_LEN - 1;
    }
    // The text may be this slot's own path: taken before the slot is cleared.
    char copy[CDevicePaths::PATH_LEN];
    // The copy carries no terminator; the zeros written over the slot supply it.
    std::memcpy(copy, text, n);
    std::memset(m_paths.m_szPath[slot], 0, CDevicePaths::PATH_LEN);
    std::memcpy(m_paths.m_szPath[slot], copy, n);
    m_paths.m_nCachedIndex = index;
    m_paths.m_nLastMode = mode;
}

void CDeviceParams::clearPaths() {
    // Without the old letters in the mask, a later path call cannot have the NT or Windows 98
    // provider fill the slots again.
    m_nDriveMask = 0;
    setPath("", DEVICE_TYPE_ANY, -1);
    setPath("", DEVICE_TYPE_REMOVABLE, -1);
    setPath("", DEVICE_TYPE_CDROM, -1);
}

} // namespace zyk
