// The public facade of the drive's named values in its hidden area ("Cookie API"). 501 when
// the device has no such feature; otherwise the feature object's result unchanged.
#pragma once

#include "ZYK.h"
#include "ZYKStatus.h"

#include <cstdint>
#include <iosfwd>

namespace zyk {

class CCookieImpl;

class CCookie {
public:
    CCookie() : m_pCookie(nullptr) {}
    explicit CCookie(const CZYK& device);
    CCookie(const CCookie& other) = default;
    CCookie& operator=(const CCookie& other) = default;
    ~CCookie() = default;

    ZYKStatus setString(const char* section, const char* name, const char* value) const;
    ZYKStatus setInt(const char* section, const char* name, uint32_t value) const;
    // 500 with the size needed when the buffer is too small.
    ZYKStatus getString(const char* section, const char* name, char* buffer, uint32_t& size) const;
    ZYKStatus getInt(const char* section, const char* name, uint32_t& value) const;
    ZYKStatus getBinary(const char* section, const char* name, void* buffer, uint32_t& length) const;
    ZYKStatus setBinary(const char* section, const char* name, const void* bytes, uint32_t length) const;
    ZYKStatus getFreeSpace(uint64_t& bytes) const;
    ZYKStatus dumpToFile(const char* path, bool dumpBinary) const;
    ZYKStatus dumpPagesToFile(const char* path, bool asText) const;
    ZYKStatus dumpPages(std::ostream& out, bool asText) const;
    ZYKStatus deleteEntry(const char* section, const char* name) const;
    ZYKStatus deleteSection(const char* section) const;
    ZYKStatus clearHiddenArea(bool withDirectory) const;
    // 48-byte tokens.
    ZYKStatus storeToken(const unsigned char* token, uint32_t id) const;
    ZYKStatus verifyToken(const unsigned char* token, uint32_t id) const;

private:
    CCookieImpl* m_pCookie;
};

} // namespace zyk
