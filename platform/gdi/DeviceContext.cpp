// Device contexts: creation, selected objects, saved states, coordinates, colours and modes.
#include "gdi/GdiObjects.h"

namespace qmplat {

// Creates device contexts and reads or changes their state. The entry points resolve an HDC
// through lookupDc under gdiMutex() and then work on the context's DcState, which holds selected
// objects, origins, colours and modes. That state is copied as a value, so SaveDC pushes a copy
// and RestoreDC assigns one back. Contexts start with a brush and a font, and memory contexts with
// a bitmap as well; SelectObject depends on this when it reads the handle of the object it
// replaces. Plain accessors share four helpers that take a pointer to a DcState member.
HDC createWindowDc(HWND hwnd, DcTarget target) {
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    auto dc = std::make_shared<DcObject>();
    dc->type = DcType::Window;
    dc->window = hwnd;
    dc->target = std::move(target);
    dc->state.brush = stockBrush(WHITE_BRUSH);
    dc->state.font = stockFont(SYSTEM_FONT);
    return static_cast<HDC>(insertGdi(dc));
}

} // namespace qmplat

using namespace qmplat;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The object has no handle until the caller passes it to insertGdi. Only a memory context gets a
// bitmap, so state.bitmap stays null for the other types.
std::shared_ptr<DcObject> newDc(DcType type) {
    auto dc = std::make_shared<DcObject>();
    dc->type = type;
    dc->state.brush = stockBrush(WHITE_BRUSH);
    dc->state.font = stockFont(SYSTEM_FONT);
    if (type == DcType::Memory)
        dc->state.bitmap = stockBitmap();
    return dc;
}

} // namespace

HDC WINAPI CreateCompatibleDC(HDC hdc) {
    Lock g(gdiMutex());
    // A null hdc is accepted. The source context is only checked; none of its state is copied into
    // the new one.
    if (hdc && !lookupDc(hdc))
        return nullptr;
    return static_cast<HDC>(insertGdi(newDc(DcType::Memory)));
}

HDC WINAPI CreateICA(LPCSTR pszDriver, LPCSTR, LPCSTR, const void*) {
    // Null is tested first because a string_view must not be built from it. The name has to match
    // exactly, including case.
    if (!pszDriver || std::string_view(pszDriver) != "DISPLAY") {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Lock g(gdiMutex());
    return static_cast<HDC>(insertGdi(newDc(DcType::Info)));
}

BOOL WINAPI DeleteDC(HDC hdc) {
    Lock g(gdiMutex());
    if (!lookupDc(hdc))
        return FALSE;
    // This drops the table's reference. Objects still selected here are released once the last
    // reference to the context goes.
    removeGdi(hdc);
    return TRUE;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return nullptr;
    auto o = lookupGdi(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DcState& s = dc->state;
    switch (o->kind()) {
    case GdiKind::Bitmap: {
        // Only memory contexts draw on a selected bitmap, and only they have one, so this test
        // also guards the dereference of s.bitmap below.
        if (dc->type != DcType::Memory) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        auto b = std::static_pointer_cast<BitmapObject>(o);
        HGDIOBJ old = s.bitmap->handle;
        s.bitmap = b;
        s.clip.reset(); // a new bitmap starts unclipped
        return old;
    }
    case GdiKind::Brush: {
        // The handle is read before the assignment, which may drop the last reference to a brush
        // that DeleteObject has already taken out of the table.
        HGDIOBJ old = s.brush->handle;
        s.brush = std::static_pointer_cast<BrushObject>(o);
        return old;
    }
    case GdiKind::Font: {
        HGDIOBJ old = s.font->handle;
        s.font = std::static_pointer_cast<FontObject>(o);
        return old;
    }
    // gdiMutex() stays held across SelectClipRgn; being recursive, it can be taken again on this
    // thread.
    case GdiKind::Region: {
        // Selecting a region sets the clip and answers its complexity.
        int type = SelectClipRgn(hdc, static_cast<HRGN>(h));
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(type));
    }
    case GdiKind::Dc:
    case GdiKind::Icon: // icons are drawn with DrawIcon, never selected
        break;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return nullptr;
    switch (type) {
    case OBJ_BITMAP:
        // Window and info contexts have no bitmap and answer null here without setting the last
        // error.
        return dc->state.bitmap ? dc->state.bitmap->handle : nullptr;
    case OBJ_BRUSH:
        return dc->state.brush->handle;
    case OBJ_FONT:
        return dc->state.font->handle;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

int WINAPI SaveDC(HDC hdc) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return 0;
    dc->saved.push_back(dc->state);
    // The depth after the push is the 1-based level that RestoreDC accepts, so the first save
    // returns 1.
    return static_cast<int>(dc->saved.size());
}

BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return FALSE;
    int depth = static_cast<int>(dc->saved.size());
    // Negative: relative to the current depth (-1 the last saved state).
    int level = nSavedDC < 0 ? depth + 1 + nSavedDC : nSavedDC;
    // With three saved states, -1 gives 3 + 1 - 1 = 3 and -3 gives 1, while -4 gives 0 and is
    // refused, as is a plain 0.
    if (level < 1 || level > depth) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    dc->state = dc->saved[static_cast<size_t>(level - 1)];
    // The restored level goes too, with all those above it: restoring level 2 of 3 leaves one. The
    // copy must come first, since this destroys its source.
    dc->saved.resize(static_cast<size_t>(level - 1));
    return TRUE;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return 0;
    // The answers describe the display, whatever the context draws on: a memory context with a 1 x
    // 1 bitmap reports the full screen size.
    switch (index) {
    case LOGPIXELSX:
        return displayDpi().x;
    case LOGPIXELSY:
        return displayDpi().y;
    case HORZRES:
        return screenSize().cx;
    case VERTRES:
        return screenSize().cy;
    case BITSPIXEL:
        return 32;
    case PLANES:
        return 1;
    default:
        return 0;
    }
}

int WINAPI SetMapMode(HDC hdc, int iMode) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return 0;
    // Coordinate conversion in LPtoDP and DPtoLP has no scale factor, so only the mode with one
    // unit per pixel can be accepted.
    if (iMode != MM_TEXT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int old = dc->state.mapMode;
    dc->state.mapMode = iMode;
    return old;
}

int WINAPI GetMapMode(HDC hdc) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    return dc ? dc->state.mapMode : 0;
}

namespace {

// The old point is optional and is written before the field changes.
BOOL setPoint(HDC hdc, POINT DcState::*field, int x, int y, LPPOINT old) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return FALSE;
    if (old)
        *old = dc->state.*field;
    dc->state.*field = {x, y};
    return TRUE;
}

// Unlike in setPoint, a null pointer fails here, because the point is the whole result.
BOOL getPoint(HDC hdc, POINT DcState::*field, LPPOINT out) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc || !out)
        return FALSE;
    *out = dc->state.*field;
    return TRUE;
}

