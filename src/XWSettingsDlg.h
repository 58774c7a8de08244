// The settings window: hosts the desktop page and the device page (child dialogs), switches
// between them and opens the password change. DoModal answers IDOK, IDCANCEL, 5 when the
// Privacy Zone no longer exists, 6 when a password change ended with the zone locked.
#pragma once

#include "SkinButton.h"
#include "SkinDialog.h"
#include "SkinLabel.h"
#include "XWSettingsDesktop.h"
#include "XWSettingsDevice.h"

// Modal answers of the settings dialog besides IDOK and IDCANCEL.
#define SETTINGS_ZONE_GONE 5
#define SETTINGS_ZONE_LOCKED 6

// Shared by the settings pages.
// The text of a size: MB with two decimals when the drive's capacity is above 8 MiB, else KB.
CString SettingsSizeText(UINT value, ULONGLONG capacity);
// A page's headings: the title bold 16 pt black, the subtitle bold 12 pt grey, raised.
void StyleSettingsHeadings(CSkinLabel& title, CSkinLabel& subtitle);

class CXWSettingsDlg : public CSkinDialog {
public:
    explicit CXWSettingsDlg(CWnd* parent = nullptr);
    ~CXWSettingsDlg() override;

    // Set before DoModal. First use: the device page with the welcome question first.
    void SetFirstUse(BOOL flag) { m_bFirstUse = flag; }
    void SetDevicePage(BOOL flag) { m_bDevicePage = flag; }
    // Forced reformat: the device page only.
    void SetFormatMode(BOOL flag) { m_bFormatMode = flag; }

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnOK() override;
    void OnCancel() override;

    CSkinButton m_btnChangePassword; // 1045
    CSkinButton m_btnFormat;         // 1044
    CSkinButton m_btnOk;             // 1
    CSkinButton m_btnCancel;         // 2
    CSkinLabel m_version;            // 1080
    CXWSettingsDevice m_devicePage;
    CXWSettingsDesktop m_desktopPage;
    BOOL m_bDevicePage = FALSE;
    BOOL m_bFirstUse = FALSE;
    BOOL m_bFormatMode = FALSE;
    BOOL m_bCanChangePassword = FALSE;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void LoadBackground() override;
    void SetTitleMode(BOOL format);
    void ShowDesktopPage();

    void OnFormat();
    void OnChangePassword();

    DECLARE_MESSAGE_MAP()
};
