// Changes the Privacy Zone's password and hint. A wrong old password counts like a wrong
// login password (the wrong-password boxes and their counters); when the zone gets locked the
// dialog offers the forced reformat.
#pragma once

#include "SkinButton.h"
#include "SkinDialog.h"
#include "SkinLabel.h"

class CWrongPasswordMsgDlg;

class CPasswordChangeDlg : public CSkinDialog {
public:
    explicit CPasswordChangeDlg(CWnd* parent = nullptr);
    ~CPasswordChangeDlg() override;

    // IDOK after the password was changed, or after the zone got locked and the forced
    // reformat answered IDOK; IDCANCEL otherwise.
    BOOL OnInitDialog() override;
    // Whether the zone got locked during this dialog.
    BOOL IsLockedFlag() const { return m_bLocked; }

    CSkinButton m_btnOk;
    CSkinButton m_btnCancel;
    CSkinLabel m_instruction;
    CSkinLabel m_oldCaption;
    CSkinLabel m_newCaption;
    CSkinLabel m_confirmCaption;
    CSkinLabel m_hintCaption;
    CEdit m_oldEdit;
    CEdit m_newEdit;
    CEdit m_confirmEdit;
    CEdit m_hintEdit;
    CWrongPasswordMsgDlg* m_pWrongPassword = nullptr; // owned
    BOOL m_bLocked = FALSE;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;
    void OnOK() override;
    // Shows an error box and puts the focus, with the text selected, on `edit`.
    void RefuseInput(UINT textId, CEdit& edit);
    void OnWrongPassword();

    DECLARE_MESSAGE_MAP()
};
