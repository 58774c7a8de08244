#include "DepositExtensionImpl.h"

#include <new>

namespace zyk {

CDepositExtensionImpl::~CDepositExtensionImpl() = default;

CZYKAPIBase* CDepositExtensionImpl::clone() const {
    return new (std::nothrow) CDepositExtensionImpl(*this);
}

} // namespace zyk
