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

ZYKStatus CCDImpl::burnImageFromFile(const char*) {
    return notBuilt();
}

ZYKStatus CCDImpl::burnImageFromMemory(const void*) {
    return notBuilt();
}

ZYKStatus CCDImpl::burnImageFromStream(std::istream&) {
    return notBuilt();
}

ZYKStatus CCDImpl::burnEncryptedImageFromFile(const char*, const unsigned char*, const unsigned char*) {
    return notBuilt();
}

ZYKStatus CCDImpl::burnEncryptedImageFromMemory(const void*, uint32_t, const unsigned char*,
                                                const unsigned char*) {
    return notBuilt();
}

ZYKStatus CCDImpl::burnEncryptedImage(std::istream&, const unsigned char*, const unsigned char*) {
    return notBuilt();
}

} // namespace zyk
