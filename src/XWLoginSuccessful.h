// Confirms a successful login; its check box stores the wish not to see it again.
#pragma once

#include "SkinButton.h"
#include "SkinCheckBox.h"
#include "SkinDialog.h"
#include "SkinLabel.h"

class CXWLoginSuccessful : public CSkinDialog {
public:
    enum { IDD = 167 };

    explicit CXWLoginSuccessful(CWnd* parent = nullptr);
    ~CXWLoginSuccessful() override;

    BOOL OnInitDialog() override;
    // Writes the check box state as "LoginConfirmation" and ends with IDOK.
    void OnOK() override;

    CSkinLabel m_lblMessage;   // 1078
    CSkinButton m_btnOk;       // 1
    CSkinCheckBox m_chkShowNext; // 1076

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;

    DECLARE_MESSAGE_MAP()
};
