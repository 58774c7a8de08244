// A drawing context over a memory bitmap that copies itself to its target when destroyed, for
// painting without flicker. Over a printing context it draws straight into the target.
#pragma once

#include "mfc/afxwin.h"

class COffscreenDC : public CDC {
public:
    // `rect` (logical units of the target) or, when null, the target's clip box.
    explicit COffscreenDC(CDC* target, const RECT* rect = nullptr);
    ~COffscreenDC() override;

    COffscreenDC* operator->() { return this; }
    operator COffscreenDC*() { return this; }

    CBitmap m_bitmap;               // what it draws into
    CBitmap* m_oldBitmap = nullptr; // what the bitmap displaced
    CDC* m_pDC = nullptr;           // the target
    CRect m_rect;                   // the covered rectangle, logical units
    BOOL m_bMemDC = FALSE;          // false over a printing context
};
