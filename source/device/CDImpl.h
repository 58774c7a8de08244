// The feature object "CD API": the CD area.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"

namespace zyk {

class CCDImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "CD API";

    CCDImpl() : CZYKAPIBase(API_NAME) {}
    explicit CCDImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CCDImpl(const CCDImpl& other) = default;
    ~CCDImpl() override;

    CZYKAPIBase* clone() const override;
};

} // namespace zyk
