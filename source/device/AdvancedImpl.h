// The feature object "Advanced API": the drive's advanced extension.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"

namespace zyk {

class CAdvancedImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Advanced API";

    CAdvancedImpl() : CZYKAPIBase(API_NAME) {}
    explicit CAdvancedImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CAdvancedImpl(const CAdvancedImpl& other) = default;
    ~CAdvancedImpl() override;

    CZYKAPIBase* clone() const override;
};

} // namespace zyk
