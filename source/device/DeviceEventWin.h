// The Windows variants of the device events. A first-time arrival is ready only once Windows
// has finished installing the drive: counted merged broadcasts or a quiet time window, after
// which a registry marker makes later arrivals of the same drive ready at once.
#pragma once

#include "DeviceEvent.h"

#include "win32.h"

namespace zyk {

class CDeviceEventConnectWin : public CDeviceEventConnect {
public:
    enum { STATE_VALIDATED = 0, STATE_INVALID = 1, STATE_VALIDATE = 2 };

    explicit CDeviceEventConnectWin(int windowBase);
    CDeviceEventConnectWin(const CDeviceEventConnectWin& other);

    void onEvent(const CDeviceEvent& other) override;
    bool TestReady() override;
    bool isSameEvent(const CDeviceEvent& other) const override;
    CDeviceEvent* clone() const override;
    void onRepeat(const CDeviceEvent& other) override;

    int windowBase() const { return m_nWindowBase; }
    int state() const { return m_nState; }
    // Counter threshold and time window (ms) of the descriptor's device type.
    int threshold() const;
    DWORD timeWindow() const;

protected:
    DWORD m_dwTick;
    int m_nWindowBase;
    int m_nState;
};

class CDeviceEventDisconnectWin : public CDeviceEventDisconnect {
public:
    CDeviceEventDisconnectWin() = default;
    bool isSameEvent(const CDeviceEvent& other) const override;
    CDeviceEvent* clone() const override { return new CDeviceEventDisconnectWin(*this); }
};

// Windows Me: the drive is found by walking the ASPI host adapters and matching the drive
// letter the system assigned to it.
class CDeviceEventConnectWinMe : public CDeviceEventConnectWin {
public:
    // Reloads ASPI so that adapters added by the arrival are seen.
    CDeviceEventConnectWinMe();
    CDeviceEventConnectWinMe(const CDeviceEventConnectWinMe& other) = default;

    bool TestReady() override;
    CDeviceEvent* clone() const override { return new CDeviceEventConnectWinMe(*this); }

    // Whether "Enum\SCSI" names this drive with a drive letter of the event's mask.
    static bool driveLetterMatches(const CDeviceParams& params);
};

} // namespace zyk
