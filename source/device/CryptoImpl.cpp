#include "CryptoImpl.h"

#include <new>

namespace zyk {

CCryptoImpl::~CCryptoImpl() = default;

CZYKAPIBase* CCryptoImpl::clone() const {
    return new (std::nothrow) CCryptoImpl(*this);
}

} // namespace zyk
