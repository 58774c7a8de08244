/*
 * Hands each cookie call on to a feature object that the constructor looks up once by name, adding
 * little more than a null test and small type conversions. The pointer is not owned: nothing here
 * deletes it, and copies of a facade share it, so the object behind it has to outlive them all. A
 * default-made facade holds null and answers like one whose device lacks the feature.
 */
#include "Cookie.h"

#include <ostream>
#include <string>

#include "CookieImpl.h"
#include "FacadeSupport.h"

namespace zyk {

CCookie::CCookie(const CZYK& device) : m_pCookie(featureOf<CCookieImpl>(device, CCookieImpl::API_NAME)) {}

ZYKStatus CCookie::setString(const char* section, const char* name, const char* value) const {
    return m_pCookie ? m_pCookie->setString(section, name, value) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::setInt(const char* section, const char* name, uint32_t value) const {
    return m_pCookie ? m_pCookie->setInt(section, name, value) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::getString(const char* section, const char* name, char* buffer, uint32_t& size) const {
    return m_pCookie ? m_pCookie->getString(section, name, buffer, size) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::getInt(const char* section, const char* name, uint32_t& value) const {
    return m_pCookie ? m_pCookie->getInt(section, name, value) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::getBinary(const char* section, const char* name, void* buffer, uint32_t& length) const {
    return m_pCookie ? m_pCookie->getBinary(section, name, static_cast<BYTE*>(buffer), length) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::setBinary(const char* section, const char* name, const void* bytes,
                             uint32_t length) const {
    return m_pCookie ? m_pCookie->setBinary(section, name, static_cast<const BYTE*>(bytes), length)
                     : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::getFreeSpace(uint64_t& bytes) const {
    if (!m_pCookie)
        return ZYK_NOT_SUPPORTED;
    // The feature object takes an unsigned long long by reference. Where uint64_t is another type
    // of the same width, that reference could not bind to `bytes`, so the value goes through a
    // local.
    unsigned long long free = 0;
    const ZYKStatus result = m_pCookie->getFreeSpace(free);
    // Copied whatever the result: after a failed call the caller's variable holds the 0 from
    // above, not its old value.
    bytes = free;
    return result;
}

ZYKStatus CCookie::dumpToFile(const char* path, bool dumpBinary) const {
    return m_pCookie ? m_pCookie->dumpToFile(path, dumpBinary) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::dumpPagesToFile(const char* path, bool asText) const {
    return m_pCookie ? m_pCookie->dumpPagesToFile(path, asText) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::dumpPages(std::ostream& out, bool asText) const {
    if (!m_pCookie)
        return ZYK_NOT_SUPPORTED;
    std::string text;
    const ZYKStatus result = m_pCookie->dumpPages(text, asText);
    // Written even when the dump failed, so the pages gathered up to then still reach the stream.
    out << text;
    // A stream that went bad counts only when the dump itself succeeded; otherwise the dump's own
    // error is the one returned.
    return result == ZYK_OK && !out ? ZYK_COMM_FAILURE : result;
}

ZYKStatus CCookie::deleteEntry(const char* section, const char* name) const {
    return m_pCookie ? m_pCookie->deleteEntry(section, name) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::deleteSection(const char* section) const {
    return m_pCookie ? m_pCookie->deleteSection(section) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::clearHiddenArea(bool withDirectory) const {
    return m_pCookie ? m_pCookie->clearHiddenArea(withDirectory) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::storeToken(const unsigned char* token, uint32_t id) const {
    return m_pCookie ? m_pCookie->storeToken(token, id) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::verifyToken(const unsigned char* token, uint32_t id) const {
    return m_pCookie ? m_pCookie->verifyToken(token, id) : ZYK_NOT_SUPPORTED;
}

} // namespace zyk
