// ShellLink: a shortcut object (IShellLinkA with IPersistFile) kept in the documented
// shell-link file format: a 76-byte header, a link-info block with the target's volume and
// local path, then the description, working folder and arguments as counted UTF-16 texts,
// ended by an empty extra-data block.
#include "com/ComClasses.h"
#include "kernel/FileSystem.h"
#include "win32.h"

#include <atomic>
#include <cstring>
#include <string>

// Keeps a shortcut's fields in memory and turns them into file bytes and back. Setters change
// single fields and mark the object dirty. Save has serialise build the whole file in one string;
// Load reads the whole file and hands it to parse, which replaces the fields only once every block
// has passed its checks. Serialise and parse must agree on flags, offsets and block order.
// Descriptive texts are UTF-8 in memory and are written as counted UTF-16, while the target path
// is stored in its narrow form.
const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Link flags of the header.
constexpr uint32_t kHasLinkInfo = 0x02;
constexpr uint32_t kHasName = 0x04;
constexpr uint32_t kHasRelativePath = 0x08;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
// Tells parse how wide the counted texts are: a count of 5 covers 10 bytes with the bit and 5
// without. serialise sets it in each file, since putCounted writes UTF-16.
constexpr uint32_t kIsUnicode = 0x80;
constexpr uint32_t kHasTargetIdList = 0x01;
constexpr uint32_t kHeaderSize = 0x4C;
// The longest shortcut file read; real ones are a few hundred bytes.
constexpr DWORD kMaxLinkFile = 1024 * 1024;
// Longest text kept per field (the count of a counted text is 16 bits).
constexpr size_t kMaxField = 0x7FFF;

// Appends the low 16 bits, low byte first, by shifting, so the host's byte order does not matter:
// 0x1234 becomes 34 12.
void putU16(std::string& b, uint32_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
}
void putU32(std::string& b, uint32_t v) {
    putU16(b, v & 0xFFFF);
    putU16(b, v >> 16);
}
// Overwrites four bytes already present. serialise uses it to fill in block sizes that are known
// only once the block is complete.
void setU32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Does no range check: the caller must know that two bytes exist at this offset. Without the
// uint8_t casts, a byte such as 0xFF would sign-extend where char is signed and spoil the upper
// bits.
uint32_t getU16(const std::string& b, size_t at) {
    return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t getU32(const std::string& b, size_t at) {
    return getU16(b, at) | getU16(b, at + 2) << 16;
}

// Works in two passes: one asks for the length, the other fills a string of exactly that size. The
// explicit length means no terminator is counted. Empty text returns early because the API rejects
// a zero length.
std::u16string toWide(const std::string& text) {
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::u16string w(size_t(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), reinterpret_cast<LPWSTR>(w.data()), n);
    return w;
}

std::string toNarrow(const char16_t* text, size_t length) {
    if (length == 0)
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text), int(length), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0)
        return {};
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text), int(length), s.data(), n, nullptr,
                        nullptr);
    return s;
}

std::string fileNameOf(LPCOLESTR name) {
    size_t n = 0;
    while (name[n] && n < MAX_PATH * 4)
        ++n;
    return toNarrow(reinterpret_cast<const char16_t*>(name), n);
}

// The count is in UTF-16 units and no terminator follows: ab becomes 02 00 61 00 62 00. UTF-8
// needs at least one byte per UTF-16 unit, so a field within setText's byte limit also fits the
// 16-bit count.
void putCounted(std::string& b, const std::string& text) {
    std::u16string w = toWide(text);
    putU16(b, uint32_t(w.size()));
    for (char16_t c : w)
        putU16(b, c);
}

// Keeps one byte of cch for the terminator and cuts longer text without an error: with cch 4,
// hello comes out as hel and a zero.
HRESULT copyOut(const std::string& text, LPSTR out, int cch) {
    if (!out || cch <= 0)
        return E_INVALIDARG;
    size_t n = std::min(text.size(), size_t(cch - 1));
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return S_OK;
}

