/*
 * Fits a dialog to its background picture and places its child controls from a map of layout
 * records. The records have to be in place before InitSkin, which loads the picture, sets the
 * icons and sizes the window; the sizing ends in ApplyLayout. Each layout pass writes the
 * rectangles it computes back into the records, so later passes, and later runs, start from those
 * results. Painting goes through an offscreen context.
 */
#include "SkinDialog.h"

#include "OffscreenDC.h"

#include "win32.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CSkinDialog, CDialog)
ON_WM_PAINT()
ON_WM_SYSCOMMAND()
ON_WM_SIZE()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

CSkinDialog::CSkinDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
    m_hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(128));
}

CSkinDialog::~CSkinDialog() {
    ClearLayout();
}

BOOL CSkinDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    return TRUE;
}

void CSkinDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
}

// ---- layout records ---------------------------------------------------------------------

namespace {

CControlInfo* recordOf(const CMapWordToPtr& map, WORD id) {
    void* value = nullptr;
    return map.Lookup(id, value) ? static_cast<CControlInfo*>(value) : nullptr;
}

// One axis of an anchored control: a near edge anchored keeps `distance` from the window's near
// edge, a far edge anchored keeps it from the far edge; anchored on one side only, the control
// keeps its `size`, on both it stretches.
void anchorSpan(LONG& nearEdge, LONG& farEdge, LONG windowNear, LONG windowFar, bool toNear, bool toFar,
                int distance, int size) {
    // With a window span of 0 to 400, distance 10 and size 80, near only gives 10 to 90, far only
    // 310 to 390, and both 10 to 390. With neither flag the edges stay as they came in.
    if (toNear) {
        nearEdge = windowNear + distance;
        if (!toFar)
            farEdge = nearEdge + size;
    }
    if (toFar) {
        farEdge = windowFar - distance;
        if (!toNear)
            nearEdge = farEdge - size;
    }
}

// Calls step(id, record) for every layout record.
template <class Step> void forEachRecord(const CMapWordToPtr& map, Step step) {
    POSITION pos = map.GetStartPosition();
    while (pos) {
        WORD id = 0;
        void* value = nullptr;
        // GetNextAssoc has already moved pos on when step runs. A step may change or delete the
        // record, but must not add or remove keys while the walk is under way.
        map.GetNextAssoc(pos, id, value);
        step(id, static_cast<CControlInfo*>(value));
    }
}

void moveTo(CWnd* control, const CRect& r) {
    ::MoveWindow(control->GetSafeHwnd(), r.left, r.top, r.Width(), r.Height(), TRUE);
}

} // namespace

CControlInfo* CSkinDialog::GetControlInfo(WORD id) const {
    return recordOf(m_layout, id);
}

void CSkinDialog::SetControlInfo(WORD id, LPCTSTR name, int top, int bottom, int left, int right,
                                 bool keepLeft) {
    CWnd* control = GetDlgItem(id);
    if (!control)
        return;
    // The map owns its records, so the old one is deleted here. Its resizable mark, anchor and
    // follower are not carried over and must be set again after this call.
    if (CControlInfo* old = recordOf(m_layout, id)) {
        m_layout.RemoveKey(id);
        delete old;
    }
    auto* info = new CControlInfo;
    // The parameters come as top, bottom, left, right, but SetRect takes left, top, right, bottom.
    info->m_rect.SetRect(left, top, right, bottom);
    info->m_strName = name ? name : "";
    info->m_bKeepLeft = keepLeft ? 1 : 0;
    info->m_pWnd = control;
    char className[100] = {};
    ::GetClassNameA(control->GetSafeHwnd(), className, sizeof className);
    // The window class decides, not the C++ class, so a subclassed combo box is still recognised.
    // The comparison is exact: "ComboBoxEx32" does not count.
    info->m_bComboBox = std::strcmp(className, "ComboBox") == 0 ? 1 : 0;
    m_layout.SetAt(id, info);
}

void CSkinDialog::SetResizableControlInfo(WORD id, LPCTSTR name, int top, int bottom, int left, int right,
                                          bool keepLeft) {
    SetControlInfo(id, name, top, bottom, left, right, keepLeft);
    // Looked up because the call above stores nothing when the dialog lacks the child.
    if (CControlInfo* info = recordOf(m_layout, id))
        info->m_bResizable = 1;
}

