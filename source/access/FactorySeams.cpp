/*
 * Turns a kind chosen by the caller into a new object of the matching concrete class, so that
 * callers need just the base class names. Except for the ejector, whose creator can be replaced at
 * run time, the choice depends on the argument alone. Nothing here keeps a pointer to what it
 * returns.
 */
#include "FactorySeams.h"

#include "DeviceEjectWin.h"
#include "DeviceEventWin.h"
#include "DeviceIdentifiers.h"
#include "DevicePollWinHID.h"

#include "HIDExec.h"
#include "SCSIExecWin98.h"
#include "SCSIExecWinMe.h"
#include "SCSIExecWinNT.h"
#include "SectorIO.h"
#include "ZYKCommandSet.h"

#include <atomic>
#include <new>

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
    // The NT variant is also the fallback for a value outside the enumeration.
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
    // Callers get a command set object for None too, not a null pointer.
    return new CZYKCommandSetNone;
}
CSectorIO* newSectorIO(SectorIOKind kind) {
    if (kind == SectorIOKind::SCSI)
        return new CSectorIOSCSI;
    return new CSectorIONone;
}
CDevicePollImpl* newDevicePollImpl() {
    return new CDevicePollWin;
}
CDeviceEvent* newConnectEvent(ConnectEventKind kind, int parameter) {
    switch (kind) {
    case ConnectEventKind::Win:
        return new CDeviceEventConnectWin(parameter);
    case ConnectEventKind::WinMe:
        return new CDeviceEventConnectWinMe;
    case ConnectEventKind::None:
        break;
    }
    // Unlike the command set and sector creators, None has no object here, so callers must be
    // ready for null.
    return nullptr;
}
CDeviceEvent* newDisconnectEvent() {
    return new CDeviceEventDisconnectWin;
}
namespace {
// Atomic, so that a creator can be installed while another thread is asking for an ejector.
std::atomic<DeviceEjectCreator> g_ejectCreator{nullptr};
}
CDeviceEject* newDeviceEject() {
    // Loaded once, so the pointer tested is the pointer called even when another thread replaces
    // it in between.
    DeviceEjectCreator creator = g_ejectCreator.load();
    if (creator != nullptr)
        return creator();
    // Gives null when memory runs out, where the plain new of the other creators throws.
    return new (std::nothrow) CDeviceEjectWin;
}
DeviceEjectCreator setDeviceEjectCreator(DeviceEjectCreator creator) {
    // The swap is one step, and the caller can later pass the returned value back to restore the
    // earlier creator.
    return g_ejectCreator.exchange(creator);
}
CDeviceIdentifier* newIdentifier(IdentifierKind kind) {
    switch (kind) {
    case IdentifierKind::Inquiry:
        return new CDeviceIdentifierInquiry;
    case IdentifierKind::OEM:
        return new CDeviceIdentifierOEM;
    case IdentifierKind::Serial:
        return new CDeviceIdentifierSerial;
    case IdentifierKind::HID:
        return new CDeviceIdentifierHID;
    case IdentifierKind::ValidatorDisk:
        return new CDeviceValidatorDisk;
    case IdentifierKind::ValidatorCD:
        return new CDeviceValidatorCD;
    }
    // Reached just for a value outside the enumeration; a new kind needs its own case above.
    return nullptr;
}
CDeviceIdentifier* newIdentifierList(CDeviceIdentifier* first, CDeviceIdentifier* second,
                                     CDeviceIdentifier* third) {
    auto* list = new CDeviceIdentifierList;
    // The order of these calls fixes the order of the members in the list.
    list->add(first);
    list->add(second);
    list->add(third);
    return list;
}

} // namespace zyk
