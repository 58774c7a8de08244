// CDirectCommunicationImpl operations that are declared but not built yet.
#include "DirectCommunicationImpl.h"

namespace zyk {

namespace {

// FIXME: replaced operation by operation as the feature is built.
ZYKStatus notBuilt(bool* handedOn = nullptr) {
    if (handedOn != nullptr)
        *handedOn = false;
    return ZYK_NOT_SUPPORTED;
}

} // namespace

ZYKStatus CDirectCommunicationImpl::executeSCSI(CSCSICommand&) {
    return notBuilt();
}

ZYKStatus CDirectCommunicationImpl::executePrivate(CPrivateCommand&) {
    return notBuilt();
}

ZYKStatus CDirectCommunicationImpl::openExclusive(uint32_t) {
    return notBuilt();
}

ZYKStatus CDirectCommunicationImpl::closeExclusive() {
    return notBuilt();
}

ZYKStatus CDirectCommunicationImpl::executeSecure(CPrivateCommand&, CSecureSessionHandle&) {
    return notBuilt();
}

ZYKStatus CDirectCommunicationImpl::getSecureSession(CSecureSessionHandle&) {
    return notBuilt();
}

} // namespace zyk
