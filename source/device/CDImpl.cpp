/*
 * Duplicates the CD object behind its base-class pointer.
 */
#include "CDImpl.h"

#include <new>

namespace zyk {

CCDImpl::~CCDImpl() = default;

CZYKAPIBase* CCDImpl::clone() const {
    // Gives null, not an exception, when memory runs out.
    return new (std::nothrow) CCDImpl(*this);
}

} // namespace zyk
