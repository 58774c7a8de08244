// CTwinImpl operations that are declared but not built yet.
#include "TwinImpl.h"

namespace zyk {

namespace {

// FIXME: replaced operation by operation as the feature is built.
ZYKStatus notBuilt(bool* handedOn = nullptr) {
    if (handedOn != nullptr)
        *handedOn = false;
    return ZYK_NOT_SUPPORTED;
}

} // namespace

ZYKStatus CTwinImpl::reopenDevice(CStatusCallback*, bool* handedOn) {
    return notBuilt(handedOn);
}

ZYKStatus CTwinImpl::configureSecure(bool, bool, CStatusCallback*, bool* handedOn) {
    return notBuilt(handedOn);
}

ZYKStatus CTwinImpl::configureSecureAsync(bool, bool, CStatusCallback*, bool* handedOn) {
    return notBuilt(handedOn);
}

} // namespace zyk
