/*
 * Shows a modal message whose background, text area and buttons follow its content. SetMessageText
 * has to run before DoModal, since it stores what OnInitDialog and LoadBackground read later; Show
 * does both in one call on a temporary box. Derived boxes can set the button flags and the second
 * button's text id just before calling OnInitDialog here.
 */
#include "QJMessageBoxDlg.h"

#include "LangStrings.h"
#include "OffscreenDC.h"
#include "SystemUtils.h"

#include "win32.h"

BEGIN_MESSAGE_MAP(CQJMessageBoxDlg, CSkinDialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

CQJMessageBoxDlg::CQJMessageBoxDlg(CWnd* parent) : CSkinDialog(IDD, parent) {
    // An icon from LoadIcon is shared and must not be destroyed, so the destructor leaves it
    // alone.
    m_hBoxIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(128));
}

CQJMessageBoxDlg::~CQJMessageBoxDlg() = default;

void CQJMessageBoxDlg::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, 1086, m_text);
    DDX_Control(dx, IDOK, m_okButton);
    DDX_Control(dx, IDCANCEL, m_secondButton);
}

void CQJMessageBoxDlg::SetMessageText(LPCTSTR text, LPCTSTR caption, int buttons, UINT pictureId) {
    // LoadBackground only ever sets this flag, so a box used again needs the reset.
    m_bLongText = FALSE;
    m_strText = text ? text : "";
    m_strCaption = caption ? caption : "";
    m_nButtons = buttons;
    // The flag is set only if the GIF loads; a box whose picture fails on first use gives the text
    // the full width.
    if (pictureId != 0 && m_picture.LoadFromResource(pictureId, "GIF"))
        m_bHasPicture = TRUE;
}

int CQJMessageBoxDlg::Show(UINT textId, UINT captionId, int buttons, UINT pictureId) {
    CQJMessageBoxDlg box;
    box.SetMessage(textId, captionId, buttons, pictureId);
    return int(box.DoModal());
}

void CQJMessageBoxDlg::SetMessage(UINT textId, UINT captionId, int buttons, UINT pictureId) {
    CString text, caption;
    CLangStrings::LoadString(textId, text);
    CLangStrings::LoadString(captionId, caption);
    SetMessageText(text, caption, buttons, pictureId);
}

// Estimates the height from a weighted length. Ten characters and a break count 11 + (37 - 10) =
// 38, which is one full line plus the break itself. Six breaks are long whatever the length.
BOOL CQJMessageBoxDlg::IsLongText() const {
    const int length = m_strText.GetLength();
    int weighted = length;
    int breaks = 0;
    for (int p = 0; p < length; ++p) {
        if (m_strText[p] == '\n') {
            // A line break counts as the rest of a 37-character line.
            weighted += 37 - p % 37;
            ++breaks;
        }
    }
    // Above 96 dpi the limit is reached sooner: a weighted length of 112 becomes 156 and passes
    // 154.
    if (CSystemUtils::GetScreenDpi() > 96)
        weighted = int(weighted * 1.4);
    return breaks > 5 || weighted >= 154;
}

BOOL CQJMessageBoxDlg::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    SetIcon(m_hBoxIcon, TRUE);
    SetIcon(m_hBoxIcon, FALSE);

    m_text.SetTransparent(true);
    m_text.SetText(m_strText);
    SetWindowText(m_strCaption);

    // Flags with neither bit set keep the member defaults, which show both buttons. The kMbCancel
    // case leaves m_nSecondTextId alone, so a derived box can label that button itself.
    switch (m_nButtons & kMbOkCancel) {
    case kMbOkCancel:
        m_bShowOk = 1;
        break;
    case kMbCancel:
        m_bShowOk = 0;
        break;
    case kMbOk:
        // One button showing "OK": the second one, which answers IDCANCEL.
        m_nSecondTextId = 1;
        m_bShowOk = 0;
        break;
    default:
        break;
    }

    CString text;
    CLangStrings::LoadString(m_nSecondTextId, text);
    m_secondButton.SetText(text, m_nSecondTextId == 1 ? 8 : 0, 0);
    m_secondButton.ApplyStandardSkin();
    // A hidden OK button gets neither text nor skin.
    if (m_bShowOk) {
        CLangStrings::LoadString(1, text);
        m_okButton.SetText(text, 8, 0);
        m_okButton.ApplyStandardSkin();
    }

    m_bNormalizeFrame = 1;
    InitSkin();
    CenterWindow();
    SetForegroundWindow();
    return TRUE;
}

void CQJMessageBoxDlg::LoadBackground() {
    if (IsLongText()) {
        m_background.LoadFromResource(175, "GIF");
        m_bLongText = TRUE;
    } else {
        m_background.LoadFromResource(191, "GIF");
    }
    // With a picture the text starts at 55 instead of 6, clear of the 41 pixel wide picture drawn
    // from 7 to 48.
    if (m_bLongText && m_bHasPicture)
        SetControlInfo(1086, "IDC_MB_TEXT", 6, 138, 55, 244);
    else if (m_bLongText)
        SetControlInfo(1086, "IDC_MB_TEXT", 6, 110, 6, 244);
    else if (m_bHasPicture)
        SetControlInfo(1086, "IDC_MB_TEXT", 6, 91, 55, 244);
    else
        SetControlInfo(1086, "IDC_MB_TEXT", 6, 91, 6, 243);
    SetResizableControlInfo(IDCANCEL, "IDS_CANCEL", 89, 110, 278, 325);
    SetResizableControlInfo(IDOK, "IDS_OK", 89, 110, 221, 268);
    SetControlAnchor(IDCANCEL, kAnchorRight | kAnchorBottom, 10);
    SetControlFollower(IDOK, IDCANCEL, 8);

    // The handles are tested because the buttons may not be attached to their windows yet.
    if (m_secondButton.GetSafeHwnd())
        m_secondButton.ShowWindow(SW_SHOW);
    if (m_okButton.GetSafeHwnd())
        m_okButton.ShowWindow(m_bShowOk ? SW_SHOW : SW_HIDE);
}

BOOL CQJMessageBoxDlg::PreTranslateMessage(MSG* msg) {
    // The box is answered only by its buttons.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSCOMMAND) &&
        (msg->wParam == VK_ESCAPE || msg->wParam == SC_CLOSE))
        return TRUE;
    return CSkinDialog::PreTranslateMessage(msg);
}

void CQJMessageBoxDlg::OnPaint() {
    if (IsIconic()) {
        CSkinDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    COffscreenDC offscreen(&dc);
    PaintBackground(&offscreen);
    // Comes after the background, which would otherwise cover the picture.
    if (m_bHasPicture)
        m_picture.Draw(&offscreen, 7, 8);
}
