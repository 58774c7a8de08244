// The feature object "Twin API": twin pairing and the password attempt counters.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"

namespace zyk {

class CTwinImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Twin API";

    CTwinImpl() : CZYKAPIBase(API_NAME) {}
    explicit CTwinImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CTwinImpl(const CTwinImpl& other) = default;
    ~CTwinImpl() override;

    CZYKAPIBase* clone() const override;
};

} // namespace zyk
