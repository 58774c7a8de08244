// CCDImpl operations that are declared but not built yet.
#include "CDImpl.h"

namespace zyk {

namespace {

// FIXME: replaced operation by operation as the feature is built.
ZYKStatus notBuilt(bool* handedOn = nullptr) {
    if (handedOn != nullptr)
        *handedOn = false;
    return ZYK_NOT_SUPPORTED;
}

} // namespace

ZYKStatus CCDImpl::roundCDSize(uint64_t, uint64_t&) {
    return notBuilt();
}

ZYKStatus CCDImpl::configureCD(uint64_t, bool, const unsigned char*, const unsigned char*, CStatusCallback*,
                               bool* handedOn) {
    return notBuilt(handedOn);
}

ZYKStatus CCDImpl::configureRemovableOnly(const unsigned char*, const unsigned char*, CStatusCallback*,
                                          bool* handedOn) {
    return notBuilt(handedOn);
}

ZYKStatus CCDImpl::sendSecureCDCommands(const unsigned char*, const unsigned char*) {
    return notBuilt();
}

ZYKStatus CCDImpl::getCDDrive(char*, unsigned int&) {
    return notBuilt();
}

ZYKStatus CCDImpl::getMinCDSize(uint64_t&) {
    return notBuilt();
}

ZYKStatus CCDImpl::getMaxCDSize(uint64_t&) {
    return notBuilt();
}

} // namespace zyk
