#include "WrongPasswordMsgDlg.h"

#include "win32.h"

namespace {
// Consecutive wrong passwords of this process, shared by every box.
WORD g_wrongPasswords = 0;
} // namespace

CWrongPasswordMsgDlg::CWrongPasswordMsgDlg(CWnd* parent) : CQJMessageBoxDlg(parent) {}

void CWrongPasswordMsgDlg::ResetCounter() {
    g_wrongPasswords = 0;
}

WORD CWrongPasswordMsgDlg::GetCounter() {
    return g_wrongPasswords;
}

void CWrongPasswordMsgDlg::ShowMessage(BOOL flag) {
    if (g_wrongPasswords == 4)
        SetMessage(53, 35, kMbOk, kMbPictureError);
    else
        SetMessage(flag ? 84 : 52, 35, kMbOk, kMbPictureError);
}

BOOL CWrongPasswordMsgDlg::IsLocked() {
    return g_wrongPasswords >= 5;
}

BOOL CWrongPasswordMsgDlg::OnInitDialog() {
    return initWithCounter();
}

BOOL CWrongPasswordMsgDlg::initWithCounter() {
    // The showing itself counts the failure; the count stops at its maximum rather than
    // wrapping back to unlocked.
    if (g_wrongPasswords < 0xFFFF)
        ++g_wrongPasswords;
    if (IsLocked()) {
        m_nButtons = kMbOk;
    } else {
        m_nSecondTextId = 4;
        m_nButtons = kMbCancel;
    }
    m_bShowOk = 0;
    CQJMessageBoxDlg::OnInitDialog();
    if (m_okButton.GetSafeHwnd())
        m_okButton.ShowWindow(SW_HIDE);
    return TRUE;
}

void CWrongPasswordMsgDlg::OnCancel() {
    if (IsLocked())
        EndDialog(IDCANCEL);
    else
        CDialog::OnOK(); // "Try Again"
}
