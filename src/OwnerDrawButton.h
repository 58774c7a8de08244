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

// Steps the skinned buttons share (the push buttons and the check boxes keep the same press,
// hover and check state under the same member names, on different bases).

// The extent of `text` drawn in the window's font.
CSize WindowTextExtent(CWnd& wnd, const CString& text);
// The check kind of a button style: 2 auto check box, 4 auto radio button, else bit 0.
int SkinCheckKind(DWORD style);
// Ends the leave tracking started for the hover look, if on, and clears `hover`.
void EndHoverTracking(HWND wnd, BYTE& hover);
// Mouse move: while held, the pushed state follows the point; otherwise the first move starts
// leave tracking and the hover look.
void FollowMouse(CButton& button, CPoint point, BYTE tracking, BYTE& hover);
// Before drawing while held: when the pushed state does not match the cursor, sets it (which
// draws again) and returns true, and the current draw is skipped.
bool SyncPushedWithCursor(CButton& button, BYTE tracking);
// A click or the space key on an auto check box (kind 2) toggles it, on an auto radio button
// (kind 4) checks it; other kinds stay.
void ToggleAutoCheck(CButton& button, int kind, BYTE checked);
