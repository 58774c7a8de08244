// What the tests of the login, logout, recovery and language dialogs share: clicks on the
// dialogs' items, a modal run with the user's steps, and a file that keeps a volume busy.
#pragma once

#include "LangStrings.h"
#include "ScriptedUser.h"

#include "mfc/afxwin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace logintest {

inline HWND item(HWND dialog, int id) {
    return ::GetDlgItem(dialog, id);
}

// Posts the click of the button `id`, as the button itself would.
inline void clickButton(HWND dialog, int id) {
    ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(item(dialog, id)));
}

inline CRect rectOf(HWND h) {
    CRect r;
    ::GetWindowRect(h, &r);
    return r;
}

// Reads the language lists of the machine again and turns to `language`.
inline void reloadLanguages(WORD language = 0x0409) {
    CLangStrings::ResetForTesting();
    CLangStrings::InitLanguages(CLangStrings::kLanguageNameId);
    CLangStrings::SetLanguage(language);
}

// The visible child page of `dialog` that holds the item `id`; null when none does.
inline HWND visiblePageWith(HWND dialog, int id) {
    for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        if (::GetDlgItem(c, id) && ::IsWindowVisible(c))
            return c;
    return nullptr;
}

// Runs the dialog modally with the user's steps; fails the test when a step was not reached.
inline INT_PTR run(CDialog& dlg, dlgtest::ScriptedUser& user) {
    user.start();
    INT_PTR answer = dlg.DoModal();
    user.stop();
    EXPECT_TRUE(user.done()) << "steps left: " << user.pending();
    return answer;
}

// What the dialog showed after the keys of pressSwallowedKeys.
struct KeysOutcome {
    bool stillOpen = false;
    DWORD selStart = 99, selEnd = 99;
};

// Steps that put `text` in the edit `editId` with the caret at its end and press Escape, the
// left arrow and `arrow`; then the next step records whether the dialog stayed and where the
// caret is, and ends the dialog with `finish`.
inline void pressSwallowedKeys(dlgtest::ScriptedUser& user, int editId, const std::string& text, WPARAM arrow,
                               KeysOutcome& outcome, std::function<void(HWND)> finish) {
    user.onDialog("keys", editId, [editId, text, arrow](HWND d) {
        HWND edit = item(d, editId);
        ::SetWindowTextA(edit, text.c_str());
        ::SetFocus(edit);
        const WPARAM end = WPARAM(text.size());
        ::SendMessageA(edit, EM_SETSEL, end, LPARAM(end));
        ::PostMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 0);
        ::PostMessageA(edit, WM_KEYDOWN, VK_LEFT, 0);
        ::PostMessageA(edit, WM_KEYDOWN, arrow, 0);
    });
    user.onDialog("still open", editId, [editId, &outcome, finish](HWND d) {
        outcome.stillOpen = ::IsWindowVisible(d);
        ::SendMessageA(item(d, editId), EM_GETSEL, reinterpret_cast<WPARAM>(&outcome.selStart),
                       reinterpret_cast<LPARAM>(&outcome.selEnd));
        finish(d);
    });
}

// A file created and kept open in the root of a drive, so that its volume cannot be locked.
class BusyFile {
public:
    BusyFile() = default;
    BusyFile(const BusyFile&) = delete;
    BusyFile& operator=(const BusyFile&) = delete;
    ~BusyFile() { close(); }

    ::testing::AssertionResult open(char letter, const std::string& name) {
        close();
        const std::string path = std::string(1, letter) + ":\\" + name;
        m_file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE)
            return ::testing::AssertionFailure() << path << ": error " << ::GetLastError();
        return ::testing::AssertionSuccess();
    }
    void close() {
        if (m_file != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

} // namespace logintest
