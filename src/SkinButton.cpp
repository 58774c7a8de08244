/*
 * Draws a push button from bitmaps and keeps its own check state, because an owner-drawn window
 * gets none from the system. A skin call builds one bitmap per state from three slices at the
 * current window width, so the text, which sets that width, must come first. DrawItem then picks a
 * bitmap from the item state and the hover and check flags. The mouse and key handlers update
 * those flags around the control's default handling, and checking a radio button posts an uncheck
 * message to the rest of its group.
 */
#include "SkinButton.h"

#include "win32.h"

#include <algorithm>

namespace {

// Must stay equal to the value in the message map, which leads to OnGroupUncheck.
const UINT kGroupUncheck = WM_USER + 256;

// Slices of the two skins the dialogs use: (left, middle, right) per state.
struct Slices {
    int state;
    UINT left, middle, right;
};
// No row exists for kDisabled, so a disabled button is filled with the system face colour.
const Slices kStandardSlices[] = {
    {CSkinButton::kNormal, 233, 227, 235},  {CSkinButton::kPressed, 234, 228, 229},
    {CSkinButton::kHover, 230, 231, 232},   {CSkinButton::kMask, 238, 237, 236},
    {CSkinButton::kDefault, 257, 258, 259},
};
// Has no mask, so the hint button keeps its rectangular window and is copied without masking.
const Slices kHintSlices[] = {
    {CSkinButton::kNormal, 249, 252, 255},
    {CSkinButton::kPressed, 256, 251, 254},
    {CSkinButton::kHover, 250, 253, 248},
};

CSize bitmapSize(const CBitmap& bitmap) {
    BITMAP info{};
    // A missing bitmap measures 0 by 0, and blit then draws nothing.
    if (!bitmap.GetSafeHandle() || !bitmap.GetBitmap(&info))
        return CSize(0, 0);
    return CSize(info.bmWidth, info.bmHeight);
}

} // namespace

BEGIN_MESSAGE_MAP(CSkinButton, COwnerDrawButton)
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_MOUSEMOVE()
ON_WM_MOUSELEAVE()
ON_WM_KILLFOCUS()
ON_WM_KEYDOWN()
ON_WM_ERASEBKGND()
ON_MESSAGE(BM_SETCHECK, OnSetCheck)
ON_MESSAGE(BM_GETCHECK, OnGetCheck)
ON_MESSAGE(WM_USER + 256, OnGroupUncheck)
END_MESSAGE_MAP()

CSkinButton::CSkinButton() {
    m_crText = ::GetSysColor(COLOR_BTNTEXT);
    m_crShadow = ::GetSysColor(COLOR_3DLIGHT);
}

CSkinButton::~CSkinButton() = default;

void CSkinButton::PreSubclassWindow() {
    // Read before the base call, which replaces the button type in the style with owner-draw.
    m_nCheckKind = SkinCheckKind(GetStyle());
    COwnerDrawButton::PreSubclassWindow();
}

// ---- configuration ----------------------------------------------------------------------

void CSkinButton::SetSkinStyle(BOOL shadow, int drawMode, BOOL edge, int focusInset, int bitmapHeight) {
    m_bShadow = shadow ? 1 : 0;
    // Out-of-range values are brought back to 0 to 2, and a negative focus inset becomes 0, which
    // turns the focus rectangle off.
    m_nDrawMode = short(std::clamp(drawMode, 0, 2));
    m_bEdge = edge;
    m_nFocusInset = short(std::max(focusInset, 0));
    m_nBitmapHeight = bitmapHeight;
}

void CSkinButton::SetTextColor(COLORREF colour) {
    m_crText = colour;
}

