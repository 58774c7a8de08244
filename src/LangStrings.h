// The application's multilingual string table: the process-wide current language, the
// languages the table holds and the ones installed on the computer, and string loading.
#pragma once

#include "mfc/afxwin.h"

class CLangStrings {
public:
    // Fills the language lists once per process (later calls do nothing): current language
    // 1033, the user default language, the string-table languages of the block that holds
    // `probeId`, and the installed locales.
    static void InitLanguages(UINT probeId);
    // String `id` in the current language; false (text emptied) when the table lacks it.
    static BOOL LoadString(UINT id, CString& text);
    // String `id` in the current language; empty when the table lacks it.
    static CString Text(UINT id);
    // String `id` in `language`; false (text emptied) when the table lacks it.
    static BOOL LoadStringIn(UINT id, WORD language, CString& text);
    // The language's own name (string 76 in that language).
    static BOOL GetLanguageName(WORD language, CString& text);
    static void SetLanguage(WORD language);
    static WORD GetLanguage();
    // The offered languages: the installed ones, in their order, that the table holds.
    static void FillLanguageList(CWordArray& list);
    static WORD GetUserDefaultLanguage();
    static BOOL IsInitialised();

    // Puts the state back to before the first InitLanguages (current language 0, lists
    // empty), so that a test can initialise again on another computer profile.
    static void ResetForTesting();

    // Id of the language name, probed for the table's languages.
    static constexpr UINT kLanguageNameId = 76;
    // Size of the conversion buffer of one string, terminator included.
    static constexpr int kBufferSize = 1024;
};
