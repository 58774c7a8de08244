/*
 * Clones the feature object, giving null when memory runs out.
 */
#include "TwinImpl.h"

#include <new>

namespace zyk {

CTwinImpl::~CTwinImpl() = default;

CZYKAPIBase* CTwinImpl::clone() const {
    return new (std::nothrow) CTwinImpl(*this);
}

} // namespace zyk
