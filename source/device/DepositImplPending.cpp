// CDepositImpl operations that are declared but not built yet.
#include "DepositImpl.h"

namespace zyk {

namespace {

// FIXME: replaced operation by operation as the feature is built.
ZYKStatus notBuilt(bool* handedOn = nullptr) {
    // The flag is cleared before the refusal, so a caller that passed one reads false, not an old
    // value: the status callback gets no report.
    if (handedOn != nullptr)
        *handedOn = false;
    return ZYK_NOT_SUPPORTED;
}

} // namespace

// The reference is left unwritten, as in the other queries here, so a caller must test the status
// before it reads the answer.
ZYKStatus CDepositImpl::isSupported25(bool&) {
    return notBuilt();
}

ZYKStatus CDepositImpl::isSupported30(bool&) {
    return notBuilt();
}

ZYKStatus CDepositImpl::getHint(char*) {
    return notBuilt();
}

ZYKStatus CDepositImpl::setHint(const char*) {
    return notBuilt();
}

ZYKStatus CDepositImpl::getZoneSizes(uint64_t&, uint64_t&) {
    return notBuilt();
}

ZYKStatus CDepositImpl::getMinSecureSize(uint64_t&) {
    return notBuilt();
}

ZYKStatus CDepositImpl::getMaxSecureSize(uint64_t&) {
    return notBuilt();
}

ZYKStatus CDepositImpl::roundSecureSize(uint64_t, uint64_t&) {
    return notBuilt();
}

// Neither the record nor the callbacks are touched, so the returned status is the only outcome to
// act on.
ZYKStatus CDepositImpl::configure(const CDepositConfig&, CProgressCallback*, CStatusCallback*, bool,
                                  bool* handedOn) {
    return notBuilt(handedOn);
}

ZYKStatus CDepositImpl::configureAsync(const CDepositConfig&, CProgressCallback*, CStatusCallback*, bool,
                                       bool* handedOn) {
    return notBuilt(handedOn);
}

ZYKStatus CDepositImpl::remove(CProgressCallback*, CStatusCallback*, bool, bool* handedOn) {
    return notBuilt(handedOn);
}

// Refused on the calling thread: no work is started, so nothing arrives later.
ZYKStatus CDepositImpl::removeAsync(CProgressCallback*, CStatusCallback*, bool, bool* handedOn) {
    return notBuilt(handedOn);
}

} // namespace zyk
