/*
 * Keeps named values and protected tokens as chunks in the pages of a drive's hidden area. A
 * public operation passes a lambda to inSession(), which opens a CCookieSession, runs the lambda
 * and closes again on each way out. Inside, the chunk manager searches and writes chunks in pages
 * cached by the page manager, which reaches the drive through the page I/O object. Changes have to
 * be committed before the lambda returns, because closing drops the cached pages. The managers are
 * built by prepare() or usePages() and thrown away by setDevice().
 */
#include "CookieImpl.h"

#include "CookieRecord.h"
#include "HABuilder.h"
#include "HAChunk.h"
#include "HADevicePageIO.h"
#include "HAPageMgr.h"
#include "Logger.h"
#include "NamedMutex.h"
#include "Rijndeal.h"
#include "SecureWipe.h"
#include "ZYKImpl.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace zyk {

namespace {

// Lowest firmware with token support; the tests use `<`, so 3.0 itself is accepted.
const CVersion kTokenFirmware("3.0");

// Walks with this key meet every cookie.
CCookieRecord anyCookie() {
    return CCookieRecord(CCookieRecord::TYPE_UNDEF, nullptr, nullptr);
}

} // namespace

// One operation: the cookie mutex held, the handle open, the layout checked. Closing drops
// the page cache and the free list and lets the mutex go.
class CCookieSession {
public:
    explicit CCookieSession(CCookieImpl& impl) : m_impl(impl) {}
    ~CCookieSession() { close(); }
    CCookieSession(const CCookieSession&) = delete;
    CCookieSession& operator=(const CCookieSession&) = delete;

    // 0, or why the session could not start; throws CHAWrongVersionException (closed first).
    ZYKStatus open() {
        // prepare() comes first because it creates the managers and the mutex tested after it.
        // Nothing is locked yet, so this return has nothing to undo.
        if (!m_impl.prepare() || !m_impl.m_pPageMgr || !m_impl.m_pMutex || !m_impl.m_pMutex->isValid())
            return ZYK_WRONG_STATE;
        if (m_impl.m_pMutex->lock() != 0)
            return ZYK_LOCK_FAILURE;
        // Set before the steps that can still fail: close() does nothing while this is false, and
        // a failed open would then keep the mutex.
        m_bLocked = true;
        // There is no device I/O object after usePages(), so a foreign page set needs no handle
        // and this step is skipped.
        if (m_impl.m_pDeviceIO && !m_impl.m_pDeviceIO->open()) {
            close();
            return ZYK_COMM_FAILURE;
        }
        try {
            ZYKStatus r = m_impl.m_pPageMgr->open();
            if (r != 0) {
                close();
                return r;
            }
        } catch (...) {
            // The destructor closes as well when the exception leaves inSession(); that second
            // close() finds the flag cleared and returns at once.
            close();
            throw;
        }
        return 0;
    }

    void close() {
        if (!m_bLocked)
            return;
        // Pages and free list describe the area as it was under this lock. Another process may
        // change it once the mutex is free, so neither may survive into the next session. The
        // chunk manager needs no null test, as it is created and reset together with the page
        // manager.
        m_impl.m_pPageMgr->discardPages();
        m_impl.m_pChunkMgr->clearFreeList();
        m_impl.m_pMutex->unlock();
        if (m_impl.m_pDeviceIO)
            m_impl.m_pDeviceIO->close();
        m_bLocked = false;
    }

private:
    CCookieImpl& m_impl;
    bool m_bLocked = false;
};

CCookieImpl::CCookieImpl() : CZYKAPIBase(API_NAME) {}

CCookieImpl::CCookieImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME) {
    setDevice(device);
}

// Copies the base part only. The managers, mutex, serial number and version start out empty, and
// the copy builds its own on first use; pages given by usePages() are not taken over.
CCookieImpl::CCookieImpl(const CCookieImpl& other) : CZYKAPIBase(other) {}

CCookieImpl::~CCookieImpl() = default;

CZYKAPIBase* CCookieImpl::clone() const {
    // The copy owns members of its own; the source keeps its.
    CCookieImpl* copy = new (std::nothrow) CCookieImpl(*this);
    // Without memory the result is null, which the caller has to expect.
    if (copy != nullptr && getDevice() != nullptr)
        copy->setDevice(getDevice());
    return copy;
}

