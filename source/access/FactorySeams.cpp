// FIXME: the creators of the device-model classes (poll implementation, device events,
// ejector, identifiers) answer null until those classes are built; the factories hand out
// null for those services meanwhile.
#include "FactorySeams.h"

#include "HIDExec.h"
#include "SCSIExecWin98.h"
#include "SCSIExecWinMe.h"
#include "SCSIExecWinNT.h"
#include "SectorIO.h"
#include "ZYKCommandSet.h"

#include <atomic>

namespace zyk {

CSCSIExec* newSCSIExec(SCSIExecKind kind) {
    switch (kind) {
    case SCSIExecKind::Win98:
        return new CSCSIExecWin98;
    case SCSIExecKind::WinMe: {
        // Loaded at once, so that commands work before the Windows Me connect event reloads it.
        auto* exec = new CSCSIExecWinMe;
        exec->init();
        return exec;
    }
    case SCSIExecKind::WinNT:
        break;
    }
    return new CSCSIExecWinNT;
}
CHIDExec* newHIDExec() {
    return new CHIDExecWin;
}
CZYKCommandSet* newCommandSet(CommandSetKind kind) {
    switch (kind) {
    case CommandSetKind::SCSI:
        return new CZYKCommandSetSCSI;
    case CommandSetKind::HID:
        return new CZYKCommandSetHID;
    case CommandSetKind::None:
        break;
    }
    return new CZYKCommandSetNone;
}
CSectorIO* newSectorIO(SectorIOKind kind) {
    if (kind == SectorIOKind::SCSI)
        return new CSectorIOSCSI;
    return new CSectorIONone;
}
CDevicePollImpl* newDevicePollImpl() {
    return nullptr;
}
CDeviceEvent* newConnectEvent(ConnectEventKind, int) {
    return nullptr;
}
CDeviceEvent* newDisconnectEvent() {
    return nullptr;
}
namespace {
std::atomic<DeviceEjectCreator> g_ejectCreator{nullptr};
}
CDeviceEject* newDeviceEject() {
    DeviceEjectCreator creator = g_ejectCreator.load();
    return creator != nullptr ? creator() : nullptr;
}
DeviceEjectCreator setDeviceEjectCreator(DeviceEjectCreator creator) {
    return g_ejectCreator.exchange(creator);
}
CDeviceIdentifier* newIdentifier(IdentifierKind) {
    return nullptr;
}
CDeviceIdentifier* newIdentifierList(CDeviceIdentifier*, CDeviceIdentifier*, CDeviceIdentifier*) {
    return nullptr;
}

} // namespace zyk
