// The MFC-shaped window layer: command targets and message maps, windows, dialogs and data
// exchange, the control wrappers, device contexts and GDI objects, and the application object.
#pragma once

#include "mfc/afx.h"

#include <functional>
#include <map>
#include <vector>

// Declarations are enough here. The map macros below name CDC and CWnd members before those
// classes are defined, but they are expanded only where a class uses them, after the whole header
// has been read.
class CCmdTarget;
class CWnd;
class CDC;
class CScrollBar;
class CDataExchange;

// ---- message maps -----------------------------------------------------------------------

// One entry of a class's message map: which message (and, for WM_COMMAND and WM_NOTIFY, which
// notification code and control ids) it takes, and the thunk that calls the handler. The thunk
// answers whether it handled the message and sets the result.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    // First and last control id the entry covers. The command macros below put the same id in
    // both, and the entries for other messages leave both 0.
    UINT nID;
    UINT nLastID;
    BOOL (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

// One class's link in the chain of maps: its own entries and the way to its base class's map. The
// base is reached through a function, so the base's table is built when it is first asked for and
// the order of static initialisation doesn't matter.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// GetThisMessageMap is public and static because a derived class's END_MESSAGE_MAP takes its
// address. The virtual GetMessageMap leads from an object to the map of its actual class. The
// macro ends in a private section, so members declared after it are private until another access
// specifier follows.
#define DECLARE_MESSAGE_MAP()                                                                                \
public:                                                                                                      \
    static const AFX_MSGMAP* GetThisMessageMap();                                                            \
                                                                                                             \
protected:                                                                                                   \
    const AFX_MSGMAP* GetMessageMap() const override;                                                        \
                                                                                                             \
private:

// Opens the body of GetThisMessageMap and its table, which END_MESSAGE_MAP has to close; only
// entry macros may stand between them. The two typedefs carry the class names on: the thunks cast
// to ThisClass, and the end macro links to TheBaseClass. Since the entries lie inside a member
// function, their thunks may call private and protected handlers. The sizeof keeps ThisClass in
// use when the table has no entries.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                                      \
        return GetThisMessageMap();                                                                          \
    }                                                                                                        \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                                        \
        typedef theClass ThisClass;                                                                          \
        typedef baseClass TheBaseClass;                                                                      \
        (void)sizeof(ThisClass*);                                                                            \
        static const AFX_MSGMAP_ENTRY entries[] = {

// The entry of zeros with a null thunk marks the end of the table, as no count is stored. The
// table and the map are static, so the returned pointer stays good for the whole run.
#define END_MESSAGE_MAP()                                                                                    \
    { 0, 0, 0, 0, nullptr }                                                                                  \
    }                                                                                                        \
    ;                                                                                                        \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, &entries[0]};                           \
    return &map;                                                                                             \
    }

// Wraps a handler call in a lambda without captures, which converts to the plain function pointer
// of AFX_MSGMAP_ENTRY. The static_cast is unchecked, so an entry may only run for an object of the
// class whose map holds it. The thunk reports the message as handled whatever the handler did; a
// handler that wants the default processing as well must call Default() or its base handler.
// Commas in the body must stand within parentheses, or the preprocessor splits the argument.
#define AFX_THUNK(body)                                                                                      \
    [](CCmdTarget* w_, WPARAM wParam_, LPARAM lParam_, LRESULT* r_) -> BOOL {                                \
        ThisClass* self_ = static_cast<ThisClass*>(w_);                                                      \
        (void)self_, (void)wParam_, (void)lParam_, (void)r_;                                                 \
        body;                                                                                                \
        return TRUE;                                                                                         \
    }

// The handler gets both parameters raw, and its return value becomes the message's result. The
// comma that separates table entries is part of this and the other entry macros, so none is
// written after a use.
#define ON_MESSAGE(message, memberFxn)                                                                       \
    {message, 0, 0, 0, AFX_THUNK(*r_ = self_->memberFxn(wParam_, lParam_))},
// The code is 0, as it is for a menu choice. BN_CLICKED is 0 too, so this entry and ON_BN_CLICKED
// for the same id come out alike.
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, 0, (id), (id), AFX_THUNK(self_->memberFxn())},
// The handler takes no arguments: the id and the code are fixed by the entry, and the control's
// handle in lParam is not passed on.
#define ON_CONTROL(code, id, memberFxn) {WM_COMMAND, (code), (id), (id), AFX_THUNK(self_->memberFxn())},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)

// The handler's return value is the answer to WM_CREATE, where 0 lets the creation go on and -1
// makes it fail.
#define ON_WM_CREATE()                                                                                       \
    {WM_CREATE, 0, 0, 0, AFX_THUNK(*r_ = self_->OnCreate(reinterpret_cast<LPCREATESTRUCTA>(lParam_)))},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, AFX_THUNK(self_->OnDestroy())},
