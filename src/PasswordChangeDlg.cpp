/*
 * Lets the user replace the zone's password and hint. OnInitDialog lays out and labels the
 * controls and picks the wrong-password box by the drive's firmware. OnOK checks the entries,
 * hands them to CXWOp::ChangePassword and closes on success; a failure goes to OnWrongPassword,
 * which keeps the dialog open until that box reports a lock. After a lock, newer firmware can go
 * on to the settings dialog in format mode, and its answer becomes this dialog's answer.
 */
#include "PasswordChangeDlg.h"

#include "LangStrings.h"
#include "RetryCountMsgDlg.h"
#include "ResourceSymbols.h"
#include "XWOp.h"
#include "XWSettingsDlg.h"

#include <cstring>

namespace {
constexpr UINT kTemplate = 261;
constexpr UINT kBackground = 260;
// The same 16 as CRecoverPwdConfirmDlg::kMaxPassword; a higher limit here would admit passwords
// which that dialog refuses.
constexpr int kPasswordLimit = 16;
constexpr int kHintLimit = 32;
} // namespace

BEGIN_MESSAGE_MAP(CPasswordChangeDlg, CSkinDialog)
END_MESSAGE_MAP()

CPasswordChangeDlg::CPasswordChangeDlg(CWnd* parent) : CSkinDialog(kTemplate, parent) {}

CPasswordChangeDlg::~CPasswordChangeDlg() {
    // Still null when the dialog was never opened, and then the delete does nothing.
    delete m_pWrongPassword;
}

// The first exchange, run by CDialog::OnInitDialog, attaches the members to their windows, so they
// can be used only after it. The texts are not exchanged; OnOK reads them from the edits.
void CPasswordChangeDlg::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, IDOK, m_btnOk);
    DDX_Control(dx, IDCANCEL, m_btnCancel);
    DDX_Control(dx, 1103, m_instruction);
    DDX_Control(dx, 1108, m_oldCaption);
    DDX_Control(dx, 1109, m_newCaption);
    DDX_Control(dx, 1110, m_confirmCaption);
    DDX_Control(dx, 1111, m_hintCaption);
    DDX_Control(dx, 1104, m_oldEdit);
    DDX_Control(dx, 1105, m_newEdit);
    DDX_Control(dx, 1106, m_confirmEdit);
    DDX_Control(dx, 1107, m_hintEdit);
}

void CPasswordChangeDlg::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

BOOL CPasswordChangeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetResizableControlInfo(IDOK, "IDS_OK", 0, 24, 236, 283);
    SetResizableControlInfo(IDCANCEL, "IDS_CANCEL", 0, 24, 287, 334);
    SetControlInfo(1103, "IDC_PASSWORD_CHANGE_TEXT", 11, 125, 11, 239);
    SetControlInfo(1107, "IDC_NEW_HINT_EDIT", 247, 288, 188, 328);
    SetControlInfo(1111, "IDC_NEW_HINT_TXT", 249, 269, 11, 188);
    SetControlInfo(1106, "IDC_NEW_PASS_CONF_EDIT", 213, 234, 188, 328);
    SetControlInfo(1110, "IDC_NEW_PASS_CONF_TXT", 215, 235, 11, 188);
    SetControlInfo(1105, "IDC_NEW_PASS_EDIT", 179, 200, 188, 328);
    SetControlInfo(1109, "IDC_NEW_PASS_TXT", 180, 200, 11, 188);
    SetControlInfo(1104, "IDC_OLD_PASS_EDIT", 141, 162, 188, 328);
    SetControlInfo(1108, "IDC_OLD_PASS_TXT", 143, 163, 11, 188);
    SetControlAnchor(IDCANCEL, 0x1010, 10);
    SetControlFollower(IDOK, IDCANCEL, 8);

    // The text comes before the skin: SetText sizes the window to its text, and the skin bitmaps
    // are then composed at that width.
    m_btnCancel.SetText(CLangStrings::Text(2), 0);
    m_btnCancel.ApplyStandardSkin();
    m_btnOk.SetText(CLangStrings::Text(1), 8);
    m_btnOk.ApplyStandardSkin();

    struct {
        CSkinLabel* label;
        UINT text;
    } labels[] = {{&m_instruction, 80},
                  {&m_oldCaption, 81},
                  {&m_newCaption, 82},
                  {&m_confirmCaption, 83},
                  {&m_hintCaption, 20}};
    for (auto& l : labels) {
        l.label->SetText(CLangStrings::Text(l.text));
        l.label->SetTransparent(TRUE);
    }
    m_oldEdit.SetLimitText(kPasswordLimit);
    m_newEdit.SetLimitText(kPasswordLimit);
    m_confirmEdit.SetLimitText(kPasswordLimit);
    m_hintEdit.SetLimitText(kHintLimit);
    SetWindowText(CLangStrings::Text(9));

    m_bNormalizeFrame = 1;
    InitSkin();
    CenterWindow(CWnd::FromHandle(::GetDesktopWindow()));
    m_oldEdit.SetFocus();

    // Frees the box of an earlier run when the same object is opened again.
    delete m_pWrongPassword;
    if (CXWOp::Instance() && CXWOp::Instance()->IsFirmwareAtLeast43())
        m_pWrongPassword = new CRetryCountMsgDlg();
    else
        m_pWrongPassword = new CWrongPasswordMsgDlg();
    return TRUE;
}

