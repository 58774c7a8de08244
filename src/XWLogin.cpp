/*
 * Lets the user log in to the drive with a password or, on a computer it trusts, without one. OnOK
 * picks the way and TryLogin carries it out, then passes the status to a handler that ends the
 * dialog or readies it for another attempt. Wrong passwords and device errors go through one
 * message box object, chosen by firmware, whose lock state decides whether the dialog may go on.
 * SyncTrust keeps the check box and the password field in step with the trust that CXWOp reports.
 */
#include "XWLogin.h"

#include "AppLog.h"
#include "ControlInfo.h"
#include "LangStrings.h"
#include "QJMessageBoxDlg.h"
#include "ResourceSymbols.h"
#include "RetryCountMsgDlg.h"
#include "SystemUtils.h"
#include "WrongPasswordMsgDlg.h"
#include "XWLoginSuccessful.h"
#include "XWOp.h"
#include "XWSettingsDlg.h"

#include <cstring>

namespace {

const UINT kBackground = 184;

// Answers of the drive the dialog acts on.
const int kOk = 0;
const int kDeviceError = 105;
const int kWrongPassword = 200;
const int kBusy = 202;

void raise(HWND hWnd) {
    ::SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The trust box is offered from firmware 5.00 on, except on the 5.2 line.
bool offersTrust(const CString& firmware) {
    // Compared as text: "4.96" fails the first test, "5.00" and "5.12" pass both, and "5.21" is
    // excluded by its first three characters.
    return std::strcmp(firmware, "5.00") >= 0 && std::strncmp(firmware, "5.2", 3) != 0;
}

} // namespace

bool CXWLogin::s_bHintShown = false;

BEGIN_MESSAGE_MAP(CXWLogin, CSkinDialog)
ON_BN_CLICKED(IDC_TRUST_COMPUTER, OnTrustClicked)
ON_BN_CLICKED(IDC_HINT, OnHint)
ON_BN_CLICKED(IDC_SETTINGS, OnSettings)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CXWLogin::CXWLogin(CWnd* parent) : CSkinDialog(IDD, parent) {}

// OnDestroy also deletes the box and sets the pointer to null; deleting null does nothing, so both
// may run.
CXWLogin::~CXWLogin() {
    delete m_pWrongPasswordBox;
    m_pWrongPasswordBox = nullptr;
}

void CXWLogin::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_TRUST_COMPUTER, m_chkTrust);
    DDX_Control(dx, IDC_HINT, m_btnHint);
    DDX_Control(dx, IDC_SETTINGS, m_btnSettings);
    DDX_Control(dx, IDCANCEL, m_btnCancel);
    DDX_Control(dx, IDOK, m_btnOk);
    DDX_Control(dx, IDC_PASSWORD_TXT, m_lblPassword);
    DDX_Control(dx, IDC_LOGIN_PASSWORD, m_editPassword);
    DDX_Text(dx, IDC_LOGIN_PASSWORD, m_strPassword);
    DDV_MaxChars(dx, m_strPassword, kMaxPassword);
}

void CXWLogin::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

// Runs again after the settings dialog closes with OK, so it clears the layout first and sets the
// texts anew in the current language.
void CXWLogin::SetupControls() {
    ClearLayout();
    SetResizableControlInfo(IDCANCEL, "IDS_CANCEL", 88, 111, 276, 330);
    SetResizableControlInfo(IDOK, "IDS_OK", 88, 111, 218, 272);
    SetControlInfo(IDC_PASSWORD_TXT, "IDC_PASSWORD_TXT", 24, 68, 11, 87);
    SetResizableControlInfo(IDC_SETTINGS, "IDC_SETTINGS", 88, 111, 11, 65, true);
    SetControlInfo(IDC_LOGIN_PASSWORD, "IDC_LOGIN_PASSWORD", 24, 44, 95, 238);
    SetResizableControlInfo(IDC_HINT, "IDC_HINT", 119, 137, 9, 59, true);
    SetControlAnchor(IDCANCEL, kAnchorRight, 15);
    SetControlFollower(IDOK, IDCANCEL, 8);

    m_btnCancel.SetText(CLangStrings::Text(2));
    m_btnCancel.ApplyStandardSkin();
    m_btnOk.SetText(CLangStrings::Text(91));
    m_btnOk.ApplyStandardSkin();
    m_btnSettings.SetText(CLangStrings::Text(7));
    m_btnSettings.ApplyStandardSkin();
    m_btnHint.SetText(CLangStrings::Text(6) + "  ");
    m_btnHint.ApplyHintSkin();

    m_lblPassword.SetTransparent(true);
    m_lblPassword.SetText(CLangStrings::Text(18));
    SetWindowText(CLangStrings::Text(41));

    CXWOp* op = CXWOp::Instance();
    if (op && offersTrust(op->GetFirmwareVersion())) {
        m_chkTrust.SetText(CLangStrings::Text(97));
        m_chkTrust.ShowWindow(SW_SHOW);
    } else {
        m_chkTrust.ShowWindow(SW_HIDE);
    }
    SyncTrust();
    ApplyLayout();
}

