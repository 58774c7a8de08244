// Opens the Privacy Zone: asks for the password (or uses the computer's trust token), shows
// the message for every answer of the drive, slides out the hint panel, opens the settings,
// and leads to a reformat when the drive has locked the zone. DoModal answers IDOK after a
// successful login, IDCANCEL after Cancel or when the wrong-password box ended it, and 0 after
// the settings or a reformat left the drive without Privacy Zone.
#pragma once

#include "SkinButton.h"
#include "SkinCheckBox.h"
#include "SkinDialog.h"
#include "SkinLabel.h"
#include "XWLoginHint.h"

class CWrongPasswordMsgDlg;

class CXWLogin : public CSkinDialog {
public:
    enum { IDD = 138 };
    // The password edit holds at most this many characters.
    static const int kMaxPassword = 16;

    explicit CXWLogin(CWnd* parent = nullptr);
    ~CXWLogin() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnOK() override;

    // One login attempt, with the trust token or the edit's password: 1 on success, else 0.
    int TryLogin(BOOL trusted);

    // The process-wide hint-shown flag of the login dialog.
    static bool IsHintShown() { return s_bHintShown; }
    // The wrong-password box made at initialisation (null before).
    CWrongPasswordMsgDlg* GetWrongPasswordBox() const { return m_pWrongPasswordBox; }

    CSkinCheckBox m_chkTrust;     // 1112
    CSkinButton m_btnHint;        // 1004
    CSkinButton m_btnSettings;    // 1003
    CSkinButton m_btnCancel;      // 2
    CSkinButton m_btnOk;          // 1
    CSkinLabel m_lblPassword;     // 1091
    CEdit m_editPassword;         // 1002
    CString m_strPassword;        // exchanged with 1002
    BYTE m_bHintCreated = 0;
    CXWLoginHint m_hintPanel;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;

    // Layout, texts and the trust box; rerun after the settings changed the language.
    void SetupControls();
    // Ticks the trust box and disables the edit on a trusted computer, else the reverse.
    void SyncTrust();
    void OnLoginSucceeded();
    void OnWrongPassword();
    void OnDeviceBusy();
    void OnDeviceError();
    // Focuses the password edit with its whole text selected.
    void SelectPassword();
    // Shows a message box with texts from the string table.
    INT_PTR ShowMessage(UINT textId, UINT captionId, UINT buttons, UINT picture);

    void OnTrustClicked();
    void OnHint();
    void OnSettings();
    void OnDestroy();

    CWrongPasswordMsgDlg* m_pWrongPasswordBox = nullptr;
    static bool s_bHintShown;

    DECLARE_MESSAGE_MAP()
};
