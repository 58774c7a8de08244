// The toolkit's public interface: everything an application includes.
//   start and stop, version and init flags        SDK.h
//   device events by listener object              DeviceListener.h (CDeviceListener)
//   device events as window messages              WMListeningMgr.h (ZYKSDKAddHWNDListener ...)
//   the device handle                             ZYK.h (CZYK)
//   the feature facades                           CDeposit, CCookie, CTwin, CCD, CDirectCommunication
//   callbacks and the blocking wait               CStatusCallback, CProgressCallback,
//                                                 CStatusCallbackSynchronizer
//   status codes and their texts                  ZYKStatus.h
//   command objects for direct communication     CSCSICommand, CPrivateCommand
#pragma once

#include "CD.h"
#include "Cookie.h"
#include "Deposit.h"
#include "DeviceListener.h"
#include "DirectCommunication.h"
#include "PrivateCommand.h"
#include "SCSICommand.h"
#include "SDK.h"
#include "SDKInitFlags.h"
#include "StatusCallback.h"
#include "StatusCallbackSynchronizer.h"
#include "Twin.h"
#include "WMListeningMgr.h"
#include "ZYK.h"
#include "ZYKStatus.h"

namespace zyk {

// The zone configuration record and the secure session handle the facades pass on; their
// definitions come with the features that use them.
class CDepositConfig;
class CSecureSessionHandle;

} // namespace zyk
