/*
 * Runs the settings window, which holds two modeless pages and shows one at a time: the desktop
 * page and the device page for the reformat. OnInitDialog creates both and picks the first from
 * m_bFirstUse and m_bFormatMode, so these must be set before the dialog opens. m_bDevicePage
 * records which page is showing and decides what OK and Cancel act on. In the two format modes
 * leaving the device page ends the dialog; otherwise it leads back to the desktop page. Special
 * results tell the caller that the zone is gone or locked.
 */
#include "XWSettingsDlg.h"

#include "AppOperations.h"
#include "LangStrings.h"
#include "PasswordChangeDlg.h"
#include "QJMessageBoxDlg.h"
#include "ResourceSymbols.h"
#include "VersionInfo.h"
#include "XWOp.h"

namespace {
constexpr UINT kTemplate = 165;
constexpr UINT kBackground = 178;
constexpr UINT kDeviceTemplate = 164;
constexpr UINT kDesktopTemplate = 153;
constexpr WORD kFormatButton = 1044;
constexpr WORD kChangePasswordButton = 1045;
constexpr WORD kVersionLine = 1080;
constexpr ULONGLONG kMegabyteDisplay = 8388608;
} // namespace

// The unit follows the drive's capacity and not the value, so all sizes on a page share one unit.
// On a drive of 64 MiB, 10737418 bytes become 10.24; on one of 4 MiB, 1536000 bytes become 1500.
// Text 75 must hold a format for a double and text 74 one for a long, in every language, or the
// output is garbage.
CString SettingsSizeText(UINT value, ULONGLONG capacity) {
    CString text;
    if (capacity > kMegabyteDisplay)
        text.Format(CLangStrings::Text(75), double(value) / 1048576.0);
    else
        text.Format(CLangStrings::Text(74), long(value / 1024));
    return text;
}

void StyleSettingsHeadings(CSkinLabel& title, CSkinLabel& subtitle) {
    title.SetFontBold(true);
    title.SetFontSize(16);
    title.SetTextColor(RGB(0, 0, 0));
    subtitle.SetFontBold(true);
    subtitle.SetFontSize(12);
    subtitle.SetText3D(true, false);
    subtitle.SetTextColor(RGB(103, 103, 103));
    subtitle.SetHighlightColor(RGB(241, 247, 255));
}

BEGIN_MESSAGE_MAP(CXWSettingsDlg, CSkinDialog)
ON_BN_CLICKED(1044, OnFormat)
ON_BN_CLICKED(1045, OnChangePassword)
END_MESSAGE_MAP()

CXWSettingsDlg::CXWSettingsDlg(CWnd* parent) : CSkinDialog(kTemplate, parent) {}

CXWSettingsDlg::~CXWSettingsDlg() = default;

void CXWSettingsDlg::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, kChangePasswordButton, m_btnChangePassword);
    DDX_Control(dx, kFormatButton, m_btnFormat);
    DDX_Control(dx, IDOK, m_btnOk);
    DDX_Control(dx, IDCANCEL, m_btnCancel);
    DDX_Control(dx, kVersionLine, m_version);
}

void CXWSettingsDlg::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

BOOL CXWSettingsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetControlInfo(kVersionLine, "IDC_XW_VERSION", 377, 400, 12, 288);
    SetResizableControlInfo(kFormatButton, "IDC_FORMAT", 364, 385, 12, 63);
    SetResizableControlInfo(kChangePasswordButton, "IDC_CHANGE_PASSWORD_BUTTON", 364, 385, 63, 94);
    SetResizableControlInfo(IDOK, "IDS_OK", 364, 385, 467, 518);
    SetResizableControlInfo(IDCANCEL, "IDS_CANCEL", 364, 385, 528, 579);

    m_btnCancel.SetText(CLangStrings::Text(2), 0);
    m_btnCancel.ApplyStandardSkin();
    m_btnOk.SetText(CLangStrings::Text(1), 8);
    m_btnOk.ApplyStandardSkin();
    m_btnFormat.SetText(CLangStrings::Text(5), 0);
    m_btnFormat.ApplyStandardSkin();
    m_btnChangePassword.SetText(CLangStrings::Text(85), 0);
    m_btnChangePassword.ApplyStandardSkin();

    // Both pages must exist before the choice of page below, since OnFormat shows, hides and fills
    // them.
    m_devicePage.Create(kDeviceTemplate, this);
    m_desktopPage.Create(kDesktopTemplate, this);

    SetControlAnchor(IDCANCEL, 0x1010, 15);
    SetControlFollower(IDOK, IDCANCEL, 8);
    SetControlAnchor(kFormatButton, 0x1001, 15);
    SetControlFollower(kChangePasswordButton, kFormatButton, 10);

    CXWOp* op = CXWOp::Instance();
    CString version =
        CLangStrings::Text(11) + CVersionInfo::GetFileVersionString(CAppOperations::GetAppPath()) + ".";
    // Without a drive object the line ends after the program's own version.
    if (op)
        version += op->GetFirmwareVersion();
    m_version.SetText(version);
    m_version.SetTransparent(TRUE);
    m_version.SetTextColor(RGB(100, 100, 100));
    m_version.SetFontSize(8);

    // Kept in a member because OnFormat hides the button in any case, and ShowDesktopPage must
    // know whether it may come back.
    m_bCanChangePassword = op && op->IsNewerZoneSupported();
    if (!m_bCanChangePassword)
        m_btnChangePassword.ShowWindow(SW_HIDE);

    SetTitleMode(m_bFirstUse);

    if (m_bFirstUse) {
        OnFormat();
        // The device page is already set up when this question appears; any answer but OK ends the
        // dialog at once.
        if (CQJMessageBoxDlg::Show(58, 39, 17, 0) != IDOK) {
            EndDialog(IDCANCEL);
            return FALSE;
        }
    } else if (m_bFormatMode) {
        OnFormat();
    } else {
        m_devicePage.ShowWindow(SW_HIDE);
        m_desktopPage.ShowWindow(SW_SHOW);
    }

    m_bNormalizeFrame = 1;
    InitSkin();
    CenterWindow();
    return TRUE;
}

