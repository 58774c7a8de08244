// The base of the owner-drawn buttons: keeps the dialog manager's default-button protocol
// (WM_GETDLGCODE, BM_SETSTYLE) although the window's type is owner-draw.
#pragma once

#include "mfc/afxwin.h"

class COwnerDrawButton : public CButton {
public:
    COwnerDrawButton() = default;

    // True while the button is the dialog's default button.
    BOOL IsDefault() const { return m_bDefault; }
    // With 0, a default button is restyled as a plain push button and the parent's default id
    // set again; with 1 nothing happens.
    void DropDefaultLook(BOOL flag);

    BOOL m_bPushButton = FALSE; // the template made it a push or default push button
    BOOL m_bDefault = FALSE;    // it is the default button
    int m_nTemplateType = 31;   // the template's button type (style & 0x1F)

protected:
    // Records the template type and makes the window owner-drawn.
    void PreSubclassWindow() override;
    UINT OnGetDlgCode();
    LRESULT OnSetStyle(WPARAM style, LPARAM redraw);

    DECLARE_MESSAGE_MAP()
};