// Handlers without a return value leave *r_ as it was. A WM_PAINT handler has to validate the
// window, through a CPaintDC or the default processing, or the system keeps sending the message.
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, AFX_THUNK(self_->OnPaint())},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, AFX_THUNK(self_->OnClose())},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, AFX_THUNK(self_->OnTimer(UINT_PTR(wParam_)))},
// The command is passed on unmasked. The system uses its four low bits itself, so a handler
// compares nID & 0xFFF0 with the SC_ constants.
#define ON_WM_SYSCOMMAND() {WM_SYSCOMMAND, 0, 0, 0, AFX_THUNK(self_->OnSysCommand(UINT(wParam_), lParam_))},
#define ON_WM_QUERYDRAGICON()                                                                                \
    {WM_QUERYDRAGICON, 0, 0, 0, AFX_THUNK(*r_ = reinterpret_cast<LRESULT>(self_->OnQueryDragIcon()))},
// A nonzero answer tells the system that the background is done. The CDC comes from FromHandle and
// wraps a context the handler doesn't own, so it must not be deleted.
#define ON_WM_ERASEBKGND()                                                                                   \
    {WM_ERASEBKGND, 0, 0, 0,                                                                                 \
     AFX_THUNK(*r_ = self_->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam_))))},
#define ON_WM_SIZE()                                                                                         \
    {WM_SIZE, 0, 0, 0,                                                                                       \
     AFX_THUNK(self_->OnSize(UINT(wParam_), short(LOWORD(lParam_)), short(HIWORD(lParam_))))},
#define ON_WM_SHOWWINDOW()                                                                                   \
    {WM_SHOWWINDOW, 0, 0, 0, AFX_THUNK(self_->OnShowWindow(BOOL(wParam_), UINT(lParam_)))},
#define ON_WM_WINDOWPOSCHANGING()                                                                            \
    {WM_WINDOWPOSCHANGING, 0, 0, 0,                                                                          \
     AFX_THUNK(self_->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam_)))},
// CPoint's LPARAM constructor keeps the sign. While the mouse is captured, a position left of the
// client area arrives as a negative x and not as one near 65535.
#define ON_WM_MOUSEMOVE()                                                                                    \
    {WM_MOUSEMOVE, 0, 0, 0, AFX_THUNK(self_->OnMouseMove(UINT(wParam_), CPoint(lParam_)))},
#define ON_WM_LBUTTONDOWN()                                                                                  \
    {WM_LBUTTONDOWN, 0, 0, 0, AFX_THUNK(self_->OnLButtonDown(UINT(wParam_), CPoint(lParam_)))},
#define ON_WM_LBUTTONUP()                                                                                    \
    {WM_LBUTTONUP, 0, 0, 0, AFX_THUNK(self_->OnLButtonUp(UINT(wParam_), CPoint(lParam_)))},
#define ON_WM_LBUTTONDBLCLK()                                                                                \
    {WM_LBUTTONDBLCLK, 0, 0, 0, AFX_THUNK(self_->OnLButtonDblClk(UINT(wParam_), CPoint(lParam_)))},
// The system sends this message only after TrackMouseEvent has asked for it, and one request gives
// one message. A window that wants the next leave as well asks again when the mouse returns.
#define ON_WM_MOUSELEAVE() {WM_MOUSELEAVE, 0, 0, 0, AFX_THUNK(self_->OnMouseLeave())},
// The low word of lParam is the hit-test code and the high word the mouse message behind it.
// Answering TRUE says that the cursor is set and ends the processing.
#define ON_WM_SETCURSOR()                                                                                    \
    {WM_SETCURSOR, 0, 0, 0,                                                                                  \
     AFX_THUNK(*r_ = self_->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam_)), LOWORD(lParam_),  \
                                        HIWORD(lParam_)))},
// The low word of lParam is the repeat count. The high word holds the scan code and the flags,
// among them whether the key was already down.
#define ON_WM_KEYDOWN()                                                                                      \
    {WM_KEYDOWN, 0, 0, 0, AFX_THUNK(self_->OnKeyDown(UINT(wParam_), LOWORD(lParam_), HIWORD(lParam_)))},
// The window passed is the one that gets the focus. It can be null, for instance when the focus
// goes to another program, so the handler checks it before use.
#define ON_WM_KILLFOCUS()                                                                                    \
    {WM_KILLFOCUS, 0, 0, 0, AFX_THUNK(self_->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam_))))},
#define ON_WM_SETFOCUS()                                                                                     \
    {WM_SETFOCUS, 0, 0, 0, AFX_THUNK(self_->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam_))))},