void CSkinDialog::SetControlAnchor(WORD id, int flags, int distance) {
    CControlInfo* info = recordOf(m_layout, id);
    // Fixed-size or absent records are skipped silently, so SetResizableControlInfo has to come
    // first.
    if (!info || !info->m_bResizable)
        return;
    info->m_nAnchorFlags = flags;
    info->m_nAnchorDistance = distance;
}

void CSkinDialog::SetControlFollower(WORD followerId, WORD leaderId, int gap) {
    CControlInfo* leader = recordOf(m_layout, leaderId);
    if (!leader || !leader->m_bResizable)
        return;
    // A leader holds one follower, and a second call replaces it. The follower's own record is not
    // needed until the layout runs.
    leader->m_nFollowerId = followerId;
    leader->m_nFollowerGap = gap;
}

void CSkinDialog::ClearLayout() {
    // The map holds untyped pointers, so RemoveAll alone would leak the records.
    forEachRecord(m_layout, [](WORD, CControlInfo* info) { delete info; });
    m_layout.RemoveAll();
}

// ---- layout -----------------------------------------------------------------------------

void CSkinDialog::ApplyLayout() {
    if (!m_hWnd)
        return;
    // Pass 1: every record of an existing child to its rectangle.
    forEachRecord(m_layout, [this](WORD id, CControlInfo* info) {
        CWnd* control = GetDlgItem(id);
        if (!control)
            return;
        if (info->m_bComboBox) {
            // The list's height comes from the template: keep the dropped-down extent.
            CRect dropped;
            ::SendMessageA(control->GetSafeHwnd(), CB_GETDROPPEDCONTROLRECT, 0,
                           reinterpret_cast<LPARAM>(&dropped));
            ScreenToClient(&dropped);
            info->m_rect.right = dropped.right;
            info->m_rect.bottom = dropped.bottom;
            moveTo(control, info->m_rect);
        } else if (info->m_bResizable) {
            CRect current;
            control->GetWindowRect(&current);
            const int w = current.Width();
            CRect& r = info->m_rect;
            // The control keeps its width and normally lines up with the record's right edge:
            // width 80 and right edge 200 give 120 to 200. With a right edge of 85 it would start
            // at 5, within the limit of 6, so it starts at the record's left edge instead, as it
            // does with m_bKeepLeft.
            if (r.right - w <= 6 || info->m_bKeepLeft)
                r.SetRect(r.left, r.top, r.left + w, r.bottom);
            else
                r.SetRect(r.right - w, r.top, r.right, r.bottom);
            moveTo(control, r);
        } else {
            moveTo(control, info->m_rect);
        }
    });

    // Pass 2: anchored records against the window's rectangle in client coordinates.
    forEachRecord(m_layout, [this](WORD id, CControlInfo* info) {
        CWnd* control = GetDlgItem(id);
        if (!control || !info->m_bResizable || !info->m_nAnchorFlags)
            return;
        // This is the whole window, frame included, so its top is negative below a caption. With a
        // top of -26, a distance of 40 puts the control at client y 14.
        CRect R;
        GetWindowRect(&R);
        ScreenToClient(&R);
        CRect C;
        control->GetWindowRect(&C);
        ScreenToClient(&C);
        const int w = C.Width();
        const int h = C.Height();
        const int flags = info->m_nAnchorFlags;
        const int d = info->m_nAnchorDistance;
        anchorSpan(C.top, C.bottom, R.top, R.bottom, (flags & kAnchorTop) != 0, (flags & kAnchorBottom) != 0,
                   d, h);
        anchorSpan(C.left, C.right, R.left, R.right, (flags & kAnchorLeft) != 0, (flags & kAnchorRight) != 0,
                   d, w);
        // Pass 3 places followers from this rectangle, so it must hold the anchored position.
        info->m_rect = C;
        moveTo(control, C);
    });

    // Pass 3: follower chains beside their anchored leaders. A chain visits at most every
    // record once, so a chain that loops back ends.
    forEachRecord(m_layout, [this](WORD, CControlInfo* leader) {
        // Map order is not chain order, so a walk may start in the middle of a chain. The walk
        // from the head then places the same followers again from the final leader rectangles.
        if (!leader->m_bResizable || !leader->m_nFollowerId)
            return;
        INT_PTR steps = m_layout.GetCount();
        while (leader->m_nFollowerId && steps-- > 0) {
            CControlInfo* follower = recordOf(m_layout, leader->m_nFollowerId);
            if (!follower)
                break;
            const int width = follower->m_rect.Width();
            CRect r;
            // A follower takes its leader's top and bottom and keeps its own width. With gap 5 and
            // width 40, a left-anchored leader at 10 to 90 puts it at 95 to 135, and a
            // right-anchored one at 310 to 390 puts it at 265 to 305. Left wins if both flags are
            // set. Each follower needs a left or right anchor flag of its own to carry the chain
            // further.
            if (leader->m_nAnchorFlags & kAnchorLeft) {
                r.SetRect(leader->m_rect.right + leader->m_nFollowerGap, leader->m_rect.top, 0,
                          leader->m_rect.bottom);
                r.right = r.left + width;
            } else if (leader->m_nAnchorFlags & kAnchorRight) {
                r.SetRect(0, leader->m_rect.top, leader->m_rect.left - leader->m_nFollowerGap,
                          leader->m_rect.bottom);
                r.left = r.right - width;
            } else {
                break;
            }
            follower->m_rect = r;
            if (CWnd* control = GetDlgItem(leader->m_nFollowerId))
                moveTo(control, r);
            leader = follower;
        }
    });
}

