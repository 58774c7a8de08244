/*
 * Docks a hint panel under an owner dialog and resizes the owner around it. Toggle creates the
 * panel's window on the first click, which runs OnInitDialog and so reads the hint from the drive;
 * later clicks only move, show or hide that window. A hint that changes afterwards therefore
 * appears only when SetHintText is called again.
 */
#include "XWLoginHint.h"

#include "ResourceSymbols.h"
#include "XWOp.h"

namespace {
const UINT kHintBackground = 189;
const COLORREF kHintBackgroundColour = RGB(214, 215, 214);
} // namespace

BEGIN_MESSAGE_MAP(CXWLoginHint, CSkinDialog)
END_MESSAGE_MAP()

CXWLoginHint::CXWLoginHint(CWnd* parent) : CSkinDialog(IDD, parent) {}

CXWLoginHint::~CXWLoginHint() = default;

void CXWLoginHint::DoDataExchange(CDataExchange* dx) {
    CSkinDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_HINT, m_hint);
}

void CXWLoginHint::LoadBackground() {
    m_background.LoadFromResource(kHintBackground, "GIF");
}

BOOL CXWLoginHint::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    SetControlInfo(IDC_HINT, "IDC_HINT", 5, 46, 11, 329);
    m_bNormalizeFrame = 1;
    InitSkin();
    SetHintText();
    m_hint.SetBkColor(kHintBackgroundColour, 0, false);
    m_hint.SetTransparent(true);
    return TRUE;
}

void CXWLoginHint::SetHintText() {
    // The label gets its window in DoDataExchange, so a call before the panel is created does
    // nothing.
    if (!m_hint.GetSafeHwnd())
        return;
    CXWOp* op = CXWOp::Instance();
    if (!op) {
        m_hint.SetText("");
        return;
    }
    CString hint = op->GetPasswordHint();
    // The label would take a single "&" as a mnemonic prefix.
    hint.Replace("&", "&&");
    m_hint.SetText(hint);
}

BOOL CXWLoginHint::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN || msg->message == WM_SYSCOMMAND) {
        // Tab belongs to the owner's tab order, because the panel acts as a part of that dialog.
        if (msg->wParam == VK_TAB) {
            CWnd* parent = GetParent();
            return parent ? parent->PreTranslateMessage(msg) : FALSE;
        }
        // Swallowed, since the default dialog handling would close the panel alone and leave the
        // owner stretched.
        if (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == SC_CLOSE)
            return TRUE;
    }
    return CSkinDialog::PreTranslateMessage(msg);
}

bool CXWLoginHint::Toggle(CDialog* owner, CXWLoginHint& panel, BYTE& created, bool& shown) {
    if (!owner || !owner->GetSafeHwnd())
        return false;
    if (!created) {
        // `created` stays 0 after a failure, so the next click tries again.
        if (!panel.Create(IDD, owner))
            return false;
        created = 1;
    }
    CRect d;
    owner->GetWindowRect(&d);
    CRect h;
    panel.GetWindowRect(&h);
    // The flag outlives the dialog; a panel of a new dialog is still hidden, and a click on it
    // slides it out rather than shrinking the dialog to the hidden panel's place.
    if (!shown || !panel.IsWindowVisible()) {
        // With the owner's bottom at 400 and a panel 120 high, the panel spans 397 to 517 and the
        // owner grows to 517. Hiding computes 397 + 3 = 400 again, so the two 3s must stay equal.
        const int height = h.Height();
        h.top = d.bottom - 3;
        h.bottom = h.top + height;
        h.left = d.left + 2;
        h.right = d.right;
        d.bottom = h.bottom;
        shown = true;
        // A child window is moved in its parent's client coordinates. The conversion must follow
        // the assignment to d.bottom, which needs the screen value.
        owner->ScreenToClient(&h);
        panel.MoveWindow(&h, TRUE);
        panel.ShowWindow(SW_SHOW);
    } else {
        shown = false;
        d.bottom = h.top + 3;
        panel.ShowWindow(SW_HIDE);
    }
    owner->MoveWindow(&d, TRUE);
    return true;
}
