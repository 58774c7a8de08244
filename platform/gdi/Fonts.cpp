// Logical fonts. A font object keeps its LOGFONTA; the glyphs are realised when text is drawn
// or measured (FontEngine).
#include "gdi/GdiObjects.h"

using namespace qmplat;

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lplf) {
    if (!lplf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    auto f = std::make_shared<FontObject>();
    f->logFont = *lplf;
    f->logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    return static_cast<HFONT>(insertGdi(f));
}
