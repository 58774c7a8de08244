// Device contexts and GDI objects as MFC wraps them.
#include "mfc/afxwin.h"

#include <cstdio>
#include <memory>
#include <unordered_map>

namespace {

// Wrappers of handles nobody in the framework owns (FromHandle), kept per thread.
template <class T, class H> T* temporaryWrapper(H handle) {
    // One map for each wrapper type and thread, so a handle wrapped as CBrush and as CGdiObject
    // gets two separate wrappers. The map owns them: callers must not delete the pointer or hand
    // it to another thread that may outlive this one.
    thread_local std::unordered_map<H, std::unique_ptr<T>> wrappers;
    if (!handle)
        return nullptr;
    auto& slot = wrappers[handle];
    if (!slot) {
        slot = std::make_unique<T>();
        slot->m_hObject = handle;
        // Marks the wrapper as not owning its handle.
        slot->m_bTemporary = TRUE;
    }
    return slot.get();
}

} // namespace

// Refusing null lets the Create methods pass a GDI result straight in: a failed creation becomes
// FALSE. An object that already holds a handle keeps it.
BOOL CGdiObject::Attach(HGDIOBJ object) {
    if (!object || m_hObject)
        return FALSE;
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject)
        return FALSE;
    // Detach empties the object before the GDI call, so it no longer holds the handle even if the
    // deletion fails.
    const BOOL ok = ::DeleteObject(Detach());
    return ok;
}

int CGdiObject::GetObject(int count, LPVOID buffer) const {
    return ::GetObjectA(m_hObject, count, buffer);
}

BOOL CBrush::CreateSolidBrush(COLORREF colour) {
    return Attach(::CreateSolidBrush(colour));
}
BOOL CBrush::CreateSysColorBrush(int index) {
    // System brushes are shared: this object must not delete it.
    if (!Attach(::GetSysColorBrush(index)))
        return FALSE;
    m_bTemporary = TRUE;
    return TRUE;
}
CBrush* CBrush::FromHandle(HBRUSH brush) {
    return temporaryWrapper<CBrush>(static_cast<HGDIOBJ>(brush));
}

BOOL CFont::CreateFontIndirect(const LOGFONTA* font) {
    return Attach(::CreateFontIndirectA(font));
}
// Without a dc the screen's resolution is used, and that borrowed DC is released again.
BOOL CFont::CreatePointFont(int tenthsOfPoint, LPCTSTR face, CDC* dc) {
    LOGFONTA lf{};
    HDC screen = dc ? dc->m_hDC : ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    if (!dc)
        ::ReleaseDC(nullptr, screen);
    // A point is 1/72 inch, so tenths divide by 720: 120 (12 points) at 96 dpi gives 120 * 96 /
    // 720 = 16, stored as -16. The minus sign asks for character height rather than cell height.
    lf.lfHeight = -::MulDiv(tenthsOfPoint, dpi, 720);
    lf.lfWeight = FW_NORMAL;
    // snprintf cuts a long name to fit and keeps the terminator. With no face the name stays empty
    // and GDI chooses by the other fields.
    if (face)
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
    return CreateFontIndirect(&lf);
}
CFont* CFont::FromHandle(HFONT font) {
    return temporaryWrapper<CFont>(static_cast<HGDIOBJ>(font));
}

BOOL CBitmap::LoadBitmap(UINT id) {
    return Attach(::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id)));
}
BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}
CBitmap* CBitmap::FromHandle(HBITMAP bitmap) {
    return temporaryWrapper<CBitmap>(static_cast<HGDIOBJ>(bitmap));
}

BOOL CRgn::CreateRectRgn(int l, int t, int r, int b) {
    return Attach(::CreateRectRgn(l, t, r, b));
}
BOOL CRgn::CreateRectRgnIndirect(LPCRECT rect) {
    return Attach(::CreateRectRgnIndirect(rect));
}
// The result replaces the shape of this region, which must already have been created. b may be
// null for RGN_COPY, which reads only a.
int CRgn::CombineRgn(CRgn* a, CRgn* b, int mode) {
    return ::CombineRgn(*this, a ? HRGN(*a) : nullptr, b ? HRGN(*b) : nullptr, mode);
}

// ---- CDC ----------------------------------------------------------------------------------

CDC::~CDC() {
    // Only a DC made by CreateCompatibleDC is owned; attached ones are left to whoever supplied
    // them.
    if (m_owned && m_hDC)
        ::DeleteDC(m_hDC);
}

CDC* CDC::FromHandle(HDC dc) {
    thread_local std::unordered_map<HDC, std::unique_ptr<CDC>> wrappers;
    if (!dc)
        return nullptr;
    auto& slot = wrappers[dc];
    if (!slot) {
        slot = std::make_unique<CDC>();
        slot->m_hDC = dc;
    }
    return slot.get();
}