void CSkinButton::SetText(LPCTSTR text, int width, int alignment) {
    CString padded(text ? text : "");
    // A width of 0, or a text already long enough, adds nothing. When centring, an odd remainder
    // is rounded down: 3 characters in 8 miss 5, get 2 spaces on either side and end up as 7.
    const int missing = width - padded.GetLength();
    if (width > 0 && missing > 0) {
        if (alignment == 0) {
            const int half = missing / 2;
            padded = CString(' ', half) + padded + CString(' ', half);
        } else if (alignment == 2) {
            padded = CString(' ', missing) + padded;
        } else {
            padded += CString(' ', missing);
        }
    }
    SetWindowText(padded);
    const CSize extent = WindowTextExtent(*this, padded);
    CRect window;
    GetWindowRect(&window);
    // Leaves 8 pixels beside the text on either side. Bitmaps loaded earlier keep their old width,
    // so a skin has to be applied again after a text change.
    SetWindowPos(nullptr, 0, 0, extent.cx + 16, window.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CSkinButton::ApplyStandardSkin() {
    SetSkinStyle(TRUE, 0, FALSE, 3, 22);
    SetTextColor(RGB(0, 0, 0));
    for (const Slices& s : kStandardSlices)
        LoadSliceBitmap(s.state, s.left, s.middle, s.right);
}

void CSkinButton::ApplyHintSkin() {
    SetSkinStyle(FALSE, 0, FALSE, 0, 22);
    SetTextColor(RGB(255, 255, 255));
    for (const Slices& s : kHintSlices)
        LoadSliceBitmap(s.state, s.left, s.middle, s.right);
}

BOOL CSkinButton::LoadSliceBitmap(int state, UINT leftId, UINT middleId, UINT rightId) {
    if (state < 0 || state >= kStateCount || !m_hWnd)
        return FALSE;
    // Clears the old bitmap first; if a slice fails to load, the state stays empty and DrawItem
    // falls back.
    m_bitmaps[state].DeleteObject();
    CBitmap left, middle, right;
    if (!left.LoadBitmap(leftId) || !middle.LoadBitmap(middleId) || !right.LoadBitmap(rightId))
        return FALSE;
    const CSize leftSize = bitmapSize(left), middleSize = bitmapSize(middle), rightSize = bitmapSize(right);
    CRect window;
    GetWindowRect(&window);
    const int width = window.Width();
    CClientDC windowDC(this);
    if (!m_bitmaps[state].CreateCompatibleBitmap(&windowDC, width, m_nBitmapHeight))
        return FALSE;
    m_nBitmapHeight = leftSize.cy;

    CDC target, source;
    target.CreateCompatibleDC(&windowDC);
    source.CreateCompatibleDC(&windowDC);
    CBitmap* oldTarget = target.SelectObject(&m_bitmaps[state]);
    CBitmap* oldSource = source.SelectObject(&left);
    target.BitBlt(0, 0, leftSize.cx, leftSize.cy, &source, 0, 0, SRCCOPY);
    source.SelectObject(&middle);
    // A middle slice of width 0 would never advance x, hence the test. With width 60, left 8 and
    // middle 10 the tiles start at 8, 18 and so on up to 58, where the last one runs past the
    // edge.
    if (middleSize.cx > 0)
        for (int x = leftSize.cx; x < width; x += middleSize.cx)
            target.BitBlt(x, 0, middleSize.cx, middleSize.cy, &source, 0, 0, SRCCOPY);
    source.SelectObject(&right);
    // Drawn last so that it covers the tiles that ran into its place.
    target.BitBlt(width - rightSize.cx, 0, rightSize.cx, rightSize.cy, &source, 0, 0, SRCCOPY);
    source.SelectObject(oldSource);

    if (state == kMask) {
        // The window's region: every pixel of the mask that is not pure white, as one-pixel
        // high runs, from the bottom row up.
        const CSize size = bitmapSize(m_bitmaps[state]);
        CRgn region;
        region.CreateRectRgn(0, 0, 0, 0);
        for (int y = size.cy - 1; y >= 0; --y) {
            int x = 0;
            while (x < size.cx) {
                while (x < size.cx && target.GetPixel(x, y) == RGB(255, 255, 255))
                    ++x;
                // A row of 10 pixels with white at 0 and 9 gives start 1 and x 9, so the run
                // covers pixels 1 to 8; the right edge of a region is exclusive.
                const int start = x;
                while (x < size.cx && target.GetPixel(x, y) != RGB(255, 255, 255))
                    ++x;
                // False when the rest of the row is white, and no empty run is added.
                if (x > start) {
                    CRgn run;
                    run.CreateRectRgn(start, y, x, y + 1);
                    region.CombineRgn(&region, &run, RGN_OR);
                }
            }
        }
        // The old region must be deleted before the member can take over the new handle.
        m_rgn.DeleteObject();
        m_rgn.Attach(region.Detach());
        // The window takes over the region it is given: it gets a copy.
        HRGN copy = ::CreateRectRgn(0, 0, 0, 0);
        ::CombineRgn(copy, m_rgn, nullptr, RGN_COPY);
        ::SetWindowRgn(m_hWnd, copy, TRUE);
        // In mode 0, which both skins here use, the window is also fitted to the mask's size.
        if (m_nDrawMode == 0)
            SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // A bitmap can be selected into only one DC at a time, so it is released here for blit to
    // select it later.
    target.SelectObject(oldTarget);
    return TRUE;
}

// ---- drawing ----------------------------------------------------------------------------

void CSkinButton::blit(CDC* dc, const CRect& rect, int state) {
    const CSize size = bitmapSize(m_bitmaps[state]);
    // Limited to the smaller of bitmap and rectangle; nothing is stretched.
    const int w = std::min<int>(size.cx, rect.Width());
    const int h = std::min<int>(size.cy, rect.Height());
    if (w <= 0 || h <= 0)
        return;
    CDC image;
    image.CreateCompatibleDC(dc);
    CBitmap* oldImage = image.SelectObject(&m_bitmaps[state]);
    if (m_bitmaps[kMask].GetSafeHandle()) {
        // Through the mask: black mask pixels show the image, white ones keep the background.
        CDC work, mask;
        work.CreateCompatibleDC(dc);
        mask.CreateCompatibleDC(dc);
        CBitmap workBitmap;
        workBitmap.CreateCompatibleBitmap(dc, rect.Width(), rect.Height());
        CBitmap* oldWork = work.SelectObject(&workBitmap);
        CBitmap* oldMask = mask.SelectObject(&m_bitmaps[kMask]);
        // The whole rectangle is fetched first, so the parts outside the bitmap come back
        // unchanged in the final copy.
        work.BitBlt(0, 0, rect.Width(), rect.Height(), dc, rect.left, rect.top, SRCCOPY);
        // XOR, AND, XOR picks by mask. With background 5 and image 3 the first step gives 6; a
        // black mask pixel makes that 0 and the last step 3, the image, while a white one keeps 6
        // and ends at 5, the background.
        work.BitBlt(0, 0, w, h, &image, 0, 0, SRCINVERT);
        work.BitBlt(0, 0, w, h, &mask, 0, 0, SRCAND);
        work.BitBlt(0, 0, w, h, &image, 0, 0, SRCINVERT);
        dc->BitBlt(rect.left, rect.top, rect.Width(), rect.Height(), &work, 0, 0, SRCCOPY);
        mask.SelectObject(oldMask);
        work.SelectObject(oldWork);
    } else {
        dc->BitBlt(rect.left, rect.top, w, h, &image, 0, 0, SRCCOPY);
    }
    image.SelectObject(oldImage);
}

void CSkinButton::DrawItem(LPDRAWITEMSTRUCT item) {
    if (!item)
        return;
    // While the mouse is held, the pushed look follows the cursor.
    if (SyncPushedWithCursor(*this, m_bTracking))
        return;
    CDC* dc = CDC::FromHandle(item->hDC);
    const CRect R(item->rcItem);
    CRect T(R.left + m_nFocusInset + 2, R.top + 1, R.right - m_nFocusInset - 2, R.bottom);
    CString text;
    GetWindowText(text);
    // Restored at the end, so the font, colours and background mode do not leak into the caller's
    // DC.
    const int saved = dc->SaveDC();
    if (CFont* font = GetFont())
        dc->SelectObject(font);
    dc->SetBkMode(TRANSPARENT);
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    const bool focus = (item->itemState & ODS_FOCUS) != 0;
    CRect edge = R;

    if (item->itemState & ODS_DISABLED) {
        if (m_bitmaps[kDisabled].GetSafeHandle())
            blit(dc, R, kDisabled);
        else
            dc->FillSolidRect(&R, ::GetSysColor(COLOR_BTNFACE));
        if (m_bEdge)
            dc->DrawEdge(&edge, EDGE_RAISED, BF_RECT);
        // The light copy is drawn first and the grey text lands one pixel up and left of it, which
        // gives the engraved look.
        if (m_bShadow) {
            dc->SetTextColor(::GetSysColor(COLOR_BTNHIGHLIGHT));
            CRect shadow = T;
            dc->DrawText(text, &shadow, format);
        }
        dc->SetTextColor(::GetSysColor(COLOR_GRAYTEXT));
    } else {
        // A checked button looks pressed even when no mouse button is down.
        if ((item->itemState & ODS_SELECTED) || m_bChecked) {
            if (m_bitmaps[kPressed].GetSafeHandle())
                blit(dc, R, kPressed);
            else
                dc->FillSolidRect(&R, ::GetSysColor(COLOR_BTNFACE));
            // Moves the shadow and the text together by one pixel, so the label seems to sink with
            // the button.
            T.OffsetRect(1, 1);
            if (m_bEdge)
                dc->DrawEdge(&edge, EDGE_SUNKEN, BF_RECT);
        } else {
            // The normal bitmap is required: without it the face is plain even if a hover bitmap
            // is loaded. Otherwise hover wins over the default look, which wins over normal.
            if (!m_bitmaps[kNormal].GetSafeHandle())
                dc->FillSolidRect(&R, ::GetSysColor(COLOR_BTNFACE));
            else if (m_bHover && m_bitmaps[kHover].GetSafeHandle())
                blit(dc, R, kHover);
            else if ((IsDefault() || focus) && m_bitmaps[kDefault].GetSafeHandle())
                blit(dc, R, kDefault);
            else
                blit(dc, R, kNormal);
            if (m_bEdge)
                dc->DrawEdge(&edge, EDGE_RAISED, BF_RECT);
        }
        if (focus && m_nFocusInset > 0) {
            CRect f = R;
            f.DeflateRect(m_nFocusInset, m_nFocusInset);
            dc->DrawFocusRect(&f);
        }
        if (m_bShadow) {
            dc->SetTextColor(m_crShadow);
            CRect shadow = T;
            dc->DrawText(text, &shadow, format);
        }
        dc->SetTextColor(m_crText);
    }
    // Applies to every state, and leaves the shadow showing one pixel below and to the right.
    T.OffsetRect(-1, -1);
    dc->DrawText(text, &T, format);
    dc->RestoreDC(saved);
}

// ---- mouse and keys ---------------------------------------------------------------------

void CSkinButton::OnLButtonDown(UINT, CPoint) {
    // The hover look ends before the press, so a button being held is not drawn as hovered.
    EndHoverTracking(m_hWnd, m_bHover);
    Default();
    m_bTracking = 1;
}

void CSkinButton::OnLButtonDblClk(UINT flags, CPoint point) {
    // A second press: the double click is handled as a button going down.
    EndHoverTracking(m_hWnd, m_bHover);
    // Default would pass on the original double-click message, so the press is sent explicitly.
    DefWindowProc(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
    m_bTracking = 1;
}

void CSkinButton::OnMouseMove(UINT, CPoint point) {
    FollowMouse(*this, point, m_bTracking, m_bHover);
    Default();
}

void CSkinButton::OnMouseLeave() {
    // Leave tracking ends with this message; clearing the flag lets the next mouse move start it
    // again.
    m_bHover = 0;
    Invalidate(FALSE);
}

void CSkinButton::OnLButtonUp(UINT, CPoint point) {
    CRect client;
    GetClientRect(&client);
    // Letting go outside the button changes no check state. The toggle comes before Default, which
    // notifies the parent of the click, so its handler already reads the new state.
    if (client.PtInRect(point))
        ToggleAutoCheck(*this, m_nCheckKind, m_bChecked);
    m_bTracking = 0;
    Default();
}

void CSkinButton::OnKillFocus(CWnd*) {
    // Losing the focus in the middle of a press gives the mouse back and ends the held state.
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    m_bTracking = 0;
    Default();
}

void CSkinButton::OnKeyDown(UINT key, UINT, UINT) {
    // The space key toggles as it goes down, before the default handling sees it.
    if (key == VK_SPACE)
        ToggleAutoCheck(*this, m_nCheckKind, m_bChecked);
    Default();
}

BOOL CSkinButton::OnEraseBkgnd(CDC*) {
    // Reports the background as erased, so no fill flashes up before DrawItem paints.
    return TRUE;
}

// ---- check state ------------------------------------------------------------------------

LRESULT CSkinButton::OnSetCheck(WPARAM check, LPARAM) {
    // Kind 0, a plain push button, can never become checked.
    m_bChecked = (m_nCheckKind != 0 && check != 0) ? 1 : 0;
    if (m_nCheckKind == 4 && m_bChecked) {
        // The other buttons of the group: from the group's first control (WS_GROUP at or
        // before this one) up to the next WS_GROUP.
        HWND first = m_hWnd;
        // Walks back to the group's start, or to the first sibling if none has WS_GROUP. With A
        // (group start), B, C and D (next group start), checking C goes back to A, posts to A and
        // B and stops at D.
        while (!(::GetWindowLongA(first, GWL_STYLE) & WS_GROUP)) {
            HWND prev = ::GetWindow(first, GW_HWNDPREV);
            if (!prev)
                break;
            first = prev;
        }
        for (HWND w = first; w; w = ::GetWindow(w, GW_HWNDNEXT)) {
            if (w != first && (::GetWindowLongA(w, GWL_STYLE) & WS_GROUP))
                break;
            // Posted rather than sent, so the others change after this handler has gone on.
            // OnGroupUncheck posts nothing further, which keeps the messages from circling.
            if (w != m_hWnd)
                ::PostMessageA(w, kGroupUncheck, 0, 0);
        }
    }
    Invalidate(FALSE);
    return 0;
}

LRESULT CSkinButton::OnGetCheck(WPARAM, LPARAM) {
    // Answers from the member, since the owner-drawn control keeps no check state of its own.
    return m_bChecked;
}

LRESULT CSkinButton::OnGroupUncheck(WPARAM, LPARAM) {
    // Repaints only on a real change, so buttons that were already unchecked do not flicker.
    if (m_bChecked) {
        m_bChecked = 0;
        Invalidate(FALSE);
    }
    return 0;
}
