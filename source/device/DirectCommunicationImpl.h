// The feature object "Direct Communication API": commands sent to the drive as they are.
// An exclusive handle, once opened, carries every command until it is closed; without one
// each command opens and closes a temporary handle. The exclusive handle is guarded by a lock
// so that reopening or closing it never pulls it from under a running command.
#pragma once

#include "DeviceParams.h"
#include "ZYKAPIBase.h"
#include "ZYKStatus.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace zyk {

class CSCSICommand;
class CPrivateCommand;
class CSecureSessionHandle;
class CSecureSession;
class CDeviceHandle;

class CDirectCommunicationImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Direct Communication API";

    CDirectCommunicationImpl();
    explicit CDirectCommunicationImpl(CZYKImpl* device);
    // A copy has neither an exclusive handle nor a session.
    CDirectCommunicationImpl(const CDirectCommunicationImpl& other);
    ~CDirectCommunicationImpl() override;

    CZYKAPIBase* clone() const override;

    // Command objects sent to the drive as they are. openExclusive kind 1: the CD volume,
    // any other: the removable disk.
    // executeSCSI, executePrivate: 0 or 200. openExclusive: 0 or 104 (later commands then use
    // temporary handles). executeSecure: 0, 200, 205, or 100 for data that is not a whole
    // number of 16-byte blocks (it could not be enciphered; nothing is sent).
    ZYKStatus executeSCSI(CSCSICommand& command);
    ZYKStatus executePrivate(CPrivateCommand& command);
    ZYKStatus openExclusive(uint32_t kind);
    ZYKStatus closeExclusive();
    ZYKStatus executeSecure(CPrivateCommand& command, CSecureSessionHandle& session);
    ZYKStatus getSecureSession(CSecureSessionHandle& session);

private:
    // Runs `send` on the open exclusive handle (under the lock), else on a temporary handle;
    // 200 when no handle opens.
    template <class Send> ZYKStatus onHandle(Send send);
    void dropExclusive();

    std::mutex m_lock;
    CDeviceParams m_exclusiveParams;
    std::unique_ptr<CDeviceHandle> m_pExclusive;
    std::unique_ptr<CSecureSession> m_pSession;
};

} // namespace zyk