// Callers name T explicitly, since the value and the failure constant could otherwise deduce
// different types.
template <class T> T swapField(HDC hdc, T DcState::*field, T value, T failure) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return failure;
    T old = dc->state.*field;
    dc->state.*field = value;
    return old;
}

template <class T> T readField(HDC hdc, T DcState::*field, T failure) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    return dc ? dc->state.*field : failure;
}

} // namespace

BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return setPoint(hdc, &DcState::windowOrg, x, y, lppt);
}
BOOL WINAPI GetWindowOrgEx(HDC hdc, LPPOINT lppt) {
    return getPoint(hdc, &DcState::windowOrg, lppt);
}
BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return setPoint(hdc, &DcState::viewportOrg, x, y, lppt);
}
BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT lppt) {
    return getPoint(hdc, &DcState::viewportOrg, lppt);
}

BOOL WINAPI LPtoDP(HDC hdc, LPPOINT lppt, int c) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    // A count of zero or less succeeds even with a null array, because the loops then do nothing.
    if (!dc || (c > 0 && !lppt))
        return FALSE;
    for (int i = 0; i < c; ++i)
        lppt[i] = dc->toDevice(lppt[i].x, lppt[i].y);
    return TRUE;
}

BOOL WINAPI DPtoLP(HDC hdc, LPPOINT lppt, int c) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc || (c > 0 && !lppt))
        return FALSE;
    const DcState& s = dc->state;
    // Converts in place by adding the window origin and subtracting the viewport origin: with
    // origins 10 and 3, device x 5 becomes 5 + 10 - 3 = 12.
    for (int i = 0; i < c; ++i)
        lppt[i] = {lppt[i].x + s.windowOrg.x - s.viewportOrg.x, lppt[i].y + s.windowOrg.y - s.viewportOrg.y};
    return TRUE;
}

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
    return swapField<COLORREF>(hdc, &DcState::textColor, color, CLR_INVALID);
}
COLORREF WINAPI GetTextColor(HDC hdc) {
    return readField<COLORREF>(hdc, &DcState::textColor, CLR_INVALID);
}
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
    return swapField<COLORREF>(hdc, &DcState::bkColor, color, CLR_INVALID);
}
COLORREF WINAPI GetBkColor(HDC hdc) {
    return readField<COLORREF>(hdc, &DcState::bkColor, CLR_INVALID);
}

int WINAPI SetBkMode(HDC hdc, int mode) {
    // Refusing other modes keeps 0 free as the failure value of both SetBkMode and GetBkMode.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return swapField<int>(hdc, &DcState::bkMode, mode, 0);
}
int WINAPI GetBkMode(HDC hdc) {
    return readField<int>(hdc, &DcState::bkMode, 0);
}
UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
    return swapField<UINT>(hdc, &DcState::textAlign, align, GDI_ERROR);
}
UINT WINAPI GetTextAlign(HDC hdc) {
    return readField<UINT>(hdc, &DcState::textAlign, GDI_ERROR);
}
