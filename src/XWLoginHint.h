// The hint panel: a captionless child dialog that slides out below the login dialog (and the
// recovery confirmation) and shows the password hint the drive reports.
#pragma once

#include "SkinDialog.h"
#include "SkinLabel.h"

class CXWLoginHint : public CSkinDialog {
public:
    enum { IDD = 142 };

    explicit CXWLoginHint(CWnd* parent = nullptr);
    ~CXWLoginHint() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // Reads the drive's hint, doubles every "&" and shows it (no text without the device
    // operations object).
    void SetHintText();

    // Slides the panel out below `owner` or back in. `created` records whether the panel's
    // window exists (it is created from its template as a child of `owner` on first use);
    // `shown` is the owner class's process-wide hint-shown flag. Answers false when the
    // panel could not be created.
    static bool Toggle(CDialog* owner, CXWLoginHint& panel, BYTE& created, bool& shown);

    CSkinLabel m_hint; // 1004

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;

    DECLARE_MESSAGE_MAP()
};