// The box is modal, so the focus moves only once it is closed. Selecting from 0 to -1 marks the
// whole text, and typing then replaces it.
void CPasswordChangeDlg::RefuseInput(UINT textId, CEdit& edit) {
    CQJMessageBoxDlg::Show(textId, 35, 1, 190);
    edit.SetFocus();
    edit.SetSel(0, -1);
}

void CPasswordChangeDlg::OnOK() {
    CString oldPassword, newPassword, confirmation, hint;
    m_oldEdit.GetWindowText(oldPassword);
    m_newEdit.GetWindowText(newPassword);
    m_confirmEdit.GetWindowText(confirmation);
    m_hintEdit.GetWindowText(hint);

    if (oldPassword.IsEmpty()) {
        RefuseInput(50, m_oldEdit);
        return;
    }
    if (newPassword.IsEmpty()) {
        RefuseInput(50, m_newEdit);
        return;
    }
    // Compares byte by byte, so "Abc" and "abc" differ. The confirmation is cleared afterwards and
    // has to be typed again, while the new password stays selected.
    if (std::strcmp(newPassword, confirmation) != 0) {
        RefuseInput(51, m_newEdit);
        m_confirmEdit.SetWindowText("");
        return;
    }

    CXWOp* op = CXWOp::Instance();
    // Without a drive object the result is 104, which is not 0 and so takes the wrong-password
    // path. This also means op is never null in the success branch below.
    int r = op ? op->ChangePassword(oldPassword, newPassword, hint) : 104;
    // The texts wipe themselves when they go; the copies go now, before any box is shown.
    oldPassword.Empty();
    newPassword.Empty();
    confirmation.Empty();
    if (r == 0) {
        op->RemoveTrust(); // the old trust token no longer opens the zone
        CQJMessageBoxDlg::Show(86, 9, 1, 176);
        EndDialog(IDOK);
        return;
    }
    OnWrongPassword();
}

void CPasswordChangeDlg::OnWrongPassword() {
    // Covers a call made before OnInitDialog has created a box.
    if (!m_pWrongPassword)
        m_pWrongPassword = new CWrongPasswordMsgDlg();
    // The message is set before DoModal because the box reads its text while it opens.
    m_pWrongPassword->ShowMessage(TRUE);
    INT_PTR answer = m_pWrongPassword->DoModal();
    if (!m_pWrongPassword->IsLocked()) {
        // Not locked: the entries stay as they are for another try, and the edits are disabled
        // only around the short pause.
        CEdit* edits[] = {&m_oldEdit, &m_newEdit, &m_confirmEdit, &m_hintEdit};
        EnableWindow(FALSE);
        for (CEdit* e : edits)
            e->EnableWindow(FALSE);
        BeginWaitCursor();
        ::Sleep(0);
        EndWaitCursor();
        for (CEdit* e : edits)
            e->EnableWindow(TRUE);
        EnableWindow(TRUE);
        return;
    }
    // Stays set after the dialog has closed, for the caller to read through IsLockedFlag.
    m_bLocked = TRUE;
    CXWOp* op = CXWOp::Instance();
    // CRetryCountMsgDlg offers an OK button only when 0 attempts remain, so IDOK here means that
    // the user accepted the reformat.
    if (answer == IDOK && op && op->IsFirmwareAtLeast43()) {
        CXWSettingsDlg settings;
        settings.SetFormatMode(TRUE);
        EndDialog(settings.DoModal() == IDOK ? IDOK : IDCANCEL);
        return;
    }
    EndDialog(IDCANCEL);
}
