// Device-path providers: the path a handle opens for a descriptor and an open mode.
// CDevicePathNT writes "\\.\X:", CDevicePathWin9x the Windows 98 storage driver's symbolic
// name found through the registry, CDevicePathNone nothing (Windows Me takes its path from
// the connect event).
#pragma once

#include "ZYKStatus.h"

namespace zyk {

class CDeviceParams;

// 6 removable, 2 CD-ROM, 0 anything else (or a null or empty text). The drive letter is the
// fifth character of a six-character text ("\\.\X:"), else the first.
int deviceTypeOfPath(const char* text);

class CDevicePath {
public:
    explicit CDevicePath(int mode) : m_nMode(mode) {}
    virtual ~CDevicePath() = default;
    CDevicePath(const CDevicePath&) = delete;
    CDevicePath& operator=(const CDevicePath&) = delete;

    // Writes the path of `params` into buffer (size bytes). letterIndex 0..25 names a drive
    // letter, -1 any. 0, 103 (no matching letter or name), 500 (buffer too small).
    virtual ZYKStatus getPath(const CDeviceParams& params, char* buffer, unsigned size, int letterIndex) = 0;
    // Mode 0 answers fallback; another mode whether the letter's drive type is the mode.
    virtual bool matchesDriveKind(const char* letterText, bool fallback);

    int mode() const { return m_nMode; }

protected:
    // The first letter of the mask that fits the mode and index; 0 when none does.
    char matchingLetter(const CDeviceParams& params, int letterIndex);

private:
    int m_nMode;
};

class CDevicePathNT : public CDevicePath {
public:
    using CDevicePath::CDevicePath;
    ZYKStatus getPath(const CDeviceParams& params, char* buffer, unsigned size, int letterIndex) override;
};

class CDevicePathWin9x : public CDevicePath {
public:
    using CDevicePath::CDevicePath;
    ZYKStatus getPath(const CDeviceParams& params, char* buffer, unsigned size, int letterIndex) override;
};

class CDevicePathNone : public CDevicePath {
public:
    using CDevicePath::CDevicePath;
    ZYKStatus getPath(const CDeviceParams& params, char* buffer, unsigned size, int letterIndex) override;
};

} // namespace zyk