#define ON_WM_GETDLGCODE() {WM_GETDLGCODE, 0, 0, 0, AFX_THUNK(*r_ = self_->OnGetDlgCode())},
#define ON_WM_SYSCOLORCHANGE() {WM_SYSCOLORCHANGE, 0, 0, 0, AFX_THUNK(self_->OnSysColorChange())},
// The position has 16 bits, so a handler for a control with a larger range asks the control
// itself. The cast to CScrollBar* is made whatever the control is: a slider's message brings the
// slider's object. Only what CWnd offers may therefore be used through the pointer. It is null
// when the window's own scroll bar moved.
#define ON_WM_VSCROLL()                                                                                      \
    {WM_VSCROLL, 0, 0, 0,                                                                                    \
     AFX_THUNK(self_->OnVScroll(                                                                             \
         LOWORD(wParam_), short(HIWORD(wParam_)),                                                            \
         reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(lParam_)))))},
#define ON_WM_HSCROLL()                                                                                      \
    {WM_HSCROLL, 0, 0, 0,                                                                                    \
     AFX_THUNK(self_->OnHScroll(                                                                             \
         LOWORD(wParam_), short(HIWORD(wParam_)),                                                            \
         reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(lParam_)))))},
// Answering FALSE refuses the end of the session. Whether it really ends is told afterwards by
// WM_ENDSESSION.
#define ON_WM_QUERYENDSESSION() {WM_QUERYENDSESSION, 0, 0, 0, AFX_THUNK(*r_ = self_->OnQueryEndSession())},
// The flag is FALSE when the session goes on after all, so final clean-up must depend on it.
#define ON_WM_ENDSESSION() {WM_ENDSESSION, 0, 0, 0, AFX_THUNK(self_->OnEndSession(BOOL(wParam_)))},
#define ON_WM_POWERBROADCAST()                                                                               \
    {WM_POWERBROADCAST, 0, 0, 0, AFX_THUNK(*r_ = self_->OnPowerBroadcast(UINT(wParam_), lParam_))},
#define ON_WM_DRAWITEM()                                                                                     \
    {WM_DRAWITEM, 0, 0, 0,                                                                                   \
     AFX_THUNK(self_->OnDrawItem(int(wParam_), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam_)))},
// The control kinds OnCtlColor is told, one per WM_CTLCOLOR* message.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

// WM_CTLCOLOR stands for the WM_CTLCOLOR* messages of every control kind.
#define ON_WM_CTLCOLOR()                                                                                     \
    {WM_CTLCOLORSTATIC, 0, 0, 0,                                                                             \
     AFX_THUNK(*r_ =                                                                                         \
                   CWnd::ctlColorThunk(self_, wParam_, lParam_, CTLCOLOR_STATIC, &ThisClass::OnCtlColor))},  \
        {WM_CTLCOLOREDIT, 0, 0, 0,                                                                           \
         AFX_THUNK(*r_ = CWnd::ctlColorThunk(self_, wParam_, lParam_, CTLCOLOR_EDIT,                         \
                                             &ThisClass::OnCtlColor))},                                      \
        {WM_CTLCOLORBTN, 0, 0, 0,                                                                            \
         AFX_THUNK(*r_ =                                                                                     \
                       CWnd::ctlColorThunk(self_, wParam_, lParam_, CTLCOLOR_BTN, &ThisClass::OnCtlColor))}, \
        {WM_CTLCOLORDLG, 0, 0, 0,                                                                            \
         AFX_THUNK(*r_ =                                                                                     \
                       CWnd::ctlColorThunk(self_, wParam_, lParam_, CTLCOLOR_DLG, &ThisClass::OnCtlColor))}, \
        {WM_CTLCOLORLISTBOX, 0, 0, 0,                                                                        \
         AFX_THUNK(*r_ = CWnd::ctlColorThunk(self_, wParam_, lParam_, CTLCOLOR_LISTBOX,                      \
                                             &ThisClass::OnCtlColor))},

// ---- GDI objects and device contexts ----------------------------------------------------

class CGdiObject : public CObject {
public:
    CGdiObject() = default;
    // Deletes the handle with the object unless it is only a wrapper. An object that is still
    // selected into a device context cannot be deleted properly, so the previous one has to be
    // selected back before this runs.
    ~CGdiObject() override {
        if (!m_bTemporary)
            DeleteObject();
    }
    // Two copies would hold the same handle and both delete it.
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    int GetObject(int count, LPVOID buffer) const;

