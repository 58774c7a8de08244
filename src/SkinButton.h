// A push button (or check-like button) painted from bitmap slices: normal, default/focus,
// disabled, pressed and hover states, and a mask that shapes the window.
//
// A dialog applies a skin control by control after subclassing: SetText (which sets the width),
// then ApplyStandardSkin() or ApplyHintSkin(), or SetSkinStyle, SetTextColor and one
// LoadSliceBitmap per state.
#pragma once

#include "mfc/afxwin.h"

#include "OwnerDrawButton.h"

class CSkinButton : public COwnerDrawButton {
public:
    enum State {
        kNormal = 0,
        kDefault = 1,
        kDisabled = 2,
        kPressed = 3,
        kHover = 4,
        kMask = 5,
        kStateCount = 6
    };

    CSkinButton();
    ~CSkinButton() override;

    // Draw mode clamped to 0..2 (0: natural size); a negative inset gives 0 (no focus rectangle).
    void SetSkinStyle(BOOL shadow, int drawMode, BOOL edge, int focusInset, int bitmapHeight);
    void SetTextColor(COLORREF colour);
    // Builds the state bitmap from three bitmap resources (left, middle repeated, right) at
    // the window's current width; the mask state also sets the window region.
    BOOL LoadSliceBitmap(int state, UINT leftId, UINT middleId, UINT rightId);
    // Pads the text with blanks to `width` characters (alignment 0 centred, 2 before, else
    // after; width <= 0 adds none), sets it and makes the window text width + 16 wide.
    void SetText(LPCTSTR text, int width = 0, int alignment = 0);

    // The standard skin (shadow, natural size, no edge, focus inset 3, black text, slices for
    // normal, pressed, hover, mask and default/focus) at the current width.
    void ApplyStandardSkin();
    // The hint skin (no shadow, no focus rectangle, white text, normal, pressed and hover).
    void ApplyHintSkin();

    void DrawItem(LPDRAWITEMSTRUCT item) override;

    BYTE m_bChecked = 0;
    int m_nCheckKind = 0; // 2 auto check box, 4 auto radio button, else 1 default / 0 push
    BYTE m_bHover = 0;
    BYTE m_bTracking = 0;
    CBitmap m_bitmaps[kStateCount];
    BYTE m_bShadow = 1;
    int m_nBitmapHeight = 22;
    short m_nFocusInset = 0;
    COLORREF m_crText;
    COLORREF m_crShadow;
    CRgn m_rgn;
    BOOL m_bEdge = FALSE;
    short m_nDrawMode = 1;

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
    LRESULT OnGroupUncheck(WPARAM, LPARAM);

    void blit(CDC* dc, const CRect& rect, int state);

    DECLARE_MESSAGE_MAP()
};
