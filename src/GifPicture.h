// A GIF picture from the program's resources, drawn at its natural size.
#pragma once

#include "mfc/afxwin.h"

class CGifPicture {
public:
    CGifPicture() = default;
    virtual ~CGifPicture();
    CGifPicture(const CGifPicture&) = delete;
    CGifPicture& operator=(const CGifPicture&) = delete;

    // Loads resource "#id" of `type` (every caller passes "GIF"); true when a picture is held.
    BOOL LoadFromResource(UINT id, LPCTSTR type = "GIF");
    // Releases a held picture, then loads the named resource of the program's module; true
    // when a picture is held afterwards.
    BOOL Load(LPCTSTR name, LPCTSTR type);
    // Releases the picture.
    void Free();
    BOOL IsEmpty() const { return m_pPicture == nullptr; }

    // Width and height in pixels of the context (0 x 0 when empty).
    CSize GetSize(CDC* dc) const;
    // At natural size at (0, 0) or (x, y); with `clip`, the context's clip is first reduced to
    // it (and stays reduced). False when empty or when rendering failed.
    BOOL Draw(CDC* dc);
    BOOL Draw(CDC* dc, int x, int y);
    BOOL Draw(CDC* dc, int x, int y, LPCRECT clip);
    BOOL Render(CDC* dc, int x, int y, int cx, int cy);

    IPicture* m_pPicture = nullptr;
};
