/*
 * Takes a password typed twice and hands it over in m_strPassword once both entries agree. OnOK
 * pulls the edits into m_strEntry and m_strRetype, and Refuse reports a missing or different entry
 * and leaves the dialog open. The hint button toggles a panel whose created flag belongs to this
 * object, while its shown flag is shared by the whole class.
 */
#include "RecoverPwdConfirmDlg.h"

#include "ControlInfo.h"
#include "LangStrings.h"
#include "QJMessageBoxDlg.h"
#include "ResourceSymbols.h"

#include <cstring>

namespace {

const UINT kBackground = 184;

} // namespace

// Static, so the value outlives the dialog and the next instance starts with it.
bool CRecoverPwdConfirmDlg::s_bHintShown = false;

BEGIN_MESSAGE_MAP(CRecoverPwdConfirmDlg, CSkinDialog)
ON_BN_CLICKED(IDC_HINT, OnHint)
END_MESSAGE_MAP()

CRecoverPwdConfirmDlg::CRecoverPwdConfirmDlg(CWnd* parent) : CSkinDialog(IDD, parent) {}

// The CString members wipe their buffers when they go.
CRecoverPwdConfirmDlg::~CRecoverPwdConfirmDlg() = default;

void CRecoverPwdConfirmDlg::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_RECOVER_PASSWORD, m_editPassword);
    DDX_Control(dx, IDC_RECOVER_PASSWORD_VERIFY, m_editRetype);
    DDX_Control(dx, IDOK, m_btnOk);
    DDX_Control(dx, IDCANCEL, m_btnCancel);
    DDX_Control(dx, IDC_HINT, m_btnHint);
    DDX_Control(dx, IDC_PASSWORD_TXT, m_lblPassword);
    DDX_Control(dx, IDC_PASSWORD_VERIFY_TXT, m_lblRetype);
    // Each length check directly follows the exchange of its own edit, because MFC returns the
    // focus to the control exchanged last when a check fails. When the dialog is filled,
    // DDV_MaxChars also limits what can be typed.
    DDX_Text(dx, IDC_RECOVER_PASSWORD, m_strEntry);
    DDV_MaxChars(dx, m_strEntry, kMaxPassword);
    DDX_Text(dx, IDC_RECOVER_PASSWORD_VERIFY, m_strRetype);
    DDV_MaxChars(dx, m_strRetype, kMaxPassword);
}

void CRecoverPwdConfirmDlg::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

BOOL CRecoverPwdConfirmDlg::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    ClearLayout();
    SetResizableControlInfo(IDC_HINT, "IDC_HINT", 119, 137, 9, 59, true);
    SetResizableControlInfo(IDOK, "IDS_OK", 88, 111, 278, 332);
    SetResizableControlInfo(IDCANCEL, "IDS_CANCEL", 88, 111, 218, 272);
    SetControlInfo(IDC_PASSWORD_TXT, "IDC_PASSWORD_TXT", 14, 42, 11, 120);
    SetControlInfo(IDC_RECOVER_PASSWORD, "IDC_RECOVER_PASSWORD", 14, 34, 130, 220);
    SetControlInfo(IDC_PASSWORD_VERIFY_TXT, "IDC_PASSWORD_VERIFY_TXT", 48, 74, 11, 120);
    SetControlInfo(IDC_RECOVER_PASSWORD_VERIFY, "IDC_RECOVER_PASSWORD_VERIFY", 48, 68, 130, 220);
    // The second anchor replaces the first: Cancel ends anchored to the right edge only.
    SetControlAnchor(IDCANCEL, kAnchorBottom, 30);
    SetControlAnchor(IDCANCEL, kAnchorRight, 15);
    SetControlFollower(IDOK, IDCANCEL, 8);

    m_btnOk.SetText(CLangStrings::Text(1), 8, 0);
    m_btnOk.ApplyStandardSkin();
    m_btnCancel.SetText(CLangStrings::Text(2));
    m_btnCancel.ApplyStandardSkin();
    // The two trailing spaces widen the button, as SetText sizes the window from the measured text
    // plus 16 pixels.
    m_btnHint.SetText(CLangStrings::Text(6) + "  ");
    m_btnHint.ApplyHintSkin();

    m_lblPassword.SetTransparent(true);
    m_lblPassword.SetText(CLangStrings::Text(18));
    m_lblRetype.SetTransparent(true);
    m_lblRetype.SetText(CLangStrings::Text(19));
    SetWindowText(CLangStrings::Text(41));
    ApplyLayout();

    m_bNormalizeFrame = 1;
    InitSkin();
    SetForegroundWindow();
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    CenterWindow();
    m_btnOk.SetFocus();
    // Climbs to the first window that is not a child and brings that one forward. If this dialog
    // is itself no child, the loop ends at once with the dialog.
    HWND top = m_hWnd;
    while (top && (::GetWindowLongA(top, GWL_STYLE) & WS_CHILD))
        top = ::GetParent(top);
    if (top)
        ::SetForegroundWindow(top);
    return TRUE;
}

BOOL CRecoverPwdConfirmDlg::PreTranslateMessage(MSG* msg) {
    // Escape would cancel the recovery; the arrow keys would move the caret of the edits.
    if (CSkinDialog::IsEscapeOrArrowKey(msg))
        return TRUE;
    return CSkinDialog::PreTranslateMessage(msg);
}

// Returns only after the box is closed, so the focus and the selection go to an enabled dialog.
// EM_SCROLLCARET then brings the caret into view.
void CRecoverPwdConfirmDlg::Refuse(UINT textId, CEdit& edit) {
    CQJMessageBoxDlg box;
    box.SetMessage(textId, 35, kMbOk, kMbPictureError);
    box.DoModal();
    edit.SetFocus();
    edit.SetSel(0, -1);
    edit.SendMessage(EM_SCROLLCARET);
}

void CRecoverPwdConfirmDlg::OnOK() {
    // Copies the edits into the two strings; a failed length check has already been reported by
    // MFC and just ends the attempt.
    if (!UpdateData(TRUE))
        return;
    // The empty checks come before the comparison, since two empty entries would be equal and
    // pass.
    if (m_strEntry.IsEmpty()) {
        Refuse(50, m_editPassword);
        return;
    }
    if (m_strRetype.IsEmpty()) {
        Refuse(50, m_editRetype);
        return;
    }
    // Byte-wise and case-sensitive.
    if (std::strcmp(m_strEntry, m_strRetype) != 0) {
        // Both entries are kept in the edits, with the first one selected.
        Refuse(51, m_editPassword);
        return;
    }
    // The copy has to be taken before the entries are emptied; from here on m_strPassword is the
    // only member string holding the password.
    m_strPassword = m_strEntry;
    m_strEntry.Empty();
    m_strRetype.Empty();
    EndDialog(IDOK);
}

void CRecoverPwdConfirmDlg::OnHint() {
    // The panel and both flags belong to the caller, so the helper itself needs no state for this
    // dialog.
    CXWLoginHint::Toggle(this, m_hintPanel, m_bHintCreated, s_bHintShown);
}