    HGDIOBJ m_hObject = nullptr;
    BOOL m_bTemporary = FALSE; // a wrapper of FromHandle: never deletes what it wraps
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    // A constructor has no return value, so a failure shows only as a null GetSafeHandle().
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    BOOL CreateSolidBrush(COLORREF colour);
    BOOL CreateSysColorBrush(int index);
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
    static CBrush* FromHandle(HBRUSH brush);
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONTA* font);
    // The size is in tenths of a point: 90 asks for 9 points.
    BOOL CreatePointFont(int tenthsOfPoint, LPCTSTR face, CDC* dc = nullptr);
    int GetLogFont(LOGFONTA* font) const { return GetObject(sizeof(LOGFONTA), font); }
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    static CFont* FromHandle(HFONT font);
};

class CBitmap : public CGdiObject {
public:
    BOOL LoadBitmap(UINT id);
    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    int GetBitmap(BITMAP* info) const { return GetObject(sizeof(BITMAP), info); }
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
    static CBitmap* FromHandle(HBITMAP bitmap);
};

class CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b);
    BOOL CreateRectRgnIndirect(LPCRECT rect);
    int CombineRgn(CRgn* a, CRgn* b, int mode);
    operator HRGN() const { return static_cast<HRGN>(m_hObject); }
};

class CDC : public CObject {
public:
    CDC() = default;
    ~CDC() override;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // A temporary wrapper of a context someone else owns, valid until the thread's next idle
    // time (here: kept for the thread's life, as few are made).
    static CDC* FromHandle(HDC dc);
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    BOOL Attach(HDC dc);
    HDC Detach();
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();

    CGdiObject* SelectObject(CGdiObject* object);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    // Answers the bare handle of the object selected before. Keep it and select it back before the
    // new object is destroyed.
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    int SelectClipRgn(CRgn* region);
    int IntersectClipRect(int l, int t, int r, int b);
    int IntersectClipRect(LPCRECT rect) {
        return IntersectClipRect(rect->left, rect->top, rect->right, rect->bottom);
    }
    int GetClipBox(LPRECT rect) const { return ::GetClipBox(m_hDC, rect); }
    // Answers a number for the saved state, or 0 on failure. RestoreDC takes that number back, or
    // -1 for the latest state, and undoes selections, colours, modes and clipping together.
    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }

    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    UINT SetTextAlign(UINT flags) { return ::SetTextAlign(m_hDC, flags); }
    int SetMapMode(int mode) { return ::SetMapMode(m_hDC, mode); }
    int GetMapMode() const { return ::GetMapMode(m_hDC); }
    CPoint SetWindowOrg(int x, int y);
    CPoint SetViewportOrg(int x, int y);
    int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
    // Drawing code that asks this takes its screen branch each time.
    BOOL IsPrinting() const { return FALSE; }
    // A RECT is four LONGs in the order left, top, right, bottom, the same layout as two POINTs.
    // The call can therefore convert both corners in place, hence the count of 2. DPtoLP below
    // relies on the same layout.
    void LPtoDP(LPRECT rect) const { ::LPtoDP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }
    void DPtoLP(LPRECT rect) const { ::DPtoLP(m_hDC, reinterpret_cast<LPPOINT>(rect), 2); }

    // The brush is dereferenced to reach its HBRUSH conversion, so it must not be null. As with
    // ::FillRect, the right column and the bottom row stay unpainted.
    void FillRect(LPCRECT rect, CBrush* brush) { ::FillRect(m_hDC, rect, *brush); }
    void FillSolidRect(LPCRECT rect, COLORREF colour);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
    void DrawFocusRect(LPCRECT rect) { ::DrawFocusRect(m_hDC, rect); }
    // The rectangle is not const because, with BF_ADJUST among the flags, the system shrinks it to
    // the area inside the edge.
    BOOL DrawEdge(LPRECT rect, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, rect, edge, flags); }
    BOOL DrawFrameControl(LPRECT rect, UINT type, UINT state) {
        return ::DrawFrameControl(m_hDC, rect, type, state);
    }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    BOOL BitBlt(int x, int y, int cx, int cy, CDC* src, int sx, int sy, DWORD rop);
    BOOL TextOut(int x, int y, const CString& text);
    int DrawText(const CString& text, LPRECT rect, UINT format);
    CSize GetTextExtent(const CString& text) const;
    BOOL GetTextMetrics(LPTEXTMETRICA metrics) const { return ::GetTextMetricsA(m_hDC, metrics); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }

    HDC m_hDC = nullptr;

protected:
    BOOL m_owned = FALSE; // made by CreateCompatibleDC: deleted with the object
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;
    // EndPaint needs this structure as BeginPaint filled it, so code that paints may read it, for
    // example rcPaint for the area to redraw, but should not change it.
    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd;
};

class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

protected:
    HWND m_hWnd;
};

class CWindowDC : public CClientDC {
public:
    using CClientDC::CClientDC;
};

// ---- windows ------------------------------------------------------------------------------

class CCmdTarget : public CObject {
public:
    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();

