#include "CookieImpl.h"

#include <new>

namespace zyk {

CCookieImpl::~CCookieImpl() = default;

CZYKAPIBase* CCookieImpl::clone() const {
    return new (std::nothrow) CCookieImpl(*this);
}

} // namespace zyk
