// CCookieImpl operations that are declared but not built yet.
#include "CookieImpl.h"

namespace zyk {

namespace {

// FIXME: replaced operation by operation as the feature is built.
ZYKStatus notBuilt(bool* handedOn = nullptr) {
    // The flag is optional; a caller that passes one gets false back, and null is simply skipped.
    if (handedOn != nullptr)
        *handedOn = false;
    return ZYK_NOT_SUPPORTED;
}

} // namespace

// The parameters have no names because none is read: a null pointer makes no difference to the
// result.
ZYKStatus CCookieImpl::setString(const char*, const char*, const char*) {
    return notBuilt();
}

ZYKStatus CCookieImpl::setInt(const char*, const char*, uint32_t) {
    return notBuilt();
}

// Buffer and size stay as the caller passed them, so the size is no hint of the space needed.
ZYKStatus CCookieImpl::getString(const char*, const char*, char*, uint32_t&) {
    return notBuilt();
}

ZYKStatus CCookieImpl::getInt(const char*, const char*, uint32_t&) {
    return notBuilt();
}

ZYKStatus CCookieImpl::getBinary(const char*, const char*, void*, uint32_t&) {
    return notBuilt();
}

ZYKStatus CCookieImpl::setBinary(const char*, const char*, const void*, uint32_t) {
    return notBuilt();
}

// The reference is left untouched; its content means nothing after this status.
ZYKStatus CCookieImpl::getFreeSpace(uint64_t&) {
    return notBuilt();
}

ZYKStatus CCookieImpl::dumpToFile(const char*, bool) {
    return notBuilt();
}

ZYKStatus CCookieImpl::dumpPagesToFile(const char*, bool) {
    return notBuilt();
}

// Nothing goes to the stream, and its state does not change.
ZYKStatus CCookieImpl::dumpPages(std::ostream&, bool) {
    return notBuilt();
}

ZYKStatus CCookieImpl::deleteEntry(const char*, const char*) {
    return notBuilt();
}

ZYKStatus CCookieImpl::deleteSection(const char*) {
    return notBuilt();
}

ZYKStatus CCookieImpl::clearHiddenArea(bool) {
    return notBuilt();
}

ZYKStatus CCookieImpl::storeToken(const unsigned char*, uint32_t) {
    return notBuilt();
}

ZYKStatus CCookieImpl::verifyToken(const unsigned char*, uint32_t) {
    return notBuilt();
}

} // namespace zyk
