// The feature object "Crypto API": the drive's crypto extension.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"

namespace zyk {

class CCryptoImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Crypto API";

    CCryptoImpl() : CZYKAPIBase(API_NAME) {}
    explicit CCryptoImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CCryptoImpl(const CCryptoImpl& other) = default;
    ~CCryptoImpl() override;

    CZYKAPIBase* clone() const override;
};

} // namespace zyk
