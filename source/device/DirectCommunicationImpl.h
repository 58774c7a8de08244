// The feature object "Direct Communication API": commands sent to the drive as they are.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"

namespace zyk {

class CDirectCommunicationImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Direct Communication API";

    CDirectCommunicationImpl() : CZYKAPIBase(API_NAME) {}
    explicit CDirectCommunicationImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CDirectCommunicationImpl(const CDirectCommunicationImpl& other) = default;
    ~CDirectCommunicationImpl() override;

    CZYKAPIBase* clone() const override;
};

} // namespace zyk