// strnlen looks at no more than kMaxField + 1 bytes, enough to tell the accepted 32767 from
// anything longer. On failure the field and the dirty flag stay as they were; an empty text is
// accepted and clears the field.
HRESULT setText(std::string* field, LPCSTR text, bool* dirty) {
    if (!text)
        return E_INVALIDARG;
    size_t n = strnlen(text, kMaxField + 1);
    if (n > kMaxField)
        return E_INVALIDARG;
    field->assign(text, n);
    *dirty = true;
    return S_OK;
}

class ShellLink final : public IShellLinkA, public IPersistFile {
public:
    // Each base has its own address within the object, so the casts decide which one the caller
    // gets. IUnknown is answered through IShellLinkA every time, because COM clients compare
    // IUnknown pointers to tell whether two interfaces belong to one object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellLinkA))
            *ppv = static_cast<IShellLinkA*>(this);
        else if (IsEqualIID(riid, IID_IPersistFile) || IsEqualIID(riid, IID_IPersist))
            *ppv = static_cast<IPersistFile*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        // The count is kept in a local because m_refs is gone after the delete.
        ULONG left = ULONG(--m_refs);
        if (left == 0)
            delete this;
        return left;
    }

    // IShellLinkA
    HRESULT GetPath(LPSTR pszFile, int cch, void* pfd, DWORD) override {
        if (pfd)
            std::memset(pfd, 0, sizeof(WIN32_FIND_DATAA));
        HRESULT hr = copyOut(m_path, pszFile, cch);
        // With no target the buffer holds an empty string and S_FALSE says so; a copy error takes
        // precedence.
        return FAILED(hr) ? hr : m_path.empty() ? S_FALSE : S_OK;
    }
    HRESULT GetIDList(void** ppidl) override {
        if (ppidl)
            *ppidl = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetIDList(const void*) override { return E_NOTIMPL; }
    HRESULT GetDescription(LPSTR pszName, int cch) override { return copyOut(m_description, pszName, cch); }
    HRESULT SetDescription(LPCSTR pszName) override { return setText(&m_description, pszName, &m_dirty); }
    HRESULT GetWorkingDirectory(LPSTR pszDir, int cch) override { return copyOut(m_workingDir, pszDir, cch); }
    HRESULT SetWorkingDirectory(LPCSTR pszDir) override { return setText(&m_workingDir, pszDir, &m_dirty); }
    HRESULT GetArguments(LPSTR pszArgs, int cch) override { return copyOut(m_arguments, pszArgs, cch); }
    HRESULT SetArguments(LPCSTR pszArgs) override { return setText(&m_arguments, pszArgs, &m_dirty); }
    HRESULT GetHotkey(WORD* pwHotkey) override {
        if (!pwHotkey)
            return E_POINTER;
        *pwHotkey = m_hotkey;
        return S_OK;
    }
    HRESULT SetHotkey(WORD wHotkey) override {
        m_hotkey = wHotkey;
        m_dirty = true;
        return S_OK;
    }
    HRESULT GetShowCmd(int* piShowCmd) override {
        if (!piShowCmd)
            return E_POINTER;
        *piShowCmd = m_showCmd;
        return S_OK;
    }
    HRESULT SetShowCmd(int iShowCmd) override {
        m_showCmd = iShowCmd;
        m_dirty = true;
        return S_OK;
    }
    HRESULT GetIconLocation(LPSTR pszIconPath, int cch, int* piIcon) override {
        if (piIcon)
            *piIcon = m_iconIndex;
        return copyOut(m_iconPath, pszIconPath, cch);
    }
    HRESULT SetIconLocation(LPCSTR pszIconPath, int iIcon) override {
        m_iconIndex = iIcon;
        // A null icon path becomes an empty one, since setText refuses null; serialise then leaves
        // the icon text out.
        return setText(&m_iconPath, pszIconPath ? pszIconPath : "", &m_dirty);
    }
    HRESULT SetRelativePath(LPCSTR pszPathRel, DWORD) override {
        return setText(&m_relative, pszPathRel, &m_dirty);
    }
    HRESULT Resolve(HWND, DWORD) override { return S_OK; }
    // The target is kept as a full path, as the shell makes it.
    HRESULT SetPath(LPCSTR pszFile) override {
        if (!pszFile)
            return E_INVALIDARG;
        qmplat::ResolvedPath full;
        // Empty text is refused before it is resolved, so SetPath cannot clear a target. On
        // failure m_path keeps its old value.
        if (*pszFile == 0 || qmplat::resolvePath(pszFile, &full) != ERROR_SUCCESS)
            return E_INVALIDARG;
        m_path = full.display();
        m_dirty = true;
        return S_OK;
    }

    // IPersistFile
    HRESULT GetClassID(CLSID* pClassID) override {
        if (!pClassID)
            return E_POINTER;
        *pClassID = CLSID_ShellLink;
        return S_OK;
    }
    // S_OK means changed, S_FALSE unchanged. Callers must compare with S_OK, because SUCCEEDED
    // holds for both.
    HRESULT IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    HRESULT Load(LPCOLESTR pszFileName, DWORD) override {
        if (!pszFileName)
            return E_INVALIDARG;
        std::string name = fileNameOf(pszFileName);
        HANDLE h =
            CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        std::string bytes;
        char buffer[4096];
        DWORD got = 0;
        DWORD e = ERROR_SUCCESS;
        // ReadFile reports the end of the file as success with zero bytes. The size test follows
        // each block, so the string can exceed kMaxLinkFile by at most one buffer before reading
        // stops.
        for (;;) {
            if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
                e = GetLastError();
                break;
            }
            if (got == 0)
                break;
            bytes.append(buffer, got);
            if (bytes.size() > kMaxLinkFile) {
                e = ERROR_INVALID_DATA;
                break;
            }
        }
        CloseHandle(h);
        if (e != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(e);
        HRESULT hr = parse(bytes);
        // The new name and the clean state are taken on only after a good parse; otherwise the
        // object keeps its earlier fields, file and dirty flag.
        if (SUCCEEDED(hr)) {
            m_file = name;
            m_dirty = false;
        }
        return hr;
    }
    HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) override {
        std::string name = pszFileName ? fileNameOf(pszFileName) : m_file;
        if (name.empty())
            return E_INVALIDARG;
        // Built before the file is opened, because CREATE_ALWAYS empties an existing file at once.
        std::string bytes = serialise();
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return HRESULT_FROM_WIN32(GetLastError());
        DWORD written = 0;
        BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        DWORD e = ok ? DWORD(ERROR_SUCCESS) : GetLastError();
        // A failed close counts as a failed save, since a write error may surface that late. If
        // the write failed already, its error is the one kept.
        if (!CloseHandle(h) && e == ERROR_SUCCESS)
            e = GetLastError();
        if (e != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(e);
        if (fRemember || !pszFileName)
            m_file = name;
        m_dirty = false;
        return S_OK;
    }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPOLESTR* ppszFileName) override {
        if (ppszFileName)
            *ppszFileName = nullptr;
        return m_file.empty() ? S_FALSE : E_NOTIMPL;
    }

