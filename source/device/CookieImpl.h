// The feature object "Cookie API": the cookie store in the hidden area.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"

namespace zyk {

class CCookieImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Cookie API";

    CCookieImpl() : CZYKAPIBase(API_NAME) {}
    explicit CCookieImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CCookieImpl(const CCookieImpl& other) = default;
    ~CCookieImpl() override;

    CZYKAPIBase* clone() const override;
};

} // namespace zyk