void CCookieImpl::setDevice(CZYKImpl* device) {
    CZYKAPIBase::setDevice(device);
    // Users go before what they use: the chunk manager points to the page manager, which points to
    // the page I/O. The reset also happens when the same device is set again, so its serial number
    // and version are then read afresh.
    m_pChunkMgr.reset();
    m_pPageMgr.reset();
    m_pDeviceIO.reset();
    m_pMutex.reset();
    m_pIO = nullptr;
}

// The members for the device are made on first use: the device calls setDevice while it
// holds its own lock, and they need the device's serial number and version.
bool CCookieImpl::prepare() {
    // The page manager doubles as the "prepared" mark. usePages() sets it too, which is why such
    // an object works without a device.
    if (m_pPageMgr)
        return true;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return false;
    char serial[64] = {};
    unsigned int length = sizeof serial;
    // If the serial number cannot be read it stays empty and the mutex name is the bare prefix, so
    // drives in that state share one lock.
    m_serial = device->getSerialNumber(serial, length) == ZYK_OK ? std::string(serial) : std::string();
    m_firmware = CVersion();
    device->getVersion(m_firmware);
    m_pDeviceIO = std::make_unique<CHADevicePageIO>(device);
    m_pIO = m_pDeviceIO.get();
    m_pMutex = std::make_unique<CNamedMutex>((std::string(MUTEX_PREFIX) + m_serial).c_str());
    // The number of pages depends on the firmware version, so the version has to be read before
    // this line.
    m_pPageMgr = std::make_unique<CHAPageMgr>(m_pIO, CHAPageMgr::pageCountFor(m_firmware), m_firmware);
    m_pPageMgr->setSerial(m_serial);
    m_pChunkMgr = std::make_unique<CHAChunkMgr>(m_pPageMgr.get());
    return true;
}

// Builds the same managers as prepare(), but over the caller's pages, which must stay alive until
// the next setDevice() or usePages(). With the device I/O gone, sessions take the mutex but open
// no handle.
void CCookieImpl::usePages(CHAPageIO* pages, const CVersion& firmware, const std::string& serial) {
    m_pChunkMgr.reset();
    m_pPageMgr.reset();
    m_pDeviceIO.reset();
    m_pIO = pages;
    m_firmware = firmware;
    m_serial = serial;
    m_pMutex = std::make_unique<CNamedMutex>((std::string(MUTEX_PREFIX) + m_serial).c_str());
    m_pPageMgr = std::make_unique<CHAPageMgr>(m_pIO, CHAPageMgr::pageCountFor(m_firmware), m_firmware);
    m_pPageMgr->setSerial(m_serial);
    m_pChunkMgr = std::make_unique<CHAChunkMgr>(m_pPageMgr.get());
}

// The session lives inside the try block, so it is closed before the handler below runs; other
// exception types pass through, also after closing. Operations must not be nested: the end of an
// inner session would discard the pages the outer one still works on, which is why dumpText() asks
// for the free space only after its own session.
template <class Operation> ZYKStatus CCookieImpl::inSession(Operation operation) {
    try {
        CCookieSession session(*this);
        ZYKStatus r = session.open();
        if (r != 0)
            return r;
        return operation();
    } catch (const CHAWrongVersionException& e) {
        // The exception carries the version found. 0 is reported as a failed communication, any
        // other value as a layout of the wrong version.
        return e.version() == 0 ? ZYK_COMM_FAILURE : ZYK_HA_WRONG_VERSION;
    }
}

// Commit, then the merges on their own: a cut-off merge leaves the values as they were.
ZYKStatus CCookieImpl::commitChanges() {
    ZYKStatus r = m_pPageMgr->commit();
    if (r != 0)
        return r;
    m_pChunkMgr->defragment();
    // An error from this second commit is returned although the first one has already stored the
    // change.
    return m_pPageMgr->commit();
}