void CSkinDialog::SizeToBackground() {
    CRect window;
    GetWindowRect(&window);
    CRect client;
    GetClientRect(&client);
    // Shifts the window rectangle to start at zero, so right and bottom become its width and
    // height. A 400 by 300 window with a 4 pixel side frame and 26 above the client becomes -4,
    // -26, 396, 274, then 0, 0, 400, 300. Taking off a client width of 392 leaves 8 pixels of
    // frame to add to the picture.
    if (window.left != 0 && m_bNormalizeFrame) {
        ScreenToClient(&window);
        if (window.top < 0) {
            window.bottom += -window.top;
            window.top = 0;
        }
        if (window.left < 0) {
            window.right += -window.left;
            window.left = 0;
        }
    }
    CSize picture;
    {
        // The inner block releases the device context before the window moves.
        CClientDC dc(this);
        picture = m_background.GetSize(&dc);
    }
    MoveWindow(0, 0, picture.cx + window.right - client.right, picture.cy + window.bottom - client.bottom,
               TRUE);
    // Must follow the resize, because anchors are measured from the window's current edges.
    ApplyLayout();
}

void CSkinDialog::InitSkin() {
    LoadBackground();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    SizeToBackground();
}

// ---- painting ---------------------------------------------------------------------------

bool CSkinDialog::IsEscapeOrArrowKey(const MSG* msg) {
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSCOMMAND)
        return false;
    const WPARAM code = msg->wParam;
    // The arrow key codes are consecutive: left, up, right, down.
    return code == VK_ESCAPE || (code >= VK_LEFT && code <= VK_DOWN);
}

void CSkinDialog::PaintBackground(CDC* dc) {
    m_background.Draw(dc, 0, 0);
}

void CSkinDialog::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int cxIcon = ::GetSystemMetrics(SM_CXICON);
        const int cyIcon = ::GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // The added 1 rounds the margin up: a 37 pixel client and a 32 pixel icon give 3.
        dc.DrawIcon((rect.Width() - cxIcon + 1) / 2, (rect.Height() - cyIcon + 1) / 2, m_hIcon);
        return;
    }
    CPaintDC dc(this);
    // Declared after dc, so it is destroyed first, while the paint context it was built on still
    // exists.
    COffscreenDC offscreen(&dc);
    PaintBackground(&offscreen);
    // The paint context has validated the region: the default processing paints nothing more.
    Default();
}

void CSkinDialog::OnSysCommand(UINT, LPARAM) {
    Default();
}

// Resizing alone moves no controls; anchors take up the new size at the next ApplyLayout.
void CSkinDialog::OnSize(UINT, int, int) {
    Default();
}

HCURSOR CSkinDialog::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(Default());
}
