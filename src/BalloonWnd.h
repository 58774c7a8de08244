// A borderless help pop-up in the system's tooltip colours, shown under the control the mouse
// rests on. The window belongs to the object: the destructor destroys it.
#pragma once

#include "mfc/afxwin.h"

class CBalloonWnd : public CWnd {
public:
    // The timer that hides a balloon shown with an automatic-hide interval.
    static const UINT_PTR kHideTimer = 1034;

    CBalloonWnd();
    ~CBalloonWnd() override;

    // Creates the pop-up owned by `parent` and sizes it to the current text; false when the
    // window could not be created. Called once by the owner.
    BOOL Create(CWnd* parent);
    // Stores the text and resizes the window to it (the text is kept even without a window).
    void SetText(LPCTSTR text);
    // Places the balloon under `target`, moved further by (dx, dy), and shows it without
    // activating it; hides itself after `autoHideMs` milliseconds unless that is -1. Does
    // nothing when the balloon or the target has no window.
    void Show(CWnd* target, int dx, int dy, int autoHideMs = -1);
    // Hides the window when it exists.
    void Hide();
    // Measures the text with the default GUI font (lines break at words, at most a third of
    // the screen plus 100 pixels wide) and sizes the window to it plus 3 pixels on every side.
    void UpdateSize();

    const CString& GetText() const { return m_strText; }
    // The balloon's rectangle in screen coordinates.
    CRect GetBalloonRect() const { return m_rcBalloon; }
    int GetAutoHideInterval() const { return m_nAutoHide; }

protected:
    void OnPaint();
    void OnShowWindow(BOOL show, UINT status);
    void OnTimer(UINT_PTR id);

    int m_nAutoHide = -1; // milliseconds; -1: never
    CRect m_rcBalloon;    // screen coordinates
    CString m_strText;

    DECLARE_MESSAGE_MAP()
};
