/*
 * Redirects drawing to a bitmap and copies it to the target in the destructor, so the object's
 * scope decides when the result appears. The target must outlive it.
 */
#include "OffscreenDC.h"

#include "win32.h"

COffscreenDC::COffscreenDC(CDC* target, const RECT* rect) : m_pDC(target) {
    m_bMemDC = target && !target->IsPrinting();
    if (!target)
        return;
    if (rect)
        m_rect = *rect;
    else
        target->GetClipBox(&m_rect);
    if (m_bMemDC) {
        if (!CreateCompatibleDC(target)) {
            m_bMemDC = FALSE;
            Attach(target->GetSafeHdc());
            return;
        }
        // Bitmaps are sized in device pixels, while m_rect stays in logical units.
        CRect device = m_rect;
        target->LPtoDP(&device);
        m_bitmap.CreateCompatibleBitmap(target, device.Width(), device.Height());
        m_oldBitmap = SelectObject(&m_bitmap);
        SetMapMode(target->GetMapMode());
        // Shifting the origin lets callers keep the target's coordinates: the point (left, top)
        // falls on the bitmap's first pixel.
        SetWindowOrg(m_rect.left, m_rect.top);
        FillSolidRect(&m_rect, target->GetBkColor());
    } else {
        // A printing context is drawn into directly.
        Attach(target->GetSafeHdc());
    }
}

COffscreenDC::~COffscreenDC() {
    if (!m_pDC)
        return;
    if (m_bMemDC) {
        m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left, m_rect.top,
                      SRCCOPY);
        // A bitmap still selected into a context cannot be deleted.
        if (m_oldBitmap)
            SelectObject(m_oldBitmap);
    } else {
        // The handle belongs to the target; without this the base destructor would delete it.
        Detach();
    }
}
