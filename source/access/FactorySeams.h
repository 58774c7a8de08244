// Creators of the platform- and mode-dependent classes that the factories hand out. Each
// creator makes one named variant; the factories decide which variant a platform or access
// mode gets. A creator whose class is not built yet answers null.
#pragma once

namespace zyk {

class CSCSIExec;
class CHIDExec;
class CZYKCommandSet;
class CSectorIO;
class CDevicePollImpl;
class CDeviceEvent;
class CDeviceEject;
class CDeviceIdentifier;

enum class SCSIExecKind { WinNT, Win98, WinMe };
enum class ConnectEventKind { None, Win, WinMe };
enum class CommandSetKind { SCSI, HID, None };
enum class SectorIOKind { SCSI, None };
enum class IdentifierKind { Inquiry, OEM, Serial, HID, ValidatorDisk, ValidatorCD };

CSCSIExec* newSCSIExec(SCSIExecKind kind);
CHIDExec* newHIDExec();
CZYKCommandSet* newCommandSet(CommandSetKind kind);
CSectorIO* newSectorIO(SectorIOKind kind);
CDevicePollImpl* newDevicePollImpl();
// The Windows variant takes the parameter the factory chose for the platform.
CDeviceEvent* newConnectEvent(ConnectEventKind kind, int parameter);
CDeviceEvent* newDisconnectEvent();
// The installed creator's ejector, else the Windows ejector over setupapi.dll.
CDeviceEject* newDeviceEject();
typedef CDeviceEject* (*DeviceEjectCreator)();
// Installs the creator newDeviceEject calls (null: the Windows ejector); answers the one it
// replaces.
DeviceEjectCreator setDeviceEjectCreator(DeviceEjectCreator creator);
CDeviceIdentifier* newIdentifier(IdentifierKind kind);
// A list identifier holding the members in order (it owns them); null members are left out.
CDeviceIdentifier* newIdentifierList(CDeviceIdentifier* first, CDeviceIdentifier* second,
                                     CDeviceIdentifier* third);

} // namespace zyk