// A trusted login needs no typed password, so the field is disabled then. Without trust this
// clears the check box, which is why OnTrustClicked returns before calling it when a tick is only
// a wish.
void CXWLogin::SyncTrust() {
    CXWOp* op = CXWOp::Instance();
    const bool trusted = op && op->IsTrusted();
    m_chkTrust.SetCheck(trusted ? 1 : 0);
    m_editPassword.EnableWindow(trusted ? FALSE : TRUE);
}

BOOL CXWLogin::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    SetupControls();
    m_bNormalizeFrame = 1;
    InitSkin();
    SetForegroundWindow();
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    CenterWindow();
    m_btnOk.SetFocus();

    delete m_pWrongPasswordBox;
    CXWOp* op = CXWOp::Instance();
    // The second box counts failures in a global of the process, so a new box does not start from
    // 0: after five failures OnOK closes even a newly opened dialog at once.
    if (op && op->IsFirmwareAtLeast43())
        m_pWrongPasswordBox = new CRetryCountMsgDlg();
    else
        m_pWrongPasswordBox = new CWrongPasswordMsgDlg();
    return TRUE;
}

void CXWLogin::OnDestroy() {
    delete m_pWrongPasswordBox;
    m_pWrongPasswordBox = nullptr;
    CSkinDialog::OnDestroy();
}

BOOL CXWLogin::PreTranslateMessage(MSG* msg) {
    // Swallowed here because the dialog's own key handling would turn Escape into Cancel.
    if (CSkinDialog::IsEscapeOrArrowKey(msg))
        return TRUE;
    return CSkinDialog::PreTranslateMessage(msg);
}

INT_PTR CXWLogin::ShowMessage(UINT textId, UINT captionId, UINT buttons, UINT picture) {
    CQJMessageBoxDlg box;
    box.SetMessage(textId, captionId, int(buttons), picture);
    return box.DoModal();
}

void CXWLogin::SelectPassword() {
    m_editPassword.SetFocus();
    m_editPassword.SetSel(0, -1);
    m_editPassword.SendMessage(EM_SCROLLCARET);
}

void CXWLogin::OnOK() {
    if (m_pWrongPasswordBox && m_pWrongPasswordBox->IsLocked()) {
        EndDialog(IDCANCEL);
        return;
    }
    CXWOp* op = CXWOp::Instance();
    if (op && op->IsTrusted()) {
        TryLogin(TRUE);
        return;
    }
    // The window still exists until this handler returns, so the check box and the field can be
    // read after EndDialog. OnLoginSucceeded empties m_strPassword but not the field, and
    // CreateTrust depends on that text.
    if (TryLogin(FALSE) && m_chkTrust.GetCheck()) {
        // The login already ended the dialog with IDOK; a failed trust does not undo it.
        CString password;
        m_editPassword.GetWindowText(password);
        if (!op || !op->CreateTrust(password)) {
            APP_LOG_ERROR("FAIL to create trust!");
            ShowMessage(95, 9, kMbOk, kMbPictureQuestion);
        }
    }
}

int CXWLogin::TryLogin(BOOL trusted) {
    CXWOp* op = CXWOp::Instance();
    BeginWaitCursor();
    raise(m_hWnd);
    int r = -1;
    if (op) {
        if (trusted) {
            r = op->TrustedLogin();
        } else {
            CString password;
            m_editPassword.GetWindowText(password);
            r = op->Login(password, this);
        }
    }
    SetForegroundWindow();
    EndWaitCursor();

    switch (r) {
    case kOk:
        OnLoginSucceeded();
        return 1;
    case kDeviceError:
        OnDeviceError();
        break;
    case kBusy:
        OnDeviceBusy();
        break;
    case kWrongPassword:
        // When the drive refuses the trusted login, the trust is removed and the field opened for
        // a typed password. OnWrongPassword is bypassed, so the box counts no failure. `op` cannot
        // be null here, since 200 comes only from a call on it.
        if (trusted) {
            ShowMessage(96, 9, kMbOk, kMbPictureQuestion);
            op->RemoveTrust();
            m_chkTrust.SetCheck(0);
            m_editPassword.EnableWindow(TRUE);
        } else {
            OnWrongPassword();
        }
        break;
    default:
        // No drive (-1), the state did not follow (104) or another status: nothing to say.
        break;
    }
    return 0;
}

void CXWLogin::OnLoginSucceeded() {
    raise(m_hWnd);
    CXWOp* op = CXWOp::Instance();
    if (op && op->GetLoginConfirmation() == 0) {
        CXWLoginSuccessful success(this);
        success.DoModal();
    }
    EnableWindow(TRUE);
    m_editPassword.EnableWindow(TRUE);
    CSystemUtils::RefreshExplorerWindows();
    UpdateData(TRUE);
    m_strPassword.Empty();
    EndDialog(IDOK);
}