BOOL CDC::Attach(HDC dc) {
    if (!dc || m_hDC)
        return FALSE;
    m_hDC = dc;
    m_owned = FALSE;
    return TRUE;
}

HDC CDC::Detach() {
    HDC dc = m_hDC;
    m_hDC = nullptr;
    m_owned = FALSE;
    return dc;
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
    if (m_hDC)
        return FALSE;
    m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
    m_owned = m_hDC != nullptr;
    return m_owned;
}

BOOL CDC::DeleteDC() {
    if (!m_hDC)
        return FALSE;
    // A DC that is not owned is merely let go, and the answer is FALSE although the object is
    // empty afterwards.
    const BOOL ok = m_owned ? ::DeleteDC(m_hDC) : FALSE;
    m_hDC = nullptr;
    m_owned = FALSE;
    return ok;
}

// GDI reports the previous object only as a handle, so the caller gets a temporary wrapper, not
// the C++ object it once selected. Passing that wrapper back restores the old selection, since
// only the handle counts.
CGdiObject* CDC::SelectObject(CGdiObject* object) {
    HGDIOBJ old = ::SelectObject(m_hDC, object ? object->m_hObject : nullptr);
    return old ? temporaryWrapper<CGdiObject>(old) : nullptr;
}
CBrush* CDC::SelectObject(CBrush* brush) {
    HGDIOBJ old = ::SelectObject(m_hDC, brush ? brush->m_hObject : nullptr);
    return old ? temporaryWrapper<CBrush>(old) : nullptr;
}
CFont* CDC::SelectObject(CFont* font) {
    HGDIOBJ old = ::SelectObject(m_hDC, font ? font->m_hObject : nullptr);
    return old ? temporaryWrapper<CFont>(old) : nullptr;
}
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    HGDIOBJ old = ::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr);
    return old ? temporaryWrapper<CBitmap>(old) : nullptr;
}

// A null region removes the clipping. GDI copies the region, so the caller may change or delete it
// afterwards.
int CDC::SelectClipRgn(CRgn* region) {
    return ::SelectClipRgn(m_hDC, region ? HRGN(*region) : nullptr);
}
int CDC::IntersectClipRect(int l, int t, int r, int b) {
    return ::IntersectClipRect(m_hDC, l, t, r, b);
}

CPoint CDC::SetWindowOrg(int x, int y) {
    // Stays at 0, 0 if the call fails.
    POINT old{0, 0};
    ::SetWindowOrgEx(m_hDC, x, y, &old);
    return CPoint(old);
}

CPoint CDC::SetViewportOrg(int x, int y) {
    POINT old{0, 0};
    ::SetViewportOrgEx(m_hDC, x, y, &old);
    return CPoint(old);
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
    // As the framework does it: an opaque ExtTextOut-free fill with a temporary brush.
    HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(m_hDC, rect, brush);
    ::DeleteObject(brush);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
    // FillRect leaves out the right and bottom edges, so x = 10 and cx = 30 give right = 40 and
    // fill columns 10 to 39.
    const RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, colour);
}

BOOL CDC::BitBlt(int x, int y, int cx, int cy, CDC* src, int sx, int sy, DWORD rop) {
    // A null source suits raster operations that read none, such as PATCOPY.
    return ::BitBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, sx, sy, rop);
}

BOOL CDC::TextOut(int x, int y, const CString& text) {
    return ::TextOutA(m_hDC, x, y, text, text.GetLength());
}

int CDC::DrawText(const CString& text, LPRECT rect, UINT format) {
    // With DT_CALCRECT in format nothing is drawn and rect is resized to fit the text.
    return ::DrawTextA(m_hDC, text, text.GetLength(), rect, format);
}

CSize CDC::GetTextExtent(const CString& text) const {
    SIZE s{0, 0};
    ::GetTextExtentPoint32A(m_hDC, text, text.GetLength(), &s);
    return CSize(s);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) {
    // m_ps must stay unchanged until the destructor, which passes it to EndPaint.
    Attach(::BeginPaint(m_hWnd, &m_ps));
}
CPaintDC::~CPaintDC() {
    // Empties the base object first, so that ~CDC finds no handle after EndPaint has given the DC
    // back.
    Detach();
    ::EndPaint(m_hWnd, &m_ps);
}

// A null wnd gives the DC of the whole screen. The window handle is kept because ReleaseDC needs
// the one GetDC was given.
CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
    Attach(::GetDC(m_hWnd));
}
CClientDC::~CClientDC() {
    ::ReleaseDC(m_hWnd, Detach());
}