    // A command (WM_COMMAND's id and notification code) through this object's message map;
    // true when an entry took it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

    // The root of the chain. END_MESSAGE_MAP refers to the base class's function of this name, so
    // a class that serves as a base needs one of its own or an inherited one.
    static const AFX_MSGMAP* GetThisMessageMap();

protected:
    // Virtual, so that code in a base class that asks for the map gets the one of the object's
    // actual class.
    virtual const AFX_MSGMAP* GetMessageMap() const;

    HCURSOR m_waitRestore = nullptr;
    int m_waitDepth = 0;
};

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    // A window belongs to one object; a copy would be a second object with the same m_hWnd.
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The object attached to a window, or a temporary one wrapping it (kept for the thread's
    // life); null for a null handle.
    static CWnd* FromHandle(HWND hWnd);
    static CWnd* FromHandlePermanent(HWND hWnd);
    // Reads the member without checking the object, so it must not be called through a null CWnd
    // pointer. An object without a window answers null.
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }
    BOOL Attach(HWND hWnd);
    HWND Detach();

    // Creates a window of any class; the object sees every message from WM_NCCREATE on.
    virtual BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y,
                          int cx, int cy, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
    virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                        UINT id, LPVOID param = nullptr);
    virtual BOOL DestroyWindow();
    // Takes over the control `id` of `parent`: its messages go through this object first.
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    BOOL SubclassWindow(HWND hWnd);
    HWND UnsubclassWindow();
    // Called by SubclassWindow once the object is attached, before it takes the window's
    // messages: a control class adjusts the window's style here.
    virtual void PreSubclassWindow() {}

    // Message handling.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The return value tells whether the message was handled, and *result carries the answer for
    // the sender. They are kept apart because 0 is a valid answer to a handled message.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Takes no arguments, so it can only work from the message the object has on record. Call it
    // while that message is being handled.
    LRESULT Default();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // A message a parent reflects back to its control (WM_DRAWITEM, WM_CTLCOLOR*): true when
    // the control handled it.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Does nothing here, so a window object made with new is not freed by this base version; a
    // class that wants this overrides it.
    virtual void PostNcDestroy() {}
    virtual void OnFinalRelease() {}

    // Modal loops: runs the thread's messages until EndModalLoop; answers its code. WM_QUIT
    // ends every loop and is posted again with its code.
    virtual int RunModalLoop(DWORD flags = 0);
    virtual void EndModalLoop(int result);
    BOOL ContinueModal() const { return m_bModalRunning; }

    // Wrappers of the window functions.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // Returns before the message is handled. A pointer passed in it must still be valid when the
    // message is taken from the queue, so the address of a local variable won't do.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    // For a top-level popup the system answers the owner here, not a parent. The result is null
    // when there is neither.
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* GetOwner() const;
    void SetWindowText(LPCTSTR text) { ::SetWindowTextA(m_hWnd, text); }
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
    void SetDlgItemText(int id, LPCTSTR text) { ::SetDlgItemTextA(m_hWnd, id, text); }
    // Answers whether the window was visible before, not whether the call succeeded.
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    // Answers whether the window was disabled before the call, so a caller can put the earlier
    // state back.
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    // In screen coordinates, unlike GetClientRect, whose left and top are 0 and whose right and
    // bottom are therefore the size.
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    void ScreenToClient(LPRECT rect) const;
    void ClientToScreen(LPRECT rect) const;
    void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
    void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
    // For a child window the position counts from the parent's client area. A rectangle from
    // GetWindowRect must go through the parent's ScreenToClient first.
    void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, cx, cy, repaint);
    }
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
    void CenterWindow(CWnd* alternateOwner = nullptr);
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    BOOL BringWindowToTop() { return ::BringWindowToTop(m_hWnd); }
    // Answers the window that had the focus before, which is null if no window of this thread had
    // it.
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    // Mouse messages go to this window, wherever the pointer is, until ::ReleaseCapture is called
    // or another window takes the capture. A handler that captures on button down has to release
    // on button up.
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    // Only marks the area. WM_PAINT follows when the queue has nothing more urgent, or at once if
    // UpdateWindow is called, so several changes in a row lead to one repaint.
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    BOOL RedrawWindow(LPCRECT rect = nullptr, CRgn* region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    // After a success the system owns the region. A CRgn converts to HRGN by itself, but it has to
    // be detached, or its destructor deletes a region that the window is using.
    int SetWindowRgn(HRGN region, BOOL redraw) { return ::SetWindowRgn(m_hWnd, region, redraw); }
    // With a null proc the timer arrives as WM_TIMER, for ON_WM_TIMER; otherwise the system calls
    // proc. Setting an id that already runs on this window replaces that timer and does not add a
    // second one.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) {
        return ::SetTimer(m_hWnd, id, elapse, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    DWORD GetStyle() const { return DWORD(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return DWORD(::GetWindowLongA(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    // TRUE sets the large icon, shown when switching between windows, and FALSE the small one of
    // the title bar. The answer is the icon set before.
    HICON SetIcon(HICON icon, BOOL big) {
        return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big, reinterpret_cast<LPARAM>(icon)));
    }
    // Each context taken here goes back through ReleaseDC once the drawing is done.
    CDC* GetDC();
    int ReleaseDC(CDC* dc);
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;
    // TRUE reads the controls into the members and FALSE writes the members to the controls.
    // Reading is the default, so a call that is meant to show new values must pass FALSE.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // One override serves both directions, as the DDX functions look at m_bSaveAndValidate. Put a
    // DDV call directly after the DDX call for its value: it is given no control id, so it can
    // only refer to the control prepared last.
    virtual void DoDataExchange(CDataExchange* dx) { (void)dx; }

    // Default handlers of the mapped messages: each runs the default processing.
    int OnCreate(LPCREATESTRUCTA) { return int(Default()); }
    // This handler and the similar ones ignore their arguments and have the current message
    // processed as it came. Passing changed values to a base handler, say another point to
    // CWnd::OnMouseMove, has no effect on the default processing.
    void OnDestroy() { Default(); }
    void OnPaint() { Default(); }
    void OnClose() { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
    BOOL OnEraseBkgnd(CDC*) { return BOOL(Default()); }
    void OnSize(UINT, int, int) { Default(); }
    void OnShowWindow(BOOL, UINT) { Default(); }
    void OnWindowPosChanging(WINDOWPOS*) { Default(); }
    void OnMouseMove(UINT, CPoint) { Default(); }
    void OnLButtonDown(UINT, CPoint) { Default(); }
    void OnLButtonUp(UINT, CPoint) { Default(); }
    void OnLButtonDblClk(UINT, CPoint) { Default(); }
    void OnMouseLeave() { Default(); }
    BOOL OnSetCursor(CWnd*, UINT, UINT) { return BOOL(Default()); }
    void OnKeyDown(UINT, UINT, UINT) { Default(); }
    void OnKillFocus(CWnd*) { Default(); }
    void OnSetFocus(CWnd*) { Default(); }
    UINT OnGetDlgCode() { return UINT(Default()); }
    void OnSysColorChange() { Default(); }
    void OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
    void OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
    BOOL OnQueryEndSession() { return BOOL(Default()); }
    void OnEndSession(BOOL) { Default(); }
    UINT OnPowerBroadcast(UINT, LPARAM) { return UINT(Default()); }
    // These two give the message to the control it is about first (reflection).
    void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
    // The system paints the control's background with the returned brush and does not delete it.
    // The brush must outlive the call, so a handler returns a member or a system brush and not a
    // local CBrush.
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);

    template <class T>
    static LRESULT ctlColorThunk(T* self, WPARAM wParam, LPARAM lParam, UINT kind,
                                 HBRUSH (T::*fn)(CDC*, CWnd*, UINT)) {
        // T is deduced from both the object and the member pointer, and the two must agree. A
        // class that uses ON_WM_CTLCOLOR therefore has to declare its own OnCtlColor with exactly
        // this signature: an inherited one has the base's type and doesn't compile.
        return reinterpret_cast<LRESULT>((self->*fn)(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),
                                                     FromHandle(reinterpret_cast<HWND>(lParam)), kind));
    }

    static const AFX_MSGMAP* GetThisMessageMap();

    HWND m_hWnd = nullptr;

protected:
    const AFX_MSGMAP* GetMessageMap() const override;
    // A modal loop's idle step: the dialog shows itself on the first one (CDialog).
    virtual void OnModalIdle() {}

    // The window procedure and the hook are free functions, so they need friendship to reach
    // protected members such as m_pfnSuper.
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT CALLBACK afxCbtHook(int, WPARAM, LPARAM);

    WNDPROC m_pfnSuper = nullptr; // the window's own procedure before it was taken over
    BOOL m_bModalRunning = FALSE;
    int m_nModalResult = 0;
    const MSG* m_pCurrentMsg = nullptr;
    MSG m_lastMsg{};
    BOOL m_bTemporary = FALSE;
};

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- dialog data exchange ---------------------------------------------------------------

class CDataExchange {
public:
    CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
    // Marks the failing control and ends the exchange (throws; UpdateData catches it).
    [[noreturn]] void Fail();
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);

    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    // The control the exchange handled last. Fail takes no argument, so this is how the failing
    // control is known; it is null until a control has been prepared.
    HWND m_hWndLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);
// The overload is chosen by the member's type, so turning a CString member into an int also
// changes how the edit's text is read and written.
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// Limits an edit's text to `maxBytes` bytes of UTF-8, never cutting a character: while
// reading, a longer text fails the exchange; while writing, the edit is limited.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxBytes);

// ---- dialogs ------------------------------------------------------------------------------

class CDialog : public CWnd {
public:
    CDialog();
    CDialog(UINT templateId, CWnd* parent = nullptr);
    CDialog(LPCTSTR templateName, CWnd* parent = nullptr);
    ~CDialog() override;

    // Answers the code given to EndDialog, so the caller compares it with IDOK or IDCANCEL.
    virtual INT_PTR DoModal();
    // Modeless: it returns while the dialog is still open. The object has to outlive the window,
    // so a local variable in the calling function won't do.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL CreateIndirect(LPCDLGTEMPLATEA dialogTemplate, CWnd* parent = nullptr);
    void EndDialog(int result);
    // TRUE lets the system give the focus to the first control that can take it. An override that
    // has set the focus itself answers FALSE.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* control);
    DWORD GetDefID() const;
    void SetDefID(UINT id);
    // Turns dialog units into pixels in place. The factor depends on the dialog's font, so the
    // window must exist already.
    void MapDialogRect(LPRECT rect) const { ::MapDialogRect(m_hWnd, rect); }

    // The dialog's number for the help command, added to HID_BASE_RESOURCE.
    UINT m_nIDHelp = 0;
    friend class CWinApp; // its help command reads m_nIDHelp
    LPCTSTR m_lpszTemplateName = nullptr;
    CWnd* m_pParentWnd = nullptr;

    static const AFX_MSGMAP* GetThisMessageMap();

protected:
    const AFX_MSGMAP* GetMessageMap() const override;
    void OnModalIdle() override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    LPCDLGTEMPLATEA findTemplate() const;

    BOOL m_bShownOnIdle = FALSE;
    BOOL m_bEndedEarly = FALSE; // EndDialog ran before the loop started (in OnInitDialog)
    BOOL m_bModal = FALSE;
};

// ---- control wrappers -------------------------------------------------------------------

class CStatic : public CWnd {
public:
    // The default id is -1 in 16 bits, the customary id of labels that are never looked up. A
    // static that GetDlgItem should find needs an id of its own.
    BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    HBITMAP SetBitmap(HBITMAP bitmap);
    // Hides CWnd::SetIcon, so on a CStatic the one-argument form sets the picture in the control.
    // The window's own icon is reached only by naming CWnd::SetIcon.
    HICON SetIcon(HICON icon);
};

class CButton : public CWnd {
public:
    BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // 0 is unchecked, 1 checked and, for a three-state box, 2 undetermined, so a test for
    // "checked" compares with 1.
    int GetCheck() const { return int(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, WPARAM(check)); }
    UINT GetState() const { return UINT(SendMessage(BM_GETSTATE)); }
    // Changes only the pressed look. The check mark is left to SetCheck, and no click is reported.
    void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, WPARAM(highlight)); }
    // The low word holds the styles that belong to the button class and the high word the general
    // WS_ styles. A visible child that is the default button, 0x50000001, gives 1.
    UINT GetButtonStyle() const { return UINT(GetStyle() & 0xFFFF); }
    void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
    // Owner-drawn buttons draw themselves (reflected WM_DRAWITEM).
    virtual void DrawItem(LPDRAWITEMSTRUCT item) { (void)item; }
    // The way from WM_DRAWITEM to DrawItem: the parent receives the message, its OnDrawItem offers
    // it to the control, and the button gets it here.
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CEdit : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // Limits what the user can type or paste. Text set by the program may be longer and isn't cut.
    void SetLimitText(UINT max) { SendMessage(EM_LIMITTEXT, max); }
    // 0 stands for the largest size the control allows, so calling this without an argument lifts
    // an earlier limit.
    void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, WPARAM(max)); }
    // The range 0 to -1 selects the whole text, and a start of -1 removes the selection.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    // Without a selection the text is inserted at the caret. Unless canUndo is TRUE the user
    // cannot undo the change.
    void ReplaceSel(LPCTSTR text, BOOL canUndo = FALSE) {
        SendMessage(EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text));
    }
    // A character of 0 shows the text in clear. The control isn't redrawn by the message, so the
    // caller invalidates it afterwards.
    void SetPasswordChar(TCHAR ch) {
        // Where char is signed, a character above 0x7F is negative and would fill the upper bits
        // of WPARAM. Going through unsigned char turns -73 into 183 (0xB7).
        SendMessage(EM_SETPASSWORDCHAR, WPARAM(static_cast<unsigned char>(ch)));
    }
};

