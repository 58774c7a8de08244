/*
 * Loads strings straight from the program's string-table resources in a chosen language, instead
 * of leaving the choice to the system. InitLanguages records which languages the table holds and
 * which locales are installed; FillLanguageList offers their intersection. One process-wide state
 * object holds these lists and the current language, which LoadString and Text pass on to
 * LoadStringIn. The lists are empty until InitLanguages has run, so call it before offering
 * languages.
 */
#include "LangStrings.h"

#include "win32.h"

namespace {

// The string table's conversion asks for composite characters to be checked.
const DWORD kCompositeCheck = 0x00000200;

struct LanguageState {
    BOOL initialised = FALSE;
    WORD userDefault = 0;
    UINT probeId = 0;
    WORD current = 0; // 0 until the lists are first initialised: the system's search order
    CWordArray tableLanguages;
    CWordArray installedLanguages;
};

LanguageState& state() {
    static LanguageState s;
    return s;
}

bool contains(const CWordArray& list, WORD id) {
    for (INT_PTR i = 0; i < list.GetSize(); ++i)
        if (list[i] == id)
            return true;
    return false;
}

// Returning TRUE keeps the enumeration going; the list to fill travels in the param value.
BOOL CALLBACK collectTableLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<CWordArray*>(param)->Add(language);
    return TRUE;
}

// This callback type has no parameter for user data, so the result goes to the shared state.
BOOL CALLBACK collectInstalledLocale(LPSTR locale) {
    if (!locale)
        return TRUE;
    // Locale ids are hexadecimal; the language id is the low 16 bits.
    unsigned long value = 0;
    for (const char* p = locale; *p; ++p) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // "00000409" becomes 0x409, which is 1033.
        value = (value << 4) | unsigned(digit);
    }
    const WORD id = WORD(value & 0xFFFF);
    CWordArray& list = state().installedLanguages;
    // Locales that differ only in their sort order, such as 00000407 and 00010407, share a
    // language id and must be listed once.
    if (!contains(list, id))
        list.Add(id);
    return TRUE;
}

} // namespace

void CLangStrings::InitLanguages(UINT probeId) {
    LanguageState& s = state();
    if (s.initialised)
        return;
    // This replaces a language set earlier, so SetLanguage has to come after the first
    // initialisation to last.
    s.current = 1033;
    s.tableLanguages.RemoveAll();
    s.installedLanguages.RemoveAll();
    s.userDefault = GetUserDefaultLangID();
    s.probeId = probeId;
    ::EnumResourceLanguagesA(nullptr, RT_STRING, MAKEINTRESOURCEA(probeId / 16 + 1), collectTableLanguage,
                             reinterpret_cast<LONG_PTR>(&s.tableLanguages));
    ::EnumSystemLocalesA(collectInstalledLocale, LCID_INSTALLED);
    s.initialised = TRUE;
}

BOOL CLangStrings::LoadString(UINT id, CString& text) {
    return LoadStringIn(id, state().current, text);
}

CString CLangStrings::Text(UINT id) {
    CString text;
    LoadString(id, text);
    return text;
}

BOOL CLangStrings::LoadStringIn(UINT id, WORD language, CString& text) {
    text.Empty();
    // String tables are stored in blocks of 16, numbered from 1: id 76 lies in block 5 (76 / 16 +
    // 1) as entry 12 (76 mod 16).
    HRSRC info = ::FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA(id / 16 + 1), language);
    if (!info)
        return FALSE;
    HGLOBAL data = ::LoadResource(nullptr, info);
    const auto* words = static_cast<const WORD*>(::LockResource(data));
    const DWORD count = ::SizeofResource(nullptr, info) / sizeof(WORD);
    if (!words)
        return FALSE;
    // Skip to entry id mod 16: each entry is its length followed by that many characters.
    DWORD at = 0;
    for (UINT entry = 0; entry < id % 16; ++entry) {
        if (at >= count)
            return FALSE;
        // One word for the length plus the characters: an entry "Yes" moves the position by 4, an
        // empty one by 1.
        at += 1 + words[at];
    }
    if (at >= count)
        return FALSE;
    const DWORD length = words[at];
    // The position is below count here, so the unsigned subtraction cannot wrap.
    if (length == 0 || length > count - at - 1)
        return FALSE; // an empty entry is an absent string; a length past the block is malformed
    char buffer[kBufferSize];
    // One byte stays for the terminator.
    const int converted =
        ::WideCharToMultiByte(CP_ACP, kCompositeCheck, reinterpret_cast<LPCWSTR>(words + at + 1), int(length),
                              buffer, kBufferSize - 1, nullptr, nullptr);
    // The conversion answers 0 when the text needs more than the 1023 bytes offered, so an
    // overlong string is reported as a failure and the caller's text stays empty, not truncated.
    if (converted <= 0)
        return FALSE;
    buffer[converted] = '\0';
    text = buffer;
    return TRUE;
}

BOOL CLangStrings::GetLanguageName(WORD language, CString& text) {
    return LoadStringIn(kLanguageNameId, language, text);
}

void CLangStrings::SetLanguage(WORD language) {
    state().current = language;
}

WORD CLangStrings::GetLanguage() {
    return state().current;
}

// The outer loop runs over the installed list, which sets the order and carries no duplicates.
void CLangStrings::FillLanguageList(CWordArray& list) {
    list.RemoveAll();
    const LanguageState& s = state();
    for (INT_PTR i = 0; i < s.installedLanguages.GetSize(); ++i)
        if (contains(s.tableLanguages, s.installedLanguages[i]))
            list.Add(s.installedLanguages[i]);
}

WORD CLangStrings::GetUserDefaultLanguage() {
    return state().userDefault;
}

BOOL CLangStrings::IsInitialised() {
    return state().initialised;
}

void CLangStrings::ResetForTesting() {
    LanguageState& s = state();
    s.initialised = FALSE;
    s.userDefault = 0;
    s.probeId = 0;
    s.current = 0;
    s.tableLanguages.RemoveAll();
    s.installedLanguages.RemoveAll();
}
