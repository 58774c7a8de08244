// Resource directories (the program's and the system modules'), the resource functions and the
// locale functions answered from the machine profile.
#include "user/Resources.h"

#include "com/GlobalMemory.h"
#include "kernel/MachineContext.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace qmplat {

namespace {

// Keeps the resource entries of loaded modules behind one mutex and answers the Win32 resource and
// locale calls from them and from the machine profile. A lookup normalises type and name, collects
// the matching entries in insertion order, then picks one by language. The resulting HRSRC is the
// entry's own address, which the load and size calls check against the set of issued handles
// before reading. Replacing or clearing resources changes only the per-module search lists, so old
// handles and byte pointers keep working.
struct Entry {
    HMODULE module;
    ResourceData data;
};

struct Directory {
    std::mutex mutex;
    // Entries are never freed, so a handle stays readable for the life of the process.
    std::vector<std::unique_ptr<Entry>> all;
    std::set<const Entry*> handles;
    std::map<HMODULE, std::vector<const Entry*>> byModule;
};

// Allocated once and not deleted, so handles and byte pointers stay usable even while static
// objects are being destroyed at exit.
Directory& directory() {
    static auto* d = new Directory;
    return *d;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// A null module means the program itself, as in Win32.
HMODULE moduleOf(HMODULE h) {
    return h ? h : programModule();
}

// Kernel of the searches; directory lock held.
std::vector<const Entry*> matching(HMODULE module, const ResourceName& type, const ResourceName& name,
                                   DWORD* error) {
    // Uses find rather than operator[], so asking about an unknown module does not add an empty
    // list for it.
    auto it = directory().byModule.find(module);
    std::vector<const Entry*> out;
    // Tells the two failures apart: a type with no such name, or no resource of that type. *error
    // is written only when the result is empty.
    bool typeSeen = false;
    if (it != directory().byModule.end()) {
        for (const Entry* e : it->second) {
            if (!(e->data.type == type))
                continue;
            typeSeen = true;
            if (e->data.name == name)
                out.push_back(e);
        }
    }
    if (out.empty())
        *error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return out;
}

// The profile holds the language as hexadecimal text: "0407" gives 0x0407. Text that is empty or
// does not parse yields 0 and so falls back to US English, 0x0409.
LANGID profileLanguage() {
    unsigned long v = std::strtoul(currentProfile().defaultLanguage.c_str(), nullptr, 16);
    return static_cast<LANGID>(v ? v : 0x0409);
}

// Language 0: the user's default language, then US English, then a neutral one, then the first.
const Entry* pickLanguage(const std::vector<const Entry*>& candidates, WORD language) {
    auto find = [&](WORD l) -> const Entry* {
        for (const Entry* e : candidates)
            if (e->data.language == l)
                return e;
        return nullptr;
    };
    // An explicit language must match exactly; a null result here becomes
    // ERROR_RESOURCE_LANG_NOT_FOUND in findResource.
    if (language != 0)
        return find(language);
    // With entries for 0x0407 and 0 and a profile of 0x0411, the first two tries miss and the
    // neutral entry wins over the older 0x0407 one.
    for (WORD l : {static_cast<WORD>(profileLanguage()), static_cast<WORD>(0x0409), static_cast<WORD>(0)})
        if (const Entry* e = find(l))
            return e;
    return candidates.empty() ? nullptr : candidates.front();
}

HRSRC findResource(HMODULE hModule, LPCSTR type, LPCSTR name, WORD language) {
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ResourceName t = ResourceName::fromWin32(type), n = ResourceName::fromWin32(name);
    std::lock_guard<std::mutex> g(directory().mutex);
    DWORD error = 0;
    auto candidates = matching(moduleOf(hModule), t, n, &error);
    if (candidates.empty()) {
        SetLastError(error);
        return nullptr;
    }
    const Entry* e = pickLanguage(candidates, language);
    if (!e) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<Entry*>(e));
}

// Checks the handle by set membership before anything dereferences it, so a stale or made-up value
// gives ERROR_INVALID_HANDLE. Takes the directory mutex itself, which is not recursive, so the
// caller must not hold it. The entry can be read after the lock is released because entries are
// not freed.
const Entry* entryOf(HRSRC h) {
    auto* e = reinterpret_cast<const Entry*>(h);
    std::lock_guard<std::mutex> g(directory().mutex);
    if (!directory().handles.count(e)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return e;
}

// The caller holds the directory lock. An entry with the same type, name and language leaves the
// search list but stays in `all` and `handles`.
void addEntry(HMODULE module, ResourceData data) {
    Directory& d = directory();
    auto& list = d.byModule[module];
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Entry* e) {
                                  return e->data.type == data.type && e->data.name == data.name &&
                                         e->data.language == data.language;
                              }),
               list.end());
    // Must follow the duplicate search, which still reads `data`. The entry lives on the heap, so
    // growth of `all` does not change its address, and that address is the handle.
    d.all.push_back(std::make_unique<Entry>(Entry{module, std::move(data)}));
    d.handles.insert(d.all.back().get());
    list.push_back(d.all.back().get());
}

} // namespace

