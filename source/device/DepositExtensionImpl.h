// The feature object "Deposit Extension API": the Privacy Zone's password change on firmware 3.0 and later.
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

    // Texts: old and new password of at most 16 characters (the new one not empty), the hint
    // of at most 32. 0; 100; 101 without a zone; 200 (also for a wrong old password); 204
    // when the new password is in force but the hint cannot be stored; 205.
    ZYKStatus changePassword(const char* oldPassword, const char* newPassword, const char* hint);
};

} // namespace zyk
