// The feature object "Direct Communication API": commands sent to the drive as they are.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"
#include "ZYKStatus.h"

#include <cstdint>

namespace zyk {

class CSCSICommand;
class CPrivateCommand;
class CSecureSessionHandle;

class CDirectCommunicationImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Direct Communication API";

    CDirectCommunicationImpl() : CZYKAPIBase(API_NAME) {}
    explicit CDirectCommunicationImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CDirectCommunicationImpl(const CDirectCommunicationImpl& other) = default;
    ~CDirectCommunicationImpl() override;

    CZYKAPIBase* clone() const override;

    // Command objects sent to the drive as they are. openExclusive kind 1: the CD volume,
    // any other: the removable disk.
    // FIXME: declared for the public facades; not built yet, each answers 501 (Command is not
    // supported) and reports nothing.
    ZYKStatus executeSCSI(CSCSICommand& command);
    ZYKStatus executePrivate(CPrivateCommand& command);
    ZYKStatus openExclusive(uint32_t kind);
    ZYKStatus closeExclusive();
    ZYKStatus executeSecure(CPrivateCommand& command, CSecureSessionHandle& session);
    ZYKStatus getSecureSession(CSecureSessionHandle& session);
};

} // namespace zyk
