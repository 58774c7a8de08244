#include "AdvancedImpl.h"

#include <new>

namespace zyk {

CAdvancedImpl::~CAdvancedImpl() = default;

CZYKAPIBase* CAdvancedImpl::clone() const {
    return new (std::nothrow) CAdvancedImpl(*this);
}

} // namespace zyk
