// The feature object "Deposit Extension API": the Privacy Zone's password change on firmware 3.0 and later.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"

namespace zyk {

class CDepositExtensionImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Deposit Extension API";

    CDepositExtensionImpl() : CZYKAPIBase(API_NAME) {}
    explicit CDepositExtensionImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CDepositExtensionImpl(const CDepositExtensionImpl& other) = default;
    ~CDepositExtensionImpl() override;

    CZYKAPIBase* clone() const override;
};

} // namespace zyk
