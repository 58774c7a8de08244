// The feature object "Cookie API": named values (cookies) and protected tokens in the drive's
// hidden area. Every operation is one cookie session: the device's cookie mutex (named after
// its serial number, shared by every process) is held, the page cache lives for that one
// operation, and changes reach the drive only at its commit.
#pragma once

#include "HAPage.h"
#include "Version.h"
#include "ZYKAPIBase.h"
#include "ZYKStatus.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zyk {

class CHAChunkMgr;
class CHADevicePageIO;
class CHAPageMgr;
class CNamedMutex;

class CCookieImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Cookie API";
    static constexpr const char* MUTEX_PREFIX = "__ZYK_SDK_COOKIE_IMPL_LOCK__";
    enum { TOKEN_SIZE = 48 };

    CCookieImpl();
    explicit CCookieImpl(CZYKImpl* device);
    ~CCookieImpl() override;

    // A copy with members of its own, made for the same device.
    CZYKAPIBase* clone() const override;
    void setDevice(CZYKImpl* device) override;
    // Works on another set of pages (an in-memory set in tests) as a drive of that firmware
    // and serial number; the page set is not owned.
    void usePages(CHAPageIO* pages, const CVersion& firmware, const std::string& serial);

    ZYKStatus setInt(const char* section, const char* name, DWORD value);
    ZYKStatus getInt(const char* section, const char* name, DWORD& value);
    ZYKStatus setString(const char* section, const char* name, const char* text);
    ZYKStatus getString(const char* section, const char* name, char* buffer, DWORD& size);
    ZYKStatus setBinary(const char* section, const char* name, const BYTE* bytes, DWORD length);
    ZYKStatus getBinary(const char* section, const char* name, BYTE* buffer, DWORD& length);
    ZYKStatus deleteEntry(const char* section, const char* name);
    ZYKStatus deleteSection(const char* section);
    ZYKStatus getFreeSpace(unsigned long long& bytes);
    ZYKStatus clearHiddenArea(bool withDirectory);
    ZYKStatus storeToken(const BYTE* token, DWORD id);
    ZYKStatus verifyToken(const BYTE* token, DWORD id);
    ZYKStatus deleteToken(DWORD id);
    ZYKStatus dumpToFile(const char* path, bool dumpBinary);
    ZYKStatus dumpPagesToFile(const char* path, bool asText);
    ZYKStatus dumpPages(std::string& out, bool asText);

    CHAPageMgr* pageManager() const { return m_pPageMgr.get(); }

private:
    friend class CCookieSession;
    CCookieImpl(const CCookieImpl& other);

    template <class Operation> ZYKStatus inSession(Operation operation);
    bool prepare();
    ZYKStatus setRecord(class CCookieRecord& record);
    ZYKStatus commitChanges();
    ZYKStatus tokenKey(BYTE* key16) const;
    ZYKStatus dumpText(std::string& out, bool dumpBinary);
    ZYKStatus writeFile(const char* path, const std::string& bytes);

    std::unique_ptr<CHADevicePageIO> m_pDeviceIO;
    CHAPageIO* m_pIO = nullptr;
    std::unique_ptr<CHAPageMgr> m_pPageMgr;
    std::unique_ptr<CHAChunkMgr> m_pChunkMgr;
    std::unique_ptr<CNamedMutex> m_pMutex;
    CVersion m_firmware;
    std::string m_serial;
};

} // namespace zyk
