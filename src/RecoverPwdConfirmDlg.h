// Asks for a password twice before a lost Privacy Zone is recovered: both entries must be
// present and equal. After IDOK the caller reads the password from m_strPassword (and wipes
// it when done).
#pragma once

#include "SkinButton.h"
#include "SkinDialog.h"
#include "SkinLabel.h"
#include "XWLoginHint.h"

class CRecoverPwdConfirmDlg : public CSkinDialog {
public:
    enum { IDD = 262 };
    // Each entry holds at most this many characters.
    static const int kMaxPassword = 16;

    explicit CRecoverPwdConfirmDlg(CWnd* parent = nullptr);
    ~CRecoverPwdConfirmDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // Checks the entries; ends with IDOK only when both are present and equal.
    void OnOK() override;

    // The process-wide hint-shown flag of this dialog class (not the login dialog's).
    static bool IsHintShown() { return s_bHintShown; }

    CEdit m_editPassword;      // 1113
    CEdit m_editRetype;        // 1005
    CSkinButton m_btnOk;       // 1
    CSkinButton m_btnCancel;   // 2
    CSkinButton m_btnHint;     // 1004
    CSkinLabel m_lblPassword;  // 1091
    CSkinLabel m_lblRetype;    // 1092
    CString m_strEntry;        // exchanged with 1113
    CString m_strRetype;       // exchanged with 1005
    CXWLoginHint m_hintPanel;
    BYTE m_bHintCreated = 0;
    // The confirmed password, valid after IDOK.
    CString m_strPassword;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;
    void OnHint();
    // Shows an error box (text id) and returns the focus to `edit` with its text selected.
    void Refuse(UINT textId, CEdit& edit);

    static bool s_bHintShown;

    DECLARE_MESSAGE_MAP()
};
