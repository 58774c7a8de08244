// Confirms and performs the logout, retrying while the drive is busy. The caller creates it
// modeless from its template and runs its modal loop; with "LogoutConfirmation" set it stays
// hidden and confirms itself. The loop ends with IDOK after a successful logout, IDCANCEL
// after Cancel or a failed automatic logout.
#pragma once

#include "SkinButton.h"
#include "SkinCheckBox.h"
#include "SkinDialog.h"
#include "SkinLabel.h"

class CXWLogout : public CSkinDialog {
public:
    enum { IDD = 156 };
    // Logout calls made while the drive answers busy: the first and this many retries.
    static const int kBusyRetries = 5;

    explicit CXWLogout(CWnd* parent = nullptr);
    ~CXWLogout() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    CSkinLabel m_lblText;        // 1066
    CSkinButton m_btnCancel;     // 2
    CSkinButton m_btnOk;         // 1
    CSkinCheckBox m_chkShowNext; // 1076
    // "LogoutConfirmation" as read at initialisation.
    DWORD m_nLogoutConfirmation = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;
    // Ends the dialog: EndDialog for a modal one, the modal loop for a modeless one.
    void Finish(int result);

    DECLARE_MESSAGE_MAP()
};
