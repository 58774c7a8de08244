// The one painter every control draws through: a skin is this file. Each function paints a
// control's whole rectangle from a state record, over platform GDI.
#pragma once

#include "win32/gdi.h"

#include <string>

namespace qmplat {

struct ControlLook {
    bool pressed = false;
    bool checked = false;
    bool enabled = true;
    bool focused = false;
    bool isDefault = false;
};

class StylePainter {
public:
    // Face, raised (or, pressed, sunken) edge, a black frame for the default button, centred
    // text and a focus rectangle.
    static void pushButton(HDC dc, const RECT& r, const ControlLook& look, const std::string& text,
                           HFONT font);
    // A box of 13 pixels at the left, centred vertically, and the text beside it.
    static void checkBox(HDC dc, const RECT& r, const ControlLook& look, const std::string& text, HFONT font,
                         HBRUSH background);
    // Text in the DC's text colour over `background` (null: transparent), DrawTextA's format.
    static void label(HDC dc, const RECT& r, const std::string& text, UINT format, HFONT font,
                      HBRUSH background, bool enabled);
    // A sunken field; the text from `scroll` pixels in, bytes [selStart, selEnd) highlighted, and
    // a steady caret at byte `caret` when focused (caret < 0: none).
    static void editField(HDC dc, const RECT& r, const ControlLook& look, const std::string& shown,
                          int scroll, size_t selStart, size_t selEnd, long caret, HFONT font,
                          HBRUSH background, bool border, bool multiline);
    // The field of a drop-down list: the current text and the arrow button at the right.
    static void comboField(HDC dc, const RECT& r, const ControlLook& look, const std::string& text,
                           HFONT font, HBRUSH background);
    // A list of items, `selected` highlighted (-1: none).
    static void list(HDC dc, const RECT& r, const std::string* items, int count, int selected, int itemHeight,
                     HFONT font);
    // The channel along the long axis and the thumb at `thumb` (its rectangle).
    static void trackbar(HDC dc, const RECT& r, const RECT& thumb, bool vertical, const ControlLook& look,
                         HBRUSH background);
    // A sunken frame filled from the left to `fraction` (0..1) with the highlight colour.
    static void progress(HDC dc, const RECT& r, double fraction);

    // A system icon (32513 error, 32514 question, 32515 warning, 32516 information) of 32 x 32
    // pixels at the rectangle's top left: a red disc with a white cross, a blue disc with a
    // white mark, a yellow disc with a black bar. False for other ids.
    static bool systemIcon(HDC dc, const RECT& r, int id);

    // The width of the text in the font (the caret and click positions use it).
    static int textWidth(HDC dc, const std::string& text, HFONT font);
    static int fontHeight(HFONT font);
};

} // namespace qmplat
