/*
 * Copies a GIF resource into a memory stream, lets OLE decode it into an IPicture and draws that
 * picture on a device context. Loading by number ends in loading by name, and the Draw overloads
 * end in Render, which takes the target size in logical units. The object holds one reference to
 * the picture; without a picture, sizes are 0 x 0 and drawing answers FALSE.
 */
#include "GifPicture.h"

#include "win32.h"

#include <cstdio>
#include <cstring>

CGifPicture::~CGifPicture() {
    Free();
}

void CGifPicture::Free() {
    if (m_pPicture) {
        m_pPicture->Release();
        m_pPicture = nullptr;
    }
}

BOOL CGifPicture::LoadFromResource(UINT id, LPCTSTR type) {
    char name[16];
    // FindResource reads a name such as "#130" as the integer id 130.
    std::snprintf(name, sizeof name, "#%lu", static_cast<unsigned long>(id));
    return Load(name, type);
}

BOOL CGifPicture::Load(LPCTSTR name, LPCTSTR type) {
    // The old picture goes first, so a failed load leaves the object empty rather than showing the
    // previous image.
    Free();
    HMODULE module = ::GetModuleHandleA(nullptr);
    HRSRC info = ::FindResourceA(module, name, type);
    if (!info)
        return FALSE;
    const DWORD size = ::SizeofResource(module, info);
    const void* bytes = ::LockResource(::LoadResource(module, info));
    if (!bytes || size == 0)
        return FALSE;
    // A stream over global memory needs a movable block, and resource memory is not one, hence the
    // copy.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return FALSE;
    void* target = ::GlobalLock(block);
    if (!target) {
        ::GlobalFree(block);
        return FALSE;
    }
    std::memcpy(target, bytes, size);
    ::GlobalUnlock(block);
    IStream* stream = nullptr;
    // The stream owns the block from here on and frees it with itself.
    if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
        ::GlobalFree(block);
        return FALSE;
    }
    void* picture = nullptr;
    const HRESULT hr = ::OleLoadPicture(stream, LONG(size), FALSE, IID_IPicture, &picture);
    stream->Release();
    if (FAILED(hr) || !picture)
        return FALSE;
    m_pPicture = static_cast<IPicture*>(picture);
    return TRUE;
}

CSize CGifPicture::GetSize(CDC* dc) const {
    if (!m_pPicture || !dc)
        return CSize(0, 0);
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    m_pPicture->get_Width(&width);
    m_pPicture->get_Height(&height);
    // OLE measures in hundredths of a millimetre, 2540 to the inch: a width of 5080 at 96 dots per
    // inch gives 192 pixels.
    return CSize(::MulDiv(width, dc->GetDeviceCaps(LOGPIXELSX), 2540),
                 ::MulDiv(height, dc->GetDeviceCaps(LOGPIXELSY), 2540));
}

BOOL CGifPicture::Draw(CDC* dc) {
    return Draw(dc, 0, 0);
}

BOOL CGifPicture::Draw(CDC* dc, int x, int y) {
    if (!m_pPicture || !dc)
        return FALSE;
    const CSize size = GetSize(dc);
    return Render(dc, x, y, size.cx, size.cy);
}

BOOL CGifPicture::Draw(CDC* dc, int x, int y, LPCRECT clip) {
    if (!m_pPicture || !dc)
        return FALSE;
    if (clip)
        dc->IntersectClipRect(clip);
    return Draw(dc, x, y);
}

BOOL CGifPicture::Render(CDC* dc, int x, int y, int cx, int cy) {
    if (!m_pPicture || !dc)
        return FALSE;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    m_pPicture->get_Width(&width);
    m_pPicture->get_Height(&height);
    // The picture's vertical axis points upwards, so the source starts at its full height and runs
    // by a negative height; otherwise the image would come out upside down.
    return SUCCEEDED(m_pPicture->Render(dc->GetSafeHdc(), x, y, cx, cy, 0, height, width, -height, nullptr));
}
