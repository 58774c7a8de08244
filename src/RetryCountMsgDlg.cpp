/*
 * Fits the wrong-password box to the attempts the drive still allows. ShowMessage picks the text
 * and OnInitDialog the buttons, and both ask the drive afresh.
 */
#include "RetryCountMsgDlg.h"

#include "LangStrings.h"
#include "XWOp.h"

#include "win32.h"

CRetryCountMsgDlg::CRetryCountMsgDlg(CWnd* parent) : CWrongPasswordMsgDlg(parent) {}

int CRetryCountMsgDlg::GetRemainingAttempts() {
    CXWOp* op = CXWOp::Instance();
    // Without a drive object the answer is -1, which IsLocked treats as not locked.
    return op ? op->GetRemainingAttempts() : -1;
}

BOOL CRetryCountMsgDlg::IsLocked() {
    const int remaining = GetRemainingAttempts();
    if (remaining == -1 || remaining == -2)
        return FALSE; // no limit, or the drive does not count
    return remaining == 0;
}

void CRetryCountMsgDlg::ShowMessage(BOOL flag) {
    const int remaining = GetRemainingAttempts();
    CString text;
    if (remaining == 0) {
        CLangStrings::LoadString(88, text);
    } else if (remaining == 1 || remaining == 2) {
        CString format;
        CLangStrings::LoadString(87, format);
        // The count is passed twice for the format's two places. Counts from 3 up, and negative
        // ones, get the plain text instead.
        text.Format(format, remaining, remaining);
    } else {
        CLangStrings::LoadString(flag ? 84 : 52, text);
    }
    CString caption;
    CLangStrings::LoadString(35, caption);
    SetMessageText(text, caption, kMbOk, kMbPictureError);
}

BOOL CRetryCountMsgDlg::OnInitDialog() {
    if (IsLocked()) {
        // OK leads to the reformat offer, Cancel ends.
        m_nSecondTextId = 2;
        // Both members must be set before the base runs, which reads them to build the buttons.
        m_nButtons = kMbOkCancel;
    } else {
        m_nSecondTextId = 4;
        m_nButtons = kMbCancel;
    }
    return CQJMessageBoxDlg::OnInitDialog();
}
