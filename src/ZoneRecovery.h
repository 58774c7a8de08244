// Looks for a Privacy Zone that a drive of firmware 4.3 or later no longer reports although
// its sectors behind the public partition still hold it, and sends the zone configuration to
// the drive again once the user has confirmed the zone's password. Talks to the drive only
// through the direct-communication facade.
#pragma once

#include "win32.h"

#include "ZYK.h"

class CZoneRecovery {
public:
    // The device is not owned and must outlive the object.
    explicit CZoneRecovery(const zyk::CZYK* device) : m_pDevice(device) {}
    virtual ~CZoneRecovery() = default;

    // True, with the sector number, when the first sector of a lost zone was found within the
    // 900 sectors behind the public partition.
    bool FindZoneStart(DWORD& startSector);
    // password: 16 bytes, zero-padded. True when the drive accepted the configuration.
    bool RecoverZone(const BYTE* password, DWORD startSector);

private:
    const zyk::CZYK* m_pDevice;
};
