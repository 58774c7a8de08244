#include "OwnerDrawButton.h"

#include "win32.h"

BEGIN_MESSAGE_MAP(COwnerDrawButton, CButton)
ON_WM_GETDLGCODE()
ON_MESSAGE(BM_SETSTYLE, OnSetStyle)
END_MESSAGE_MAP()

void COwnerDrawButton::PreSubclassWindow() {
    CButton::PreSubclassWindow();
    m_nTemplateType = int(GetStyle() & 0x1F);
    if (m_nTemplateType == BS_DEFPUSHBUTTON) {
        m_nTemplateType = BS_PUSHBUTTON;
        m_bPushButton = TRUE;
        m_bDefault = TRUE;
    } else if (m_nTemplateType == BS_PUSHBUTTON) {
        m_bPushButton = TRUE;
    }
    ModifyStyle(0x1F, BS_OWNERDRAW, SWP_FRAMECHANGED);
}

UINT COwnerDrawButton::OnGetDlgCode() {
    UINT code = UINT(Default());
    if (m_nTemplateType == 4 || m_nTemplateType == 9)
        code |= DLGC_RADIOBUTTON;
    else if (m_nTemplateType == 7)
        code = (code & ~UINT(DLGC_RADIOBUTTON)) | DLGC_STATIC;
    if (m_bPushButton) {
        code &= ~UINT(DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON);
        code |= m_bDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON;
    }
    return code;
}

LRESULT COwnerDrawButton::OnSetStyle(WPARAM style, LPARAM redraw) {
    const UINT type = UINT(style) & 0x1F;
    if (type == BS_DEFPUSHBUTTON)
        m_bDefault = TRUE;
    else if (type == BS_PUSHBUTTON)
        m_bDefault = FALSE;
    // The window stays owner-drawn whatever the dialog manager asks for.
    return DefWindowProc(BM_SETSTYLE, (style & ~WPARAM(0x14)) | BS_OWNERDRAW, redraw);
}

void COwnerDrawButton::DropDefaultLook(BOOL flag) {
    if (flag || !m_bDefault || !m_hWnd)
        return;
    SendMessage(BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    CWnd* parent = GetParent();
    if (!parent)
        return;
    const LRESULT def = parent->SendMessage(DM_GETDEFID);
    if (HIWORD(def) == DC_HASDEFID)
        parent->SendMessage(DM_SETDEFID, LOWORD(def));
}