// Makes both spellings of a numeric name equal: MAKEINTRESOURCE(123) and "#123" each give id 123.
ResourceName ResourceName::fromWin32(LPCSTR name) {
    ResourceName r;
    if (IS_INTRESOURCE(name)) {
        r.id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
        return r;
    }
    if (name[0] == '#' && name[1]) {
        char* end = nullptr;
        unsigned long v = std::strtoul(name + 1, &end, 10);
        // "#0", "#70000" and "#12a" fail this test and are kept as text names.
        if (*end == '\0' && v > 0 && v <= 0xFFFF) {
            r.id = static_cast<WORD>(v);
            return r;
        }
    }
    // Lookups ignore case because the requested name is folded here; operator== compares exactly,
    // so a stored text name must already be in upper case to be found.
    r.text = upper(name);
    return r;
}

bool ResourceName::operator==(const ResourceName& other) const {
    return id == other.id && text == other.text;
}

HMODULE programModule() {
    return GetModuleHandleA(nullptr);
}

void addProgramResource(ResourceData resource) {
    std::lock_guard<std::mutex> g(directory().mutex);
    addEntry(programModule(), std::move(resource));
}

// Only the search list is emptied; handles already given out still load.
void clearProgramResources() {
    std::lock_guard<std::mutex> g(directory().mutex);
    directory().byModule[programModule()].clear();
}

void setModuleResources(HMODULE module, std::vector<ResourceData> resources) {
    std::lock_guard<std::mutex> g(directory().mutex);
    // Clearing and refilling happen under one lock, so no lookup sees a half-filled module. If the
    // vector repeats a type, name and language, the later item wins.
    directory().byModule[module].clear();
    for (auto& r : resources)
        addEntry(module, std::move(r));
}

// Walks all entries, including replaced ones, since their bytes may still be in use. For a pointer
// 30 bytes into a 100-byte resource, *remaining becomes 70; the address just past the end does not
// count as inside.
bool knownMemoryExtent(const void* p, size_t* remaining) {
    auto at = reinterpret_cast<const uint8_t*>(p);
    {
        std::lock_guard<std::mutex> g(directory().mutex);
        for (const auto& e : directory().all) {
            const auto& b = e->data.bytes;
            if (!b.empty() && at >= b.data() && at < b.data() + b.size()) {
                *remaining = static_cast<size_t>(b.data() + b.size() - at);
                return true;
            }
        }
    }
    // Reached after the directory lock is released, so the two locks are not nested.
    return globalBlockExtent(p, remaining);
}

} // namespace qmplat

using namespace qmplat;

// Win32 orders the arguments name, type here but type, name in FindResourceExA; the helper takes
// type first.
HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    return findResource(hModule, lpType, lpName, 0);
}

HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
    return findResource(hModule, lpType, lpName, wLanguage);
}

// The returned handle is the address of the bytes themselves, which is why LockResource can hand
// it back unchanged.
HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo) {
    const Entry* e = entryOf(hResInfo);
    if (!e)
        return nullptr;
    // An empty resource still gets a handle of its own: its entry.
    if (e->data.bytes.empty())
        return const_cast<Entry*>(e);
    return const_cast<uint8_t*>(e->data.bytes.data());
}

LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}

// 0 means either an empty resource or a bad handle; only the latter sets the last error.
DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo) {
    const Entry* e = entryOf(hResInfo);
    return e ? static_cast<DWORD>(e->data.bytes.size()) : 0;
}

// Nothing to release, as the bytes belong to the directory. FALSE is the Win32 success value for
// this call.
BOOL WINAPI FreeResource(HGLOBAL) {
    return FALSE;
}

BOOL WINAPI EnumResourceLanguagesA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, ENUMRESLANGPROCA lpEnumFunc,
                                   LONG_PTR lParam) {
    if (!lpType || !lpName || !lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Copied out under the lock, so the callback may even replace resources without disturbing the
    // loop.
    std::vector<WORD> languages;
    {
        std::lock_guard<std::mutex> g(directory().mutex);
        DWORD error = 0;
        auto candidates = matching(moduleOf(hModule), ResourceName::fromWin32(lpType),
                                   ResourceName::fromWin32(lpName), &error);
        if (candidates.empty()) {
            SetLastError(error);
            return FALSE;
        }
        for (const Entry* e : candidates)
            languages.push_back(e->data.language);
    }
    // The procedure runs without the directory lock: it may look resources up itself.
    for (WORD l : languages) {
        if (!lpEnumFunc(hModule, lpType, lpName, l, lParam)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}

LANGID WINAPI GetUserDefaultLangID(void) {
    return profileLanguage();
}

LCID WINAPI GetUserDefaultLCID(void) {
    return profileLanguage();
}

BOOL WINAPI EnumSystemLocalesA(LOCALE_ENUMPROCA lpLocaleEnumProc, DWORD dwFlags) {
    if (!lpLocaleEnumProc || !(dwFlags & (LCID_INSTALLED | LCID_SUPPORTED))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const std::string& text : currentProfile().installedLanguages) {
        char* end = nullptr;
        unsigned long id = std::strtoul(text.c_str(), &end, 16);
        if (text.empty() || *end != '\0' || id == 0 || id > 0xFFFF)
            continue; // a malformed profile entry names no locale
        // Eight hexadecimal digits and the terminator: 0x0409 becomes "00000409".
        char locale[9];
        std::snprintf(locale, sizeof locale, "%08lX", id);
        // A callback that stops the enumeration still leads to TRUE, unlike in
        // EnumResourceLanguagesA.
        if (!lpLocaleEnumProc(locale))
            break;
    }
    return TRUE;
}
