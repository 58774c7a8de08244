#include "DepositImpl.h"

#include <new>

namespace zyk {

CDepositImpl::~CDepositImpl() = default;

CZYKAPIBase* CDepositImpl::clone() const {
    return new (std::nothrow) CDepositImpl(*this);
}

} // namespace zyk
