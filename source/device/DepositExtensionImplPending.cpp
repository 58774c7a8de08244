// CDepositExtensionImpl operations that are declared but not built yet.
#include "DepositExtensionImpl.h"

namespace zyk {

namespace {

// FIXME: replaced operation by operation as the feature is built.
ZYKStatus notBuilt(bool* handedOn = nullptr) {
    if (handedOn != nullptr)
        *handedOn = false;
    return ZYK_NOT_SUPPORTED;
}

} // namespace

ZYKStatus CDepositExtensionImpl::changePassword(const char*, const char*, const char*) {
    return notBuilt();
}

} // namespace zyk
