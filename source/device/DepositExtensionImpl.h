// The feature object "Deposit Extension API": the Privacy Zone's password change on firmware 3.0 and later.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"
#include "ZYKStatus.h"

namespace zyk {

class CDepositExtensionImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Deposit Extension API";

    CDepositExtensionImpl() : CZYKAPIBase(API_NAME) {}
    explicit CDepositExtensionImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CDepositExtensionImpl(const CDepositExtensionImpl& other) = default;
    ~CDepositExtensionImpl() override;

    CZYKAPIBase* clone() const override;

    // Texts: old and new password of at most 16 characters, the hint of at most 32.
    // FIXME: declared for the public facades; not built yet, each answers 501 (Command is not
    // supported) and reports nothing.
    ZYKStatus changePassword(const char* oldPassword, const char* newPassword, const char* hint);
};

} // namespace zyk
