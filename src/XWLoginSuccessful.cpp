/*
 * Tells the user that the login worked and stores on the drive whether the confirmation is wanted
 * next time. OnInitDialog places and labels the controls, and OnOK writes the check box state
 * through the device operations object before it closes the dialog.
 */
#include "XWLoginSuccessful.h"

#include "LangStrings.h"
#include "ResourceSymbols.h"
#include "XWOp.h"

namespace {

const UINT kBackground = 191;

} // namespace

BEGIN_MESSAGE_MAP(CXWLoginSuccessful, CSkinDialog)
END_MESSAGE_MAP()

CXWLoginSuccessful::CXWLoginSuccessful(CWnd* parent) : CSkinDialog(IDD, parent) {}

CXWLoginSuccessful::~CXWLoginSuccessful() = default;

void CXWLoginSuccessful::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_MESSAGE_TEXT, m_lblMessage);
    DDX_Control(dx, IDOK, m_btnOk);
    DDX_Control(dx, IDC_SHOW_NEXT_TIME, m_chkShowNext);
}

void CXWLoginSuccessful::LoadBackground() {
    m_background.LoadFromResource(kBackground, "GIF");
}

BOOL CXWLoginSuccessful::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    SetControlInfo(IDC_MESSAGE_TEXT, "IDC_MESSAGE_TEXT", 11, 78, 11, 253);
    SetControlInfo(IDC_SHOW_NEXT_TIME, "IDC_SHOW_NEXT_TIME", 88, 104, 11, 210);
    SetResizableControlInfo(IDOK, "IDS_OK", 88, 111, 276, 323);

    m_btnOk.SetText(CLangStrings::Text(1), 8, 0);
    m_btnOk.ApplyStandardSkin();
    m_lblMessage.SetText(CLangStrings::Text(59));
    m_lblMessage.SetTransparent(true);
    // Only the label is set here. The stored "LoginConfirmation" value is not read back, so OK
    // replaces it with whatever state the box then has, 0 included.
    m_chkShowNext.SetText(CLangStrings::Text(25));
    SetWindowText(CLangStrings::Text(41));

    m_bNormalizeFrame = 1;
    InitSkin();
    SetForegroundWindow();
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    CenterWindow();
    return TRUE;
}

void CXWLoginSuccessful::OnOK() {
    UpdateData(TRUE);
    // Without the operations object the choice is dropped, yet the dialog still ends with IDOK.
    if (CXWOp* op = CXWOp::Instance())
        op->SetLoginConfirmation(m_chkShowNext.GetCheck() ? 1 : 0);
    EndDialog(IDOK);
}