class CComboBox : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // Answers the new entry's index, or a negative value on failure. In a sorted box the entry
    // need not be the last one, so use this index for SetItemData and not GetCount() - 1.
    int AddString(LPCTSTR text) { return int(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    int GetCount() const { return int(SendMessage(CB_GETCOUNT)); }
    // -1 when nothing is selected, so check it before using it as an index.
    int GetCurSel() const { return int(SendMessage(CB_GETCURSEL)); }
    // -1 clears the selection. A selection made by the program sends no CBN_SELCHANGE, so the
    // caller runs whatever that handler would have done.
    int SetCurSel(int index) { return int(SendMessage(CB_SETCURSEL, WPARAM(index))); }
    // A bad index answers CB_ERR, which is -1 with all bits set. Stored data of that value can't
    // be told from a failure.
    DWORD_PTR GetItemData(int index) const { return DWORD_PTR(SendMessage(CB_GETITEMDATA, WPARAM(index))); }
    int SetItemData(int index, DWORD_PTR data) {
        return int(SendMessage(CB_SETITEMDATA, WPARAM(index), LPARAM(data)));
    }
    // Removes the entries and their item data. If the data are pointers, the objects behind them
    // are not freed.
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    // The rectangle is in screen coordinates and describes the box with its list open.
    void GetDroppedControlRect(LPRECT rect) const {
        SendMessage(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(rect));
    }
    // Writes without knowing the buffer's size, so the caller provides GetLBTextLen(index) + 1
    // characters. The CString overload takes no buffer from the caller.
    int GetLBText(int index, LPTSTR text) const {
        return int(SendMessage(CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text)));
    }
    void GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const { return int(SendMessage(CB_GETLBTEXTLEN, WPARAM(index))); }
};

