// FIXME: each creator makes its class once that class is built; until then it answers null
// and the factories hand out null for that service.
#include "FactorySeams.h"

namespace zyk {

CSCSIExec* newSCSIExec(SCSIExecKind) { return nullptr; }
CHIDExec* newHIDExec() { return nullptr; }
CZYKCommandSet* newCommandSet(CommandSetKind) { return nullptr; }
CSectorIO* newSectorIO(SectorIOKind) { return nullptr; }
CDevicePollImpl* newDevicePollImpl() { return nullptr; }
CDeviceEvent* newConnectEvent(ConnectEventKind, int) { return nullptr; }
CDeviceEvent* newDisconnectEvent() { return nullptr; }
CDeviceEject* newDeviceEject() { return nullptr; }
CDeviceIdentifier* newIdentifier(IdentifierKind) { return nullptr; }
CDeviceIdentifier* newIdentifierList(CDeviceIdentifier*, CDeviceIdentifier*, CDeviceIdentifier*) { return nullptr; }

} // namespace zyk
