#include "ZYKAPIBase.h"

namespace zyk {

CZYKAPIBase::~CZYKAPIBase() = default;

} // namespace zyk