// The window a WM_VSCROLL or WM_HSCROLL names (the slider that scrolled).
class CScrollBar : public CWnd {};

// ---- the application --------------------------------------------------------------------

class CWinThread : public CCmdTarget {
public:
    // The base answers FALSE, so a program whose class doesn't override this never enters the
    // message loop.
    virtual BOOL InitInstance() { return FALSE; }
    // After WM_QUIT, m_msgCur still holds that message, and its wParam is the code given to
    // PostQuitMessage. If no message was ever fetched the structure is still zeroed and the answer
    // is 0.
    virtual int ExitInstance() { return m_msgCur.wParam ? int(m_msgCur.wParam) : 0; }
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Walks from the message's window up to (and including) `stop`, letting each window's object
    // translate the message; true when one did.
    static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);

    // A plain pointer that this class shows no ownership of. It must not be left pointing to a
    // window object that has gone, such as a dialog that was a local variable.
    CWnd* m_pMainWnd = nullptr;
    MSG m_msgCur{};
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;
    // Nothing has to be switched on; both functions answer TRUE so that a caller that checks them
    // carries on.
    BOOL Enable3dControls() { return TRUE; }
    BOOL Enable3dControlsStatic() { return TRUE; }
    HICON LoadIcon(UINT id) const;
    // A null instance makes the system look among its own icons, so name is one of the IDI_
    // values. The icon is shared and must not be destroyed. LoadStandardCursor does the same with
    // the IDC_ values.
    HICON LoadStandardIcon(LPCTSTR name) const { return ::LoadIconA(nullptr, name); }
    HCURSOR LoadStandardCursor(LPCTSTR name) const { return ::LoadCursorA(nullptr, name); }
    // Asks the system's help for the program's help file (::WinHelpA with m_pszHelpFilePath).
    virtual void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);
    // The help command (ID_HELP, which F1 sends in a dialog) when the application's message map
    // routes it here: WinHelp with the dialog's help context (HID_BASE_RESOURCE + its id).
    void OnHelp();

    LPCTSTR m_pszAppName = nullptr;
    // The program's file with the extension ".HLP", set before InitInstance.
    LPCTSTR m_pszHelpFilePath = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPTSTR m_lpCmdLine = nullptr;
    // How the first window should be shown, in the form that ShowWindow takes.
    int m_nCmdShow = SW_SHOWNORMAL;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// Runs the application object: InitInstance, and when it answers true the message loop. The
// exit code is the WM_QUIT code that ended the loops, also when InitInstance answered false.
int AfxWinMain(int argc, char** argv);

#ifndef HID_BASE_RESOURCE
// Keeps the help contexts of dialogs apart from smaller numbers: a dialog with id 130 asks for
// context 0x20082.
#define HID_BASE_RESOURCE 0x00020000UL
#endif
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif
#ifndef IDOK
// In a dialog Enter sends IDOK, unless another button is the default, and Escape sends IDCANCEL.
// Both are defined under the one test for IDOK, so a header that brings only IDOK leaves IDCANCEL
// undefined.
#define IDOK 1
#define IDCANCEL 2
#endif