// Common end of the three setters, and the place where a null section is refused for them. It
// looks for an entry to replace, collects further copies of it, writes, and commits, all within
// one session.
ZYKStatus CCookieImpl::setRecord(CCookieRecord& record) {
    if (record.section() == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return inSession([&]() -> ZYKStatus {
        // A null result has two meanings: the name is new, or the walk broke off. walkError()
        // tells them apart and has to be asked after each walk, before the next one starts.
        auto found = m_pChunkMgr->find(record, CHAChunk::HA_CHUNKID_COOKIE);
        // Behind a chunk that cannot be read the name may exist: nothing is written.
        if (!found && m_pChunkMgr->walkError() != 0)
            return m_pChunkMgr->walkError();
        // Copies a cut-off move left behind the first one go with this write.
        std::vector<std::unique_ptr<CHAChunk>> duplicates;
        if (found) {
            duplicates = m_pChunkMgr->findMore(record, CHAChunk::HA_CHUNKID_COOKIE, *found);
            if (m_pChunkMgr->walkError() != 0)
                return m_pChunkMgr->walkError();
        }
        // `found` is given away here and may be null when the name is new, so it must not be used
        // after this line.
        ZYKStatus r = m_pChunkMgr->write(std::move(found), record, CHAChunkMgr::KIND_COOKIE, &duplicates);
        if (r != 0)
            return r;
        return commitChanges();
    });
}

ZYKStatus CCookieImpl::setInt(const char* section, const char* name, DWORD value) {
    // A null name is replaced in the same way by the setters, the getters and deleteEntry(), so
    // all of them address the same entry.
    CIntCookie record(section, name != nullptr ? name : "", value);
    return setRecord(record);
}

ZYKStatus CCookieImpl::setString(const char* section, const char* name, const char* text) {
    CStringCookie record(section, name != nullptr ? name : "", text != nullptr ? text : "");
    return setRecord(record);
}

ZYKStatus CCookieImpl::setBinary(const char* section, const char* name, const BYTE* bytes, DWORD length) {
    // A null pointer is accepted with length 0, which stores an empty binary value.
    if (bytes == nullptr && length != 0)
        return ZYK_WRONG_PARAMETERS;
    CBinaryCookie record(section, name != nullptr ? name : "", bytes, length);
    return setRecord(record);
}

ZYKStatus CCookieImpl::getInt(const char* section, const char* name, DWORD& value) {
    if (section == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return inSession([&]() -> ZYKStatus {
        CIntCookie key(section, name != nullptr ? name : "");
        auto found = m_pChunkMgr->find(key, CHAChunk::HA_CHUNKID_COOKIE);
        // The walk error goes before "not found", so a damaged or unreadable area is not mistaken
        // for a missing name. `value` keeps its old content in both cases.
        if (!found)
            return m_pChunkMgr->walkError() != 0 ? m_pChunkMgr->walkError() : ZYK_DATA_NOT_FOUND;
        // The cast relies on find() handing back a record of the key's class, so key and cast have
        // to be changed together.
        value = static_cast<CIntCookie&>(*found).value();
        return ZYK_OK;
    });
}

ZYKStatus CCookieImpl::getString(const char* section, const char* name, char* buffer, DWORD& size) {
    if (section == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return inSession([&]() -> ZYKStatus {
        CStringCookie key(section, name != nullptr ? name : "");
        auto found = m_pChunkMgr->find(key, CHAChunk::HA_CHUNKID_COOKIE);
        if (!found)
            return m_pChunkMgr->walkError() != 0 ? m_pChunkMgr->walkError() : ZYK_DATA_NOT_FOUND;
        const char* text = static_cast<CStringCookie&>(*found).text();
        // The size includes the terminating zero: for "abc", 4 bytes are needed, and a size of 3
        // comes back as 4 with ZYK_BUFFER_TOO_SMALL. A null buffer takes the same path whatever
        // the size, which makes it a way to ask for the length.
        DWORD needed = DWORD(std::strlen(text)) + 1;
        if (buffer == nullptr || size < needed) {
            size = needed;
            return ZYK_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, text, needed);
        return ZYK_OK;
    });
}

ZYKStatus CCookieImpl::getBinary(const char* section, const char* name, BYTE* buffer, DWORD& length) {
    if (section == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return inSession([&]() -> ZYKStatus {
        CBinaryCookie key(section, name != nullptr ? name : "");
        auto found = m_pChunkMgr->find(key, CHAChunk::HA_CHUNKID_COOKIE);
        if (!found)
            return m_pChunkMgr->walkError() != 0 ? m_pChunkMgr->walkError() : ZYK_DATA_NOT_FOUND;
        auto& cookie = static_cast<CBinaryCookie&>(*found);
        // With 10 bytes stored and room for 8, length becomes 10 and nothing is copied. A null
        // buffer is refused only if there is something to copy, so an empty value can be read
        // without one.
        if (length < cookie.length() || (buffer == nullptr && cookie.length() > 0)) {
            length = cookie.length();
            return ZYK_BUFFER_TOO_SMALL;
        }
        // memcpy must not be given null pointers, even for 0 bytes.
        if (cookie.length() > 0)
            std::memcpy(buffer, cookie.bytes(), cookie.length());
        return ZYK_OK;
    });
}

ZYKStatus CCookieImpl::deleteEntry(const char* section, const char* name) {
    if (section == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return inSession([&]() -> ZYKStatus {
        CCookieRecord key(CCookieRecord::TYPE_UNDEF, section, name != nullptr ? name : "");
        int deleted = 0;
        // Each pass searches from the start again. The entry just freed is no longer a cookie, so
        // the next match is a further copy of it, and the loop ends when none is left.
        while (auto found = m_pChunkMgr->find(key, CHAChunk::HA_CHUNKID_COOKIE)) {
            CHAFreeChunk freed;
            freed.set_size(found->get_size());
            // The free chunk covers exactly the place and size of the deleted one, so the chunks
            // after it are still found where they were.
            freed.span().place(m_pPageMgr.get(), found->page(), found->offset(), found->get_size());
            ZYKStatus r = freed.write(true);
            // Leaving here skips the commit, and the session's close drops the chunks freed so far
            // along with the cached pages.
            if (r != 0)
                return r;
            ++deleted;
        }
        if (m_pChunkMgr->walkError() != 0)
            return m_pChunkMgr->walkError();
        if (deleted == 0) {
            // Before the name is reported as missing, the directory page is read; if that fails,
            // its error is returned instead.
            ZYKStatus r = m_pPageMgr->readDirectoryPage();
            return r == 0 ? ZYK_DATA_NOT_FOUND : r;
        }
        return commitChanges();
    });
}

ZYKStatus CCookieImpl::deleteSection(const char* section) {
    if (section == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return inSession([&]() -> ZYKStatus {
        // The name stays null here, which matches each name in the section; deleteEntry() replaces
        // a null name and so addresses a single entry.
        CCookieRecord key(CCookieRecord::TYPE_UNDEF, section, nullptr);
        int deleted = 0;
        // Frees one match per pass, as in deleteEntry(), and commits once after the last, so the
        // section's entries go together.
        while (auto found = m_pChunkMgr->find(key, CHAChunk::HA_CHUNKID_COOKIE)) {
            CHAFreeChunk freed;
            freed.set_size(found->get_size());
            freed.span().place(m_pPageMgr.get(), found->page(), found->offset(), found->get_size());
            ZYKStatus r = freed.write(true);
            if (r != 0)
                return r;
            ++deleted;
        }
        if (m_pChunkMgr->walkError() != 0)
            return m_pChunkMgr->walkError();
        if (deleted == 0) {
            ZYKStatus r = m_pPageMgr->readDirectoryPage();
            return r == 0 ? ZYK_DATA_NOT_FOUND : r;
        }
        return commitChanges();
    });
}

ZYKStatus CCookieImpl::getFreeSpace(unsigned long long& bytes) {
    return inSession([&]() -> ZYKStatus {
        CHAFreeChunk prototype;
        unsigned long long total = 0;
        auto chunk = m_pChunkMgr->first(prototype);
        // Even a completely full area has a first chunk, so getting none means the area could not
        // be read.
        if (!chunk)
            return ZYK_COMM_FAILURE;
        for (; chunk; chunk = m_pChunkMgr->next(*chunk, prototype))
            if (chunk->get_type() == CHAChunk::HA_CHUNKID_EMPTY)
                total += chunk->get_size();
        if (m_pChunkMgr->walkError() != 0)
            return m_pChunkMgr->walkError();
        // A full area has no free chunk: 0 bytes free.
        bytes = total;
        return ZYK_OK;
    });
}

// Does not go through inSession(), because opening a session checks the layout and would refuse an
// area of the wrong version. Here such an area can be replaced, so mutex and handle are taken by
// hand.
ZYKStatus CCookieImpl::clearHiddenArea(bool withDirectory) {
    if (!prepare() || !m_pPageMgr || !m_pMutex || !m_pMutex->isValid())
        return ZYK_WRONG_STATE;
    CNamedMutexGuard guard(*m_pMutex);
    if (!guard.isLocked())
        return ZYK_LOCK_FAILURE;
    if (m_pDeviceIO && !m_pDeviceIO->open())
        return ZYK_COMM_FAILURE;
    ZYKStatus r = CHABuilder::buildBlankHA(withDirectory ? CHADirectory::LAYOUT_VERSION : 0, *m_pPageMgr);
    // The cache still holds pages from the rebuild; the next session has to read them from the
    // drive again.
    m_pPageMgr->discardPages();
    if (m_pDeviceIO)
        m_pDeviceIO->close();
    return r;
}

// The key is the first 16 bytes of the serial number, filled up with zeros: 10 characters give 10
// bytes and 6 zeros, 20 characters lose the last 4. storeToken() and verifyToken() must derive it
// alike, and a change here makes tokens already stored fail to verify.
ZYKStatus CCookieImpl::tokenKey(BYTE* key16) const {
    std::memset(key16, 0, 16);
    std::memcpy(key16, m_serial.data(), std::min<size_t>(m_serial.size(), 16));
    return ZYK_OK;
}

ZYKStatus CCookieImpl::storeToken(const BYTE* token, DWORD id) {
    // prepare() fills in the firmware version, so it has to run before the version test, ahead of
    // the session that would call it anyway.
    if (!prepare())
        return ZYK_WRONG_STATE;
    if (m_firmware < kTokenFirmware)
        return ZYK_NOT_SUPPORTED;
    ZYK_ASSERT_TEXT(token != nullptr, "pToken");
    if (token == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return inSession([&]() -> ZYKStatus {
        BYTE key[16];
        tokenKey(key);
        CRijndeal aes;
        aes.setKey(key);
        secureWipe(key, sizeof key);
        CHAProtectedRecord record(id);
        // 48 bytes are three whole AES blocks of 16, so no padding is needed, and the result goes
        // straight into the record to be written.
        bool ok = aes.encrypt(token, record.record(), TOKEN_SIZE);
        aes.release();
        if (!ok)
            return ZYK_INTERNAL_ERROR;
        ZYKStatus r = m_pChunkMgr->write(nullptr, record, CHAChunkMgr::KIND_PROTECTED);
        if (r != 0)
            return r;
        // One commit without the merge pass that commitChanges() adds for cookies.
        return m_pPageMgr->commit();
    });
}

ZYKStatus CCookieImpl::verifyToken(const BYTE* token, DWORD id) {
    if (!prepare())
        return ZYK_WRONG_STATE;
    if (m_firmware < kTokenFirmware)
        return ZYK_NOT_SUPPORTED;
    ZYK_ASSERT_TEXT(token != nullptr, "pToken");
    if (token == nullptr)
        return ZYK_WRONG_PARAMETERS;
    return inSession([&]() -> ZYKStatus {
        CHAProtectedRecord record(id);
        // Only the success of the search is used. The encrypted bytes are read from `record`
        // itself below, so the search has to fill it in.
        if (!m_pChunkMgr->find(record, 0, CHAChunkMgr::KIND_PROTECTED))
            return m_pChunkMgr->protectedStatus();
        BYTE key[16];
        tokenKey(key);
        CRijndeal aes;
        aes.setKey(key);
        secureWipe(key, sizeof key);
        BYTE plain[TOKEN_SIZE];
        bool ok = aes.decrypt(record.record(), plain, TOKEN_SIZE);
        aes.release();
        // If decryption failed, `plain` may be unset; `ok` is tested first so that it is not
        // compared. The comparison has to come before the wipe in the next line.
        bool same = ok && std::memcmp(plain, token, TOKEN_SIZE) == 0;
        secureWipe(plain, sizeof plain);
        if (!ok)
            return ZYK_INTERNAL_ERROR;
        return same ? ZYK_OK : ZYK_AUTH_FAILURE;
    });
}

ZYKStatus CCookieImpl::deleteToken(DWORD id) {
    return inSession([&]() -> ZYKStatus {
        // Needs no key: the token is released by its id alone, and the release takes effect with
        // the commit.
        ZYKStatus r = m_pChunkMgr->releaseProtected(id);
        if (r != 0)
            return r;
        return m_pPageMgr->commit();
    });
}

// Replaces an existing file. An empty text gives an empty file without a write call, and a write
// that stores fewer bytes than asked counts as failed. Each failure is reported as
// ZYK_WRONG_PARAMETERS, whatever the system's reason.
ZYKStatus CCookieImpl::writeFile(const char* path, const std::string& bytes) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ZYK_WRONG_PARAMETERS;
    DWORD done = 0;
    BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    CloseHandle(file);
    return ok && (bytes.empty() || done == bytes.size()) ? ZYK_OK : ZYK_WRONG_PARAMETERS;
}

ZYKStatus CCookieImpl::dumpText(std::string& out, bool dumpBinary) {
    ZYKStatus r = inSession([&]() -> ZYKStatus {
        CCookieRecord key = anyCookie();
        char line[256];
        for (auto chunk = m_pChunkMgr->first(key); chunk; chunk = m_pChunkMgr->next(*chunk, key)) {
            // Chunks of other kinds and cookies that do not parse are left out. parse() has to
            // succeed before section, name and value are read.
            if (chunk->get_type() != CHAChunk::HA_CHUNKID_COOKIE || !chunk->parse())
                continue;
            auto& c = static_cast<CCookieRecord&>(*chunk);
            out += "[" + std::string(c.section()) + " (" + CCookieRecord::typeName(c.valueType()) + ")]\r\n" +
                   c.name() + " = ";
            const BYTE* v = c.valueBytes();
            switch (c.valueType()) {
            case CCookieRecord::TYPE_INT:
                // Shown as a signed number: a stored 0xFFFFFFFF appears as -1.
                std::snprintf(line, sizeof line, "%d\r\n", int(readLE32(v)));
                out += line;
                break;
            case CCookieRecord::TYPE_STRING: {
                std::string text(reinterpret_cast<const char*>(v));
                // 4095 characters is the longest text shown in full; from 4096 on a note takes its
                // place.
                out += text.size() < 4096 ? text + "\r\n" : std::string("string larger then 4096 bytes\r\n");
                break;
            }
            case CCookieRecord::TYPE_BINARY:
                if (dumpBinary)
                    out += std::string(reinterpret_cast<const char*>(v + 4), readLE32(v)) + "\n";
                else
                    out += "binary here - no dump\n";
                break;
            default:
                break;
            }
        }
        return ZYK_OK;
    });
    if (r != 0)
        return r;
    unsigned long long freeBytes = 0;
    // If the free space cannot be found out, the line is just left out and the dump goes on.
    if (getFreeSpace(freeBytes) == ZYK_OK) {
        char line[80];
        std::snprintf(line, sizeof line, "Hidden area free space = %d bytes.\r\n", int(freeBytes));
        out += line;
    }
    return m_pPageMgr->readDirectoryPage();
}

ZYKStatus CCookieImpl::dumpToFile(const char* path, bool dumpBinary) {
    if (path == nullptr || std::strlen(path) <= 1)
        return ZYK_WRONG_PARAMETERS;
    std::string out;
    ZYKStatus r = dumpText(out, dumpBinary);
    ZYKStatus w = writeFile(path, out);
    // The file is written even after a failed dump and then holds what was gathered. A write error
    // takes precedence over the dump's own.
    return w != 0 ? w : r;
}

ZYKStatus CCookieImpl::dumpPages(std::string& out, bool asText) {
    return inSession([&]() -> ZYKStatus {
        for (WORD p = 0; p < m_pPageMgr->pageCount(); ++p) {
            // Page 0 is read as the directory, the others as data. A page that cannot be had is
            // skipped without a mark, so in a raw dump a position does not prove which page it
            // came from.
            CHAPage* page = m_pPageMgr->getPage(p, p == 0 ? CHAPage::KIND_DIRECTORY : CHAPage::KIND_DATA);
            if (page == nullptr)
                continue;
            const BYTE* data = page->buffer() + CHAPage::HEADER_SIZE;
            if (!asText) {
                out.append(reinterpret_cast<const char*>(data), CHAPage::DATA_AREA_SIZE);
                continue;
            }
            char text[32];
            std::snprintf(text, sizeof text, "page: %d             ", int(p));
            out += text;
            for (DWORD i = 0; i < CHAPage::DATA_AREA_SIZE; ++i) {
                std::snprintf(text, sizeof text, " 0x%02X", data[i]);
                out += text;
                // The first break comes at i = 11, so the line that begins with the page label
                // holds 12 bytes; the next comes at i = 27, and lines from then on hold 16.
                if ((i + 5) % 16 == 0)
                    out += "\r\n";
            }
        }
        return m_pPageMgr->readDirectoryPage();
    });
}

ZYKStatus CCookieImpl::dumpPagesToFile(const char* path, bool asText) {
    if (path == nullptr || std::strlen(path) <= 1)
        return ZYK_WRONG_PARAMETERS;
    std::string out;
    ZYKStatus r = dumpPages(out, asText);
    // As in dumpToFile(), pages read before an error are still written out.
    ZYKStatus w = writeFile(path, out);
    return w != 0 ? w : r;
}

} // namespace zyk
