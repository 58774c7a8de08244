// A check box drawn with the system's check mark and a text, the window as wide as its text.
#pragma once

#include "mfc/afxwin.h"

class CSkinCheckBox : public CButton {
public:
    CSkinCheckBox();

    // Sets the text; the window keeps its top-left and becomes text width + 32 wide and text
    // height + 2 high.
    void SetText(LPCTSTR text);
    void DrawItem(LPDRAWITEMSTRUCT item) override;

    BYTE m_bChecked = 0;
    int m_nCheckKind = 0; // 2 auto check box, 4 auto radio button, else the style's bit 0
    BYTE m_bHover = 0;
    BYTE m_bTracking = 0;
    COLORREF m_crText;

protected:
    void PreSubclassWindow() override;
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnMouseLeave();
    void OnKillFocus(CWnd* newFocus);
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    BOOL OnEraseBkgnd(CDC* dc);
    LRESULT OnSetCheck(WPARAM check, LPARAM);
    LRESULT OnGetCheck(WPARAM, LPARAM);


    DECLARE_MESSAGE_MAP()
};
