// The layout record of one control of a skinned dialog: where it goes, whether it keeps its
// own width, what it is anchored to and which control follows it.
#pragma once

#include "mfc/afxwin.h"

// Anchor flags of CControlInfo::m_nAnchorFlags.
enum : int {
    kAnchorLeft = 0x1,
    kAnchorRight = 0x10,
    kAnchorTop = 0x100,
    kAnchorBottom = 0x1000,
};

class CControlInfo {
public:
    CControlInfo() = default;
    virtual ~CControlInfo();

    WORD m_nFollowerId = 0;    // control placed beside this one (0: none)
    int m_nFollowerGap = 0;    // pixels between this control and its follower
    int m_nAnchorFlags = 0;    // kAnchor* bits; 0 = not anchored
    int m_nAnchorDistance = 0; // pixels from the anchored edges
    BYTE m_bComboBox = 0;      // the window class is "ComboBox"
    CString m_strName;         // the control's resource symbol (stored only)
    CWnd* m_pWnd = nullptr;    // the control
    CRect m_rect;              // client coordinates of the dialog, pixels
    BYTE m_bKeepLeft = 0;      // a resizable control stays aligned on its left edge
    BYTE m_bResizable = 0;     // the control keeps its own current width
};
