// The feature object "Cookie API": the cookie store in the hidden area.
// FIXME: only the object itself (name, owner, clone) exists so far; its operations are not
// built yet.
#pragma once

#include "ZYKAPIBase.h"
#include "ZYKStatus.h"

#include <cstdint>
#include <iosfwd>

namespace zyk {

class CCookieImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Cookie API";

    CCookieImpl() : CZYKAPIBase(API_NAME) {}
    explicit CCookieImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CCookieImpl(const CCookieImpl& other) = default;
    ~CCookieImpl() override;

    CZYKAPIBase* clone() const override;

    // Named values in the drive's hidden area; sections and names are zero-terminated texts.
    // Tokens are 48 bytes.
    // FIXME: declared for the public facades; not built yet, each answers 501 (Command is not
    // supported) and reports nothing.
    ZYKStatus setString(const char* section, const char* name, const char* value);
    ZYKStatus setInt(const char* section, const char* name, uint32_t value);
    ZYKStatus getString(const char* section, const char* name, char* buffer, uint32_t& size);
    ZYKStatus getInt(const char* section, const char* name, uint32_t& value);
    ZYKStatus getBinary(const char* section, const char* name, void* buffer, uint32_t& length);
    ZYKStatus setBinary(const char* section, const char* name, const void* bytes, uint32_t length);
    ZYKStatus getFreeSpace(uint64_t& bytes);
    ZYKStatus dumpToFile(const char* path, bool dumpBinary);
    ZYKStatus dumpPagesToFile(const char* path, bool asText);
    ZYKStatus dumpPages(std::ostream& out, bool asText);
    ZYKStatus deleteEntry(const char* section, const char* name);
    ZYKStatus deleteSection(const char* section);
    ZYKStatus clearHiddenArea(bool withDirectory);
    ZYKStatus storeToken(const unsigned char* token, uint32_t id);
    ZYKStatus verifyToken(const unsigned char* token, uint32_t id);
};

} // namespace zyk
