// The public facade of commands passed straight to the drive ("Direct Communication API").
// 501 when the device has no such feature; otherwise the feature object's result unchanged.
// The two names of each pair are one operation.
#pragma once

#include "ZYK.h"
#include "ZYKStatus.h"

#include <cstdint>

namespace zyk {

class CDirectCommunicationImpl;
class CPrivateCommand;
class CSCSICommand;
class CSecureSessionHandle;

class CDirectCommunication {
public:
    CDirectCommunication() : m_pDirect(nullptr) {}
    explicit CDirectCommunication(const CZYK& device);
    CDirectCommunication(const CDirectCommunication& other) = default;
    CDirectCommunication& operator=(const CDirectCommunication& other) = default;
    ~CDirectCommunication() = default;

    ZYKStatus executeSCSI(CSCSICommand& command) const;
    ZYKStatus executeSCSICommand(CSCSICommand& command) const { return executeSCSI(command); }
    ZYKStatus executePrivate(CPrivateCommand& command) const;
    ZYKStatus executePrivateCommand(CPrivateCommand& command) const { return executePrivate(command); }
    // Kind 1: the CD volume; any other: the removable disk.
    ZYKStatus openExclusive(uint32_t kind) const;
    ZYKStatus closeExclusive() const;
    ZYKStatus executeSecure(CPrivateCommand& command, CSecureSessionHandle& session) const;
    ZYKStatus executeSecureCommand(CPrivateCommand& command, CSecureSessionHandle& session) const {
        return executeSecure(command, session);
    }
    ZYKStatus getSecureSession(CSecureSessionHandle& session) const;

private:
    CDirectCommunicationImpl* m_pDirect;
};

} // namespace zyk
