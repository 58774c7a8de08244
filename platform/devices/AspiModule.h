// wnaspi32.dll of the Windows Me profile: its two entry points, reached through the module
// table (LoadLibraryA / GetProcAddress). Requests go to the units of the ASPI bus
// (qmplatform/ScsiTarget.h) by host adapter and target.
#pragma once

#include "win32.h"

namespace qmplat {

// Bits 8..15 SS_COMP (or SS_NO_ADAPTERS without adapters), bits 0..7 the adapter count.
DWORD WINAPI aspiGetSupportInfo(void);
// Execute, host-adapter inquiry, device type and abort requests. An execute request whose
// answer the drive holds back answers SS_PENDING and completes later from another thread:
// SRB_Status is then written last (with release order), after the data, the sense and the
// target status, and the request's event (SRB_PostProc with SRB_EVENT_NOTIFY) is set. Once an
// abort of a pending request returns, the module never touches that request again.
DWORD WINAPI aspiSendCommand(LPSRB srb);

// The module's name and its exports, for the module table.
constexpr const char* ASPI_MODULE_NAME = "wnaspi32.dll";

} // namespace qmplat
