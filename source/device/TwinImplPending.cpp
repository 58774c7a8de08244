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

ZYKStatus CTwinImpl::getTwinData(const unsigned char*, const unsigned char*, unsigned char*) {
    return notBuilt();
}

ZYKStatus CTwinImpl::registerTwin(const unsigned char*, const unsigned char*) {
    return notBuilt();
}

ZYKStatus CTwinImpl::unregisterTwin() {
    return notBuilt();
}

ZYKStatus CTwinImpl::getTwinState(uint32_t&) {
    return notBuilt();
}

ZYKStatus CTwinImpl::reconnectOrNotify(CStatusCallback*, bool* handedOn) {
    return notBuilt(handedOn);
}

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
