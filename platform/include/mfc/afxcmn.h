// The MFC-shaped wrappers of the common controls the program uses: the slider and the progress
// bar.
#pragma once

#include "mfc/afxwin.h"

class CSliderCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetPos() const { return int(SendMessage(TBM_GETPOS)); }
    void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, LPARAM(pos)); }
    int GetRangeMin() const { return int(SendMessage(TBM_GETRANGEMIN)); }
    int GetRangeMax() const { return int(SendMessage(TBM_GETRANGEMAX)); }
    void GetRange(int& minimum, int& maximum) const;
    void SetRange(int minimum, int maximum, BOOL redraw = FALSE) {
        // Both ends travel in one LPARAM with 16 bits each, so larger values are cut: 70000 would
        // arrive as 4464. SetRangeMin and SetRangeMax pass one end per message and have no such
        // packing.
        SendMessage(TBM_SETRANGE, redraw, MAKELONG(minimum, maximum));
    }
    void SetRangeMin(int minimum, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, redraw, minimum); }
    void SetRangeMax(int maximum, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, redraw, maximum); }
    void SetPageSize(int size) { SendMessage(TBM_SETPAGESIZE, 0, size); }
    void SetLineSize(int size) { SendMessage(TBM_SETLINESIZE, 0, size); }
};

class CProgressCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // The short parameters match the 16 bits that PBM_SETRANGE has for each end; SetRange32 takes
    // wider ranges.
    void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
    void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, WPARAM(lower), LPARAM(upper)); }
    // Answers the position before the change, not the new one.
    int SetPos(int pos) { return int(SendMessage(PBM_SETPOS, WPARAM(pos))); }
    int GetPos() const { return int(SendMessage(PBM_GETPOS)); }
    int SetStep(int step) { return int(SendMessage(PBM_SETSTEP, WPARAM(step))); }
    // Advances by the amount given to SetStep and answers the previous position. Past the upper
    // end the bar starts over from the lower one.
    int StepIt() { return int(SendMessage(PBM_STEPIT)); }
};
