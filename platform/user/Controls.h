// The controls' common base: one C++ object per control window, kept in the window's extra
// bytes, made at WM_NCCREATE and deleted at WM_NCDESTROY; and what every control shares
// (notifications to the parent, colours asked of the parent, the font).
#pragma once

#include "win32/dialogs.h"
#include "win32/gdi.h"

#include <string>

namespace qmplat {

class Control {
public:
    explicit Control(HWND hwnd) : m_hwnd(hwnd) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // The control's window procedure; DefWindowProcA for what it leaves.
    virtual LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam);

protected:
    HWND hwnd() const { return m_hwnd; }
    DWORD style() const;
    int id() const;
    bool enabled() const { return IsWindowEnabled(m_hwnd) != FALSE; }
    bool focused() const { return GetFocus() == m_hwnd; }
    RECT client() const;
    HFONT font() const { return m_font; }
    std::string text() const;
    // WM_COMMAND with the notification code to the parent.
    void notify(WORD code) const;
    // Asks the parent for the colours of a WM_CTLCOLOR* message; the default brush when the
    // parent gives none.
    HBRUSH colors(UINT ctlColorMessage, HDC dc) const;
    void redraw() const { InvalidateRect(m_hwnd, nullptr, TRUE); }

private:
    HWND m_hwnd;
    HFONT m_font = nullptr;
};

// The procedure of a control class T (constructed with its window and creation structure).
template <class T> LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* c = new T(hwnd, *reinterpret_cast<const CREATESTRUCTA*>(lParam));
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(static_cast<Control*>(c)));
    }
    auto* c = reinterpret_cast<Control*>(GetWindowLongPtrA(hwnd, 0));
    if (!c)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    LRESULT r = c->handle(msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, 0, 0);
        delete c;
    }
    return r;
}

// Registration of one control class (global, without class bytes of its own).
void registerControlClass(const char* name, WNDPROC proc, LPCSTR cursor = IDC_ARROW);

LRESULT CALLBACK buttonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK staticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK editProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK comboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK comboListProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK trackbarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK progressProc(HWND, UINT, WPARAM, LPARAM);

// WM_COMMAND with the notification code from a control to its parent. Takes no control
// object: a parent may destroy the control while it handles one of several notifications.
void notifyParent(HWND control, WORD code);

// Zeroes memory so that the compiler keeps the stores (passwords).
void wipeMemory(void* p, size_t n);

} // namespace qmplat