private:
    // Each optional flag stands for a non-empty field, and the same flags decide below which
    // blocks are written, so header and body agree. The texts carry no tag of their own: parse
    // tells them apart by flags and order alone.
    std::string serialise() const {
        std::string b;
        uint32_t flags = kIsUnicode;
        if (!m_path.empty())
            flags |= kHasLinkInfo;
        if (!m_description.empty())
            flags |= kHasName;
        if (!m_relative.empty())
            flags |= kHasRelativePath;
        if (!m_workingDir.empty())
            flags |= kHasWorkingDir;
        if (!m_arguments.empty())
            flags |= kHasArguments;
        if (!m_iconPath.empty())
            flags |= kHasIconLocation;

        // What the target is now: attributes, times and size, when it exists.
        WIN32_FIND_DATAA fd{};
        if (!m_path.empty()) {
            // Serves as a lookup of one name, so the handle is closed at once. A missing target is
            // no error: its attributes, times and size are written as zeros.
            HANDLE find = FindFirstFileA(m_path.c_str(), &fd);
            if (find != INVALID_HANDLE_VALUE)
                FindClose(find);
            else
                std::memset(&fd, 0, sizeof fd);
        }

        // From here the header has a fixed layout, which parse reads by offset: flags at 0x14,
        // icon index at 0x38, show command at 0x3C, hotkey at 0x40. A field added or dropped would
        // shift those after it and break the 76-byte size.
        putU32(b, kHeaderSize);
        putU32(b, CLSID_ShellLink.Data1);
        putU16(b, CLSID_ShellLink.Data2);
        putU16(b, CLSID_ShellLink.Data3);
        b.append(reinterpret_cast<const char*>(CLSID_ShellLink.Data4), 8);
        putU32(b, flags);
        putU32(b, fd.dwFileAttributes);
        for (const FILETIME& t : {fd.ftCreationTime, fd.ftLastAccessTime, fd.ftLastWriteTime}) {
            putU32(b, t.dwLowDateTime);
            putU32(b, t.dwHighDateTime);
        }
        putU32(b, fd.nFileSizeLow);
        putU32(b, uint32_t(m_iconIndex));
        putU32(b, uint32_t(m_showCmd));
        putU16(b, m_hotkey);
        putU16(b, 0);
        putU32(b, 0);
        putU32(b, 0);

        if (flags & kHasLinkInfo) {
            std::string root = m_path.substr(0, 3);
            UINT type = GetDriveTypeA(root.c_str());
            DWORD serial = 0;
            char label[MAX_PATH] = "";
            if (!GetVolumeInformationA(root.c_str(), label, sizeof label, &serial, nullptr, nullptr, nullptr,
                                       0)) {
                serial = 0;
                label[0] = 0;
            }
            std::string volume;
            putU32(volume, 0); // size, set below
            putU32(volume, type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR ? DRIVE_FIXED : type);
            putU32(volume, serial);
            // Offset of the label, just behind the block's four 4-byte fields. With the label DATA
            // the block is 16 + 5 = 21 bytes.
            putU32(volume, 0x10);
            volume.append(label, std::strlen(label) + 1);
            setU32(volume, 0, uint32_t(volume.size()));

            const uint32_t headerSize = 0x1C;
            std::string info;
            putU32(info, 0); // size, set below
            putU32(info, headerSize);
            putU32(info, 1); // VolumeIDAndLocalBasePath
            putU32(info, headerSize);
            // Offsets count from the start of the info block. For C:\a.txt (8 bytes) and an empty
            // label, volume is 17 bytes, the path starts at 28 + 17 = 45, the suffix at 45 + 8 + 1
            // = 54, and the block ends at 55.
            putU32(info, uint32_t(headerSize + volume.size()));
            putU32(info, 0);
            putU32(info, uint32_t(headerSize + volume.size() + m_path.size() + 1));
            info += volume;
            info.append(m_path.c_str(), m_path.size() + 1);
            info.push_back('\0'); // empty common path suffix
            setU32(info, 0, uint32_t(info.size()));
            b += info;
        }
        if (flags & kHasName)
            putCounted(b, m_description);
        if (flags & kHasRelativePath)
            putCounted(b, m_relative);
        if (flags & kHasWorkingDir)
            putCounted(b, m_workingDir);
        if (flags & kHasArguments)
            putCounted(b, m_arguments);
        if (flags & kHasIconLocation)
            putCounted(b, m_iconPath);
        putU32(b, 0); // terminal extra-data block
        return b;
    }

    // Reads a shortcut file; every offset and count is checked against the bytes read.
    HRESULT parse(const std::string& b) {
        const HRESULT bad = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
        // The length is tested first, as the reads have no check of their own. It also covers the
        // header fields read at the end.
        if (b.size() < kHeaderSize || getU32(b, 0) != kHeaderSize || getU32(b, 4) != CLSID_ShellLink.Data1)
            return bad;
        uint32_t flags = getU32(b, 0x14);
        size_t at = kHeaderSize;
        if (flags & kHasTargetIdList) {
            if (at + 2 > b.size())
                return bad;
            // Steps over the count and the list. This may land past the end of the data, which the
            // test before the next block's read catches.
            at += 2 + getU16(b, at);
        }
        std::string path;
        if (flags & kHasLinkInfo) {
            if (at + 0x1C > b.size())
                return bad;
            uint32_t size = getU32(b, at);
            // The test above keeps at within b, so the subtraction cannot wrap, whereas adding an
            // unchecked size to at could overflow where size_t is 32 bits.
            if (size < 0x1C || size > b.size() - at)
                return bad;
            // Cut out as its own string so that the searches for terminators cannot run on into
            // the bytes after the block.
            std::string info = b.substr(at, size);
            uint32_t infoFlags = getU32(info, 8);
            uint32_t baseOffset = getU32(info, 16);
            uint32_t suffixOffset = getU32(info, 24);
            if (infoFlags & 1) {
                if (baseOffset >= info.size() || suffixOffset >= info.size())
                    return bad;
                size_t end = info.find('\0', baseOffset);
                size_t suffixEnd = info.find('\0', suffixOffset);
                if (end == std::string::npos || suffixEnd == std::string::npos)
                    return bad;
                path = info.substr(baseOffset, end - baseOffset) +
                       info.substr(suffixOffset, suffixEnd - suffixOffset);
            }
            at += size;
        }
        bool unicode = flags & kIsUnicode;
        // Reads one text and moves at past it, so calls must follow the file's order. Texts
        // without the Unicode flag are taken over byte for byte.
        auto counted = [&](std::string* out) {
            if (at + 2 > b.size())
                return false;
            size_t count = getU16(b, at);
            at += 2;
            size_t bytes = unicode ? count * 2 : count;
            if (bytes > b.size() - at)
                return false;
            if (unicode) {
                std::u16string w(count, u'\0');
                for (size_t i = 0; i < count; ++i)
                    w[i] = char16_t(getU16(b, at + 2 * i));
                *out = toNarrow(w.data(), w.size());
            } else {
                out->assign(b, at, count);
            }
            at += bytes;
            return true;
        };
        std::string description, relative, workingDir, arguments, iconPath;
        // The chain runs left to right, matching the order in serialise, and stops at the first
        // text that does not fit. A clear flag skips its text without moving at.
        if (((flags & kHasName) && !counted(&description)) ||
            ((flags & kHasRelativePath) && !counted(&relative)) ||
            ((flags & kHasWorkingDir) && !counted(&workingDir)) ||
            ((flags & kHasArguments) && !counted(&arguments)) ||
            ((flags & kHasIconLocation) && !counted(&iconPath)))
            return bad;
        // No check follows, so a bad file has returned before any member changes.
        m_path = path;
        m_description = description;
        m_relative = relative;
        m_workingDir = workingDir;
        m_arguments = arguments;
        m_iconPath = iconPath;
        m_iconIndex = int(getU32(b, 0x38));
        m_showCmd = int(getU32(b, 0x3C));
        m_hotkey = WORD(getU16(b, 0x40));
        return S_OK;
    }

    std::atomic<long> m_refs{1};
    std::string m_path, m_description, m_workingDir, m_arguments, m_iconPath, m_relative, m_file;
    int m_iconIndex = 0;
    int m_showCmd = 1; // SW_SHOWNORMAL
    WORD m_hotkey = 0;
    bool m_dirty = false;
};

} // namespace

namespace qmplat {

// The cast goes through IShellLinkA because ShellLink has two IUnknown bases and a direct
// conversion would be ambiguous. The count starts at 1, so the receiver owns that reference and
// must release it.
ComClass shellLinkClass() {
    return ComClass{CLSID_ShellLink, CLSCTX_INPROC_SERVER, [] { return true; },
                    []() -> IUnknown* { return static_cast<IShellLinkA*>(new ShellLink); }};
}

} // namespace qmplat
