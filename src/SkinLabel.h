// A static text with its own font, colours and effects, normally transparent over the
// dialog's picture. Every setter redraws the label and the parent's area behind it.
#pragma once

#include "mfc/afxwin.h"

class CSkinLabel : public CStatic {
public:
    CSkinLabel();
    ~CSkinLabel() override;

    virtual CSkinLabel& SetBkColor(COLORREF colour, COLORREF endColour = 0, bool gradient = false);
    virtual CSkinLabel& SetTextColor(COLORREF colour);
    virtual CSkinLabel& SetText(LPCTSTR text);
    virtual CSkinLabel& SetFontBold(bool on);
    virtual CSkinLabel& SetFontName(LPCTSTR face, BYTE charSet = DEFAULT_CHARSET);
    virtual CSkinLabel& SetFontUnderline(bool on);
    virtual CSkinLabel& SetFontItalic(bool on);
    virtual CSkinLabel& SetFontSize(int points);
    virtual CSkinLabel& SetSunken(bool on);
    virtual CSkinLabel& SetBorder(bool on);
    virtual CSkinLabel& SetTransparent(bool on);
    virtual CSkinLabel& FlashText(bool on);
    virtual CSkinLabel& FlashBackground(bool on);
    virtual CSkinLabel& SetLink(bool on, bool notify);
    virtual CSkinLabel& SetLinkCursor(HCURSOR cursor);
    virtual CSkinLabel& SetText3D(bool on, bool direction = true);
    virtual CSkinLabel& SetRotationAngle(int degrees, bool on);
    virtual CSkinLabel& SetHighlightColor(COLORREF colour);

    // The notification code of a click on a link label (WM_NOTIFY to the parent).
    static constexpr UINT kLinkNotify = 0x8200;

    enum FlashMode { kFlashNone = 0, kFlashText = 1, kFlashBackground = 2 };

    COLORREF m_crText;
    COLORREF m_crHighlight = RGB(255, 255, 255);
    CBrush m_defaultBrush; // system button face
    CBrush m_bkBrush;      // the set background brush (none until SetBkColor)
    COLORREF m_crBk = 0;
    LOGFONTA m_logFont{};
    CFont m_font;
    HCURSOR m_hLinkCursor = nullptr;
    bool m_bTransparent = false;
    bool m_bFlashOn = false; // the flash's current phase (true: off phase for the text)
    int m_nFlashMode = kFlashNone;
    bool m_b3D = false;
    bool m_b3DDirection = true;
    bool m_bRotated = false;
    bool m_bLink = false;
    bool m_bLinkNotify = false;
    bool m_bGradient = false;
    COLORREF m_crGradientStart = 0;
    COLORREF m_crGradientEnd = 0;
    CString m_strText;

protected:
    void PreSubclassWindow() override;
    void OnPaint();
    void OnTimer(UINT_PTR id);
    void OnSysColorChange();
    BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    void OnLButtonDown(UINT flags, CPoint point);
    BOOL OnEraseBkgnd(CDC* dc);

    void reconstructFont();
    void redrawLabel();
    CSkinLabel& setFlash(int mode, bool on);
    void drawInto(CDC* dc, const CRect& client);

    DECLARE_MESSAGE_MAP()
};