void CXWLogin::OnWrongPassword() {
    raise(m_hWnd);
    if (!m_pWrongPasswordBox)
        return;
    // The text is chosen before the showing, which itself raises the count of
    // CWrongPasswordMsgDlg: after 4 failures ShowMessage picks text 53, then the showing makes it
    // 5. Up to the fourth failure its cancel button answers IDOK for another try; from the fifth
    // it answers IDCANCEL and the login closes.
    m_pWrongPasswordBox->ShowMessage(FALSE);
    if (m_pWrongPasswordBox->DoModal() != IDOK) {
        EndDialog(IDCANCEL);
        return;
    }
    EnableWindow(FALSE);
    m_editPassword.EnableWindow(FALSE);
    BeginWaitCursor();
    ::Sleep(0);
    EndWaitCursor();
    EnableWindow(TRUE);
    m_editPassword.EnableWindow(TRUE);

    // Asked after the showing, so the lock state includes the failure just reported. With firmware
    // 4.3 or later a lock leads to the settings dialog in format mode instead of ending the login
    // at once.
    if (m_pWrongPasswordBox->IsLocked()) {
        CXWOp* op = CXWOp::Instance();
        if (!op || !op->IsFirmwareAtLeast43()) {
            EndDialog(IDCANCEL);
            return;
        }
        CXWSettingsDlg settings;
        settings.SetFormatMode(TRUE);
        if (settings.DoModal() != IDOK) {
            EndDialog(IDCANCEL);
            return;
        }
        if (!op->IsPrivacyZoneCreated()) {
            ShowMessage(66, 9, kMbOk, kMbPictureQuestion);
            // 0 is neither IDOK (1) nor IDCANCEL (2), so DoModal's answer differs from that of a
            // login or a cancel.
            EndModalLoop(0);
            return;
        }
        // A new zone exists: the dialog stays for a login with the new password.
    }
    EnableWindow(TRUE);
    m_editPassword.EnableWindow(TRUE);
    SelectPassword();
    if (m_bHintCreated)
        m_hintPanel.SetHintText();
}

void CXWLogin::OnDeviceBusy() {
    // Two strings are joined, so the finished text is passed instead of one text id. The failure
    // box is not involved, and the dialog stays open for another attempt.
    CQJMessageBoxDlg box;
    box.SetMessageText(CLangStrings::Text(54) + " " + CLangStrings::Text(48), CLangStrings::Text(35), kMbOk,
                       kMbPictureError);
    box.DoModal();
}

void CXWLogin::OnDeviceError() {
    if (m_pWrongPasswordBox) {
        // With CWrongPasswordMsgDlg this showing counts a device error like a wrong password. The
        // box's answer is ignored; only the lock ends the dialog.
        m_pWrongPasswordBox->ShowMessage(FALSE);
        m_pWrongPasswordBox->DoModal();
        if (m_pWrongPasswordBox->IsLocked()) {
            EndDialog(IDCANCEL);
            return;
        }
    }
    SelectPassword();
    APP_LOG_ERROR("Device Error");
}

void CXWLogin::OnTrustClicked() {
    CXWOp* op = CXWOp::Instance();
    // Ticking the box without a trust file only marks the wish: the trust is made after the
    // next successful password login.
    if (!op || !op->IsTrusted())
        return;
    if (!m_chkTrust.GetCheck() && ShowMessage(94, 9, kMbOkCancel, kMbPictureQuestion) == IDOK) {
        op->RemoveTrust();
        m_chkTrust.SetCheck(0);
        m_editPassword.EnableWindow(TRUE);
    }
    // Cancel ticks the box again.
    SyncTrust();
}

void CXWLogin::OnHint() {
    CXWLoginHint::Toggle(this, m_hintPanel, m_bHintCreated, s_bHintShown);
}

void CXWLogin::OnSettings() {
    CXWSettingsDlg settings;
    const INT_PTR r = settings.DoModal();
    if (r == IDOK) {
        // The settings may have changed the language.
        SetupControls();
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    m_editPassword.SetFocus();
    if (m_bHintCreated)
        m_hintPanel.SetHintText();
    // Both answers end the dialog with 0, but only the first is announced. The calls that follow
    // still reach live controls, because the window is destroyed after the modal loop has ended.
    if (r == SETTINGS_ZONE_GONE) {
        ShowMessage(66, 9, kMbOk, kMbPictureQuestion);
        EndModalLoop(0);
    } else if (r == SETTINGS_ZONE_LOCKED) {
        EndModalLoop(0);
    }
    SyncTrust();
    m_btnSettings.DropDefaultLook(FALSE);
}
