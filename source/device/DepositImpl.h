// The feature object "Deposit API": the Privacy Zone: login and logout, creation and removal, sizes, hint and
// password.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"

namespace zyk {

class CDepositImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Deposit API";

    CDepositImpl() : CZYKAPIBase(API_NAME) {}
    explicit CDepositImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CDepositImpl(const CDepositImpl& other) = default;
    ~CDepositImpl() override;

    CZYKAPIBase* clone() const override;
};

} // namespace zyk
