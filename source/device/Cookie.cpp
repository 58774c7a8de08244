#include "Cookie.h"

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
    return m_pCookie ? m_pCookie->getBinary(section, name, buffer, length) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::setBinary(const char* section, const char* name, const void* bytes,
                             uint32_t length) const {
    return m_pCookie ? m_pCookie->setBinary(section, name, bytes, length) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::getFreeSpace(uint64_t& bytes) const {
    return m_pCookie ? m_pCookie->getFreeSpace(bytes) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::dumpToFile(const char* path, bool dumpBinary) const {
    return m_pCookie ? m_pCookie->dumpToFile(path, dumpBinary) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::dumpPagesToFile(const char* path, bool asText) const {
    return m_pCookie ? m_pCookie->dumpPagesToFile(path, asText) : ZYK_NOT_SUPPORTED;
}

ZYKStatus CCookie::dumpPages(std::ostream& out, bool asText) const {
    return m_pCookie ? m_pCookie->dumpPages(out, asText) : ZYK_NOT_SUPPORTED;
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
