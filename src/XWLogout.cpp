/*
 * Asks for and carries out the logout, in a dialog that can also work unseen. OnInitDialog reads
 * the stored confirmation and, if it is set, posts the OK command to itself, so the visible and
 * the hidden way share OnOK. OnOK calls the drive, repeats while it is busy, and leaves through
 * Finish; a visible dialog stays open after a failure so that the user can try again.
 */
#include "XWLogout.h"

#include "ControlInfo.h"
#include "LangStrings.h"
#include "QJMessageBoxDlg.h"
#include "ResourceSymbols.h"
#include "SystemUtils.h"
#include "XWOp.h"

namespace {

const UINT kBackground = 191;
const int kBusy = 202;
const DWORD kBusyPauseMs = 1000;

void raise(HWND hWnd) {
    ::SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

} // namespace

BEGIN_MESSAGE_MAP(CXWLogout, CSkinDialog)
END_MESSAGE_MAP()

CXWLogout::CXWLogout(CWnd* parent) : CSkinDialog(IDD, parent) {}

CXWLogout::~CXWLogout() = default;

void CXWLogout::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_LOGOUT_TEXT, m_lblText);
    DDX_Control(dx, IDCANCEL, m_btnCancel);
    DDX_Control(dx, IDOK, m_btnOk);
    DDX_Control(dx, IDC_SHOW_NEXT_TIME, m_chkShowNext);
}

void CXWLogout::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

BOOL CXWLogout::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    SetControlInfo(IDC_LOGOUT_TEXT, "IDC_LOGOUT_TEXT", 11, 78, 5, 245);
    SetControlInfo(IDC_SHOW_NEXT_TIME, "IDC_SHOW_NEXT_TIME", 88, 103, 5, 17);
    SetResizableControlInfo(IDOK, "IDS_OK", 88, 111, 236, 283);
    SetResizableControlInfo(IDCANCEL, "IDS_CANCEL", 88, 111, 287, 334);
    SetControlAnchor(IDCANCEL, kAnchorRight, 15);
    SetControlFollower(IDOK, IDCANCEL, 8);

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    m_btnCancel.SetText(CLangStrings::Text(2));
    m_btnCancel.ApplyStandardSkin();
    m_btnOk.SetText(CLangStrings::Text(1), 8, 0);
    m_btnOk.ApplyStandardSkin();

    m_lblText.SetText(CLangStrings::Text(60));
    m_lblText.SetTransparent(true);
    SetWindowText(CLangStrings::Text(42));
    m_bNormalizeFrame = 1;
    InitSkin();
    m_chkShowNext.SetText(CLangStrings::Text(25));

    SetForegroundWindow();
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    CenterWindow();

    CXWOp* op = CXWOp::Instance();
    // Kept in a member because OnOK needs it after a failure, when the drive may no longer answer.
    m_nLogoutConfirmation = op ? op->GetLogoutConfirmation() : 0;
    m_chkShowNext.SetCheck(m_nLogoutConfirmation ? 1 : 0);
    // Confirmed beforehand: the hidden dialog logs out at once.
    if (m_nLogoutConfirmation)
        PostMessage(WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(m_btnOk.GetSafeHwnd()));
    return TRUE;
}

// A caller that runs RunModalLoop itself receives `result` from that call and still has to destroy
// the window.
void CXWLogout::Finish(int result) {
    if (m_bModal)
        EndDialog(result);
    else
        EndModalLoop(result);
}

void CXWLogout::OnCancel() {
    Finish(IDCANCEL);
}

void CXWLogout::OnOK() {
    CXWOp* op = CXWOp::Instance();
    BeginWaitCursor();
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Without the operations object, -1 leads to the general failure box below, and the retry loop
    // is skipped.
    int r = op ? op->Logout(this) : -1;
    // Up to 1 + 5 = 6 calls with five pauses of 1000 ms between them. All of this runs on the GUI
    // thread, so the dialog handles no messages for at least five seconds when the drive stays
    // busy.
    for (int retry = 0; op && r == kBusy && retry < kBusyRetries; ++retry) {
        ::Sleep(kBusyPauseMs);
        r = op->Logout(this);
    }
    EndWaitCursor();
    SetForegroundWindow();

    // A dialog that confirms itself is hidden: it must end its loop on every failure. The value
    // read at initialisation counts too, since a drive that went away reads as 0.
    auto confirmsItself = [&]() {
        return m_nLogoutConfirmation != 0 || (op && op->GetLogoutConfirmation() != 0);
    };

    if (r == 0) {
        raise(m_hWnd);
        // Only a tick is written, and only after a successful logout; an empty box leaves the
        // stored value as it is.
        if (m_chkShowNext.GetCheck() && op)
            op->SetLogoutConfirmation(1);
        EnableWindow(TRUE);
        CSystemUtils::RefreshExplorerWindows();
        Finish(IDOK);
        return;
    }
    // Still busy after the last retry: the text joins two strings to tell this case from other
    // failures.
    if (r == kBusy) {
        CQJMessageBoxDlg box;
        box.SetMessageText(CLangStrings::Text(55) + " " + CLangStrings::Text(48), CLangStrings::Text(35),
                           kMbOk, kMbPictureQuestion);
        box.DoModal();
        if (confirmsItself())
            Finish(IDCANCEL);
        return;
    }
    raise(m_hWnd);
    {
        CQJMessageBoxDlg box;
        box.SetMessage(55, 42, kMbOk, kMbPictureQuestion);
        box.DoModal();
    }
    EnableWindow(TRUE);
    if (confirmsItself())
        Finish(IDCANCEL);
}
