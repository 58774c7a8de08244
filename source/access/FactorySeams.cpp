// FIXME: each creator makes its class once that class is built; until then it answers null
// and the factories hand out null for that service.
#include "FactorySeams.h"

#include "SCSIExecWin98.h"
#include "SCSIExecWinMe.h"
#include "SCSIExecWinNT.h"
#include "SectorIO.h"
#include "ZYKCommandSet.h"

namespace zyk {

CSCSIExec* newSCSIExec(SCSIExecKind kind) {
    switch (kind) {
    case SCSIExecKind::WinNT:
        return new CSCSIExecWinNT;
    case SCSIExecKind::Win98:
        return new CSCSIExecWin98;
    case SCSIExecKind::WinMe: {
        auto* me = new CSCSIExecWinMe;
        me->init(); // without wnaspi32.dll every command fails, as on such a system
        return me;
    }
    }
    return nullptr;
}
CHIDExec* newHIDExec() { return nullptr; }
CZYKCommandSet* newCommandSet(CommandSetKind kind) {
    switch (kind) {
    case CommandSetKind::SCSI:
        return new CZYKCommandSetSCSI;
    case CommandSetKind::None:
        return new CZYKCommandSetNone;
    case CommandSetKind::HID:
        return nullptr;
    }
    return nullptr;
}
CSectorIO* newSectorIO(SectorIOKind kind) {
    return kind == SectorIOKind::SCSI ? static_cast<CSectorIO*>(new CSectorIOSCSI) : new CSectorIONone;
}
CDevicePollImpl* newDevicePollImpl() { return nullptr; }
CDeviceEvent* newConnectEvent(ConnectEventKind, int) { return nullptr; }
CDeviceEvent* newDisconnectEvent() { return nullptr; }
CDeviceEject* newDeviceEject() { return nullptr; }
CDeviceIdentifier* newIdentifier(IdentifierKind) { return nullptr; }
CDeviceIdentifier* newIdentifierList(CDeviceIdentifier*, CDeviceIdentifier*, CDeviceIdentifier*) { return nullptr; }

} // namespace zyk