void CXWSettingsDlg::SetTitleMode(BOOL format) {
    if (format) {
        m_version.ShowWindow(SW_SHOW);
        SetWindowText(CLangStrings::Text(38));
    } else {
        m_version.ShowWindow(SW_HIDE);
        SetWindowText(CLangStrings::Text(37));
    }
}

// Serves as the Format button's handler and as the starting step of both format modes. Setting
// m_bDevicePage sends OK and Cancel to the device page, and InitSliderPosition drops a slider
// position left from an earlier visit.
void CXWSettingsDlg::OnFormat() {
    m_bDevicePage = TRUE;
    m_devicePage.ShowWindow(SW_SHOW);
    m_desktopPage.ShowWindow(SW_HIDE);
    m_btnFormat.ShowWindow(SW_HIDE);
    m_btnChangePassword.ShowWindow(SW_HIDE);
    m_devicePage.InitSliderPosition();
    SetTitleMode(TRUE);
}

// Undoes what OnFormat did. The sizes are read again first, because a reformat may just have
// changed them.
void CXWSettingsDlg::ShowDesktopPage() {
    m_desktopPage.UpdateSizeInfo();
    SetTitleMode(FALSE);
    m_bDevicePage = FALSE;
    m_devicePage.ShowWindow(SW_HIDE);
    m_desktopPage.ShowWindow(SW_SHOW);
    m_btnFormat.ShowWindow(SW_SHOW);
    if (m_bCanChangePassword)
        m_btnChangePassword.ShowWindow(SW_SHOW);
}

void CXWSettingsDlg::OnOK() {
    if (m_bDevicePage) {
        // A nonzero result keeps the page open for another try. Zero also covers a declined format
        // warning, so the zone is checked below and not assumed to be new.
        if (m_devicePage.Apply() != 0)
            return;
        if (m_bFirstUse || m_bFormatMode) {
            EndDialog(IDOK);
            return;
        }
        CXWOp* op = CXWOp::Instance();
        // After a reformat at slider position 0 no zone is left, so the dialog ends with its own
        // result instead of returning to the desktop page.
        if (!op || !op->IsPrivacyZoneCreated()) {
            EndDialog(SETTINGS_ZONE_GONE);
            return;
        }
        ShowDesktopPage();
        return;
    }
    m_desktopPage.Apply();
    EndDialog(IDOK);
}

// In normal use Cancel on the device page only goes back one step; a second Cancel, on the desktop
// page, closes the dialog.
void CXWSettingsDlg::OnCancel() {
    if (m_bDevicePage) {
        m_devicePage.OnCancel();
        if (m_bFirstUse || m_bFormatMode) {
            EndDialog(IDCANCEL);
            return;
        }
        ShowDesktopPage();
        return;
    }
    EndDialog(IDCANCEL);
}

void CXWSettingsDlg::OnChangePassword() {
    CPasswordChangeDlg dlg;
    INT_PTR answer = dlg.DoModal();
    // The flag is looked at only when the password dialog did not end with OK; a locked zone ends
    // the settings too.
    if (answer != IDOK && dlg.IsLockedFlag()) {
        EndDialog(SETTINGS_ZONE_LOCKED);
        return;
    }
    CXWOp* op = CXWOp::Instance();
    if (!op || !op->IsPrivacyZoneCreated()) {
        EndDialog(SETTINGS_ZONE_GONE);
        return;
    }
    // Drops whatever was typed on the device page before the password dialog ran.
    m_devicePage.ClearEdits();
}

BOOL CXWSettingsDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSCOMMAND) {
        // The handle is tested first so that a message without a window cannot match an edit that
        // does not exist yet. Enter pressed in the hint edit arrives here through the device page,
        // which forwards it.
        if (msg->wParam == VK_RETURN && m_devicePage.m_hintEdit.GetSafeHwnd() &&
            msg->hwnd == m_devicePage.m_hintEdit.GetSafeHwnd()) {
            OnOK();
            return TRUE;
        }
        // Escape and the close command are swallowed, which leaves the dialog's buttons as the way
        // out.
        if (msg->wParam == VK_ESCAPE || msg->wParam == SC_CLOSE)
            return TRUE;
    }
    return CSkinDialog::PreTranslateMessage(msg);
}
