#include "DirectCommunicationImpl.h"

#include <new>

namespace zyk {

CDirectCommunicationImpl::~CDirectCommunicationImpl() = default;

CZYKAPIBase* CDirectCommunicationImpl::clone() const {
    return new (std::nothrow) CDirectCommunicationImpl(*this);
}

} // namespace zyk
