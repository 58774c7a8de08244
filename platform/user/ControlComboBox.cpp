// "ComboBox" as a drop-down list (CBS_DROPDOWNLIST, sorted with CBS_SORT): items with data, a
// current selection, a list window opened by a click, Up and Down to select. CBN_SELCHANGE
// comes for every change the user makes, never for CB_SETCURSEL. The window is as high as the
// field (from the font); the height it was given is the dropped list's (CB_GETDROPPEDCONTROLRECT).
#include "user/Controls.h"
#include "user/Dialogs.h"
#include "user/StylePainter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace qmplat {

namespace {

// Keeps the items and the selection in the field's object and shows them in a separate pop-up
// window. The pop-up has no copy of the list: it gets a pointer to the combo, reads items,
// selection and row height through it while painting, and reports a mouse release back through
// listPicked or listClosed. Keys and picks meet in userSelect, which changes the selection and
// tells the parent, while program messages set m_sel directly. Opening hands the mouse capture to
// the pop-up; closing destroys it, and that has to happen before the combo's own object goes away.
struct Item {
    std::string text;
    LPARAM data = 0;
};

// Gives -1, 0 or 1, ignoring case. When one text is the start of the other, the shorter sorts
// first: "Low" comes before "Lower", while "high" and "HIGH" give 0. The casts to unsigned char
// matter because tolower is undefined for negative values, which bytes from 0x80 up can be in a
// signed char.
int compareNoCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i])),
            y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

class ComboBox final : public Control {
public:
    // The creation height is kept here, before WM_CREATE shrinks the window to the field.
    ComboBox(HWND hwnd, const CREATESTRUCTA& cs) : Control(hwnd), m_droppedHeight(cs.cy) {}

    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case WM_CREATE:
            fitToField();
            return 0;
        case WM_SETFONT: {
            // The base class handles the message first because fitToField derives the new height
            // from font().
            Control::handle(msg, wParam, lParam);
            fitToField();
            return 0;
        }
        case WM_WINDOWPOSCHANGING: {
            // A size given to the control is the dropped list's; the field keeps its height.
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            // SetWindowPos in fitToField sends this message too. Without the m_fitting test the
            // field's own height, say 22, would replace the dropped height, say 150, and the list
            // would have no room left.
            if (pos && !(pos->flags & SWP_NOSIZE) && !m_fitting) {
                m_droppedHeight = pos->cy;
                pos->cy = fieldHeight();
            }
            return 0;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd(), &ps);
            if (dc) {
                HBRUSH bg = colors(WM_CTLCOLOREDIT, dc);
                ControlLook look;
                look.enabled = enabled();
                look.focused = m_focus && !m_list;
                look.pressed = m_list != nullptr;
                // Testing m_sel against 0 is enough: it is either -1 or a valid index.
                StylePainter::comboField(dc, client(), look, m_sel >= 0 ? m_items[m_sel].text : "", font(),
                                         bg);
            }
            EndPaint(hwnd(), &ps);
            return 0;
        }
        case WM_SETFOCUS:
            m_focus = true;
            dialogFocusChanged(hwnd());
            redraw();
            notify(CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            m_focus = false;
            closeList(false);
            redraw();
            notify(CBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
            if (!focused())
                SetFocus(hwnd());
            if (m_list)
                closeList(false);
            else
                openList();
            return 0;
        case WM_KEYDOWN:
            switch (wParam) {
            case VK_UP:
                // With nothing selected (-1) or the first item selected this asks for item 0. In
                // an empty list userSelect rejects that index, so the keys need no test of their
                // own.
                userSelect(m_sel <= 0 ? 0 : m_sel - 1);
                return 0;
            case VK_DOWN:
                userSelect(m_sel < 0 ? 0 : std::min<int>(m_sel + 1, count() - 1));
                return 0;
            case VK_HOME:
                userSelect(0);
                return 0;
            case VK_END:
                // An empty list gives -1 here, which userSelect turns down.
                userSelect(count() - 1);
                return 0;
            case VK_F4:
                m_list ? closeList(true) : openList();
                return 0;
            case VK_RETURN:
            case VK_ESCAPE:
                if (m_list) {
                    closeList(wParam == VK_RETURN);
                    return 0;
                }
                break;
            default:
                break;
            }
            return 0;
        case WM_CHAR:
            return 0;
        case CB_ADDSTRING:
            return add(lParam ? reinterpret_cast<const char*>(lParam) : "", -1);
        case CB_INSERTSTRING:
            return add(lParam ? reinterpret_cast<const char*>(lParam) : "", static_cast<int>(wParam));
        case CB_DELETESTRING: {
            int i = static_cast<int>(wParam);
            if (!valid(i))
                return CB_ERR;
            m_items.erase(m_items.begin() + i);
            // Keeps the selection on the same item. With item 3 selected, deleting item 1 makes it
            // 2; deleting item 3 itself leaves no selection. The parent gets no notification for
            // either.
            if (m_sel == i)
                m_sel = -1;
            else if (m_sel > i)
                --m_sel;
            redraw();
            return count();
        }
        case CB_GETCOUNT:
            return count();
        case CB_RESETCONTENT:
            // The list is closed while the items still exist, so the pop-up and the CBN_CLOSEUP
            // handler see a consistent combo.
            closeList(false);
            m_items.clear();
            m_sel = -1;
            redraw();
            return 0;
        case CB_GETCURSEL:
            return m_sel;
        case CB_SETCURSEL: {
            int i = static_cast<int>(wParam);
            // An index out of range, -1 included, clears the selection and returns CB_ERR.
            m_sel = valid(i) ? i : -1;
            redraw();
            return valid(i) ? i : CB_ERR;
        }
        case CB_GETLBTEXTLEN:
            return valid(static_cast<int>(wParam)) ? static_cast<LRESULT>(m_items[wParam].text.size())
                                                   : CB_ERR;
        case CB_GETLBTEXT: {
            int i = static_cast<int>(wParam);
            if (!valid(i) || !lParam)
                return CB_ERR;
            // The caller's buffer holds CB_GETLBTEXTLEN + 1 bytes.
            const std::string& t = m_items[i].text;
            std::memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
            return static_cast<LRESULT>(t.size());
        }
        case CB_FINDSTRINGEXACT: {
            if (!lParam)
                return CB_ERR;
            int n = count(), start = static_cast<int>(wParam);
            for (int k = 1; k <= n; ++k) {
                // The search starts after `start`, wraps round and tests `start` itself last. With
                // 3 items, start 1 visits 2, 0, 1, and start -1 visits 0, 1, 2. An empty list
                // never enters the loop, so there is no division by zero.
                int i = ((start < 0 ? -1 : start) + k) % n;
                if (compareNoCase(m_items[i].text, reinterpret_cast<const char*>(lParam)) == 0)
                    return i;
            }
            return CB_ERR;
        }
        case CB_SETITEMDATA:
            if (!valid(static_cast<int>(wParam)))
                return CB_ERR;
            m_items[wParam].data = lParam;
            return TRUE;
        case CB_GETITEMDATA:
            return valid(static_cast<int>(wParam)) ? m_items[wParam].data : CB_ERR;
        case CB_GETDROPPEDCONTROLRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r)
                return CB_ERR;
            // The window supplies just the width; the height comes from m_droppedHeight. A field
            // 120 wide at (100, 50) with a dropped height of 150 gives {100, 50, 220, 200}.
            GetWindowRect(hwnd(), r);
            POINT origin{0, 0};
            ClientToScreen(hwnd(), &origin);
            *r = RECT{origin.x, origin.y, origin.x + (r->right - r->left), origin.y + m_droppedHeight};
            return TRUE;
        }
        case CB_SHOWDROPDOWN:
            wParam ? openList() : closeList(false);
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return m_list != nullptr;
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<char*>(lParam);
            if (!buffer || wParam == 0)
                return 0;
            std::string t = m_sel >= 0 ? m_items[m_sel].text : "";
            // wParam counts the terminator. With a buffer of 4 bytes, "Hello" is cut to "Hel" plus
            // the zero, and 3 is returned.
            size_t n = std::min(t.size(), static_cast<size_t>(wParam) - 1);
            std::memcpy(buffer, t.data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return m_sel >= 0 ? static_cast<LRESULT>(m_items[m_sel].text.size()) : 0;
        case WM_NCDESTROY:
            // The pop-up holds a plain pointer to this object, so it must be gone before the base
            // class finishes the destruction.
            closeList(false);
            break;
        default:
            break;
        }
        return Control::handle(msg, wParam, lParam);
    }

    // From the list window.
    int count() const { return static_cast<int>(m_items.size()); }
    const std::vector<Item>& items() const { return m_items; }
    int selection() const { return m_sel; }
    int itemHeight() const { return StylePainter::fontHeight(font()) + 2; }
    void listPicked(int i) {
        // Closing first means that the parent gets CBN_CLOSEUP before CBN_SELCHANGE.
        closeList(false);
        userSelect(i);
    }
    void listClosed() { closeList(false); }

private:
    bool valid(int i) const { return i >= 0 && i < count(); }

    int fieldHeight() const { return StylePainter::fontHeight(font()) + 8; }

    // Keeps the width and sets the field's height. m_fitting is raised just for this call, so that
    // WM_WINDOWPOSCHANGING lets the size through and leaves m_droppedHeight alone.
    void fitToField() {
        RECT r{};
        GetWindowRect(hwnd(), &r);
        m_fitting = true;
        SetWindowPos(hwnd(), nullptr, 0, 0, r.right - r.left, fieldHeight(),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        m_fitting = false;
    }

    // A position from 0 to count() is used as given, even with CBS_SORT. Other values, such as the
    // -1 of CB_ADDSTRING, mean the sorted place or, without CBS_SORT, the end. Adding "pear" to a
    // sorted "apple", "Pear" returns 2, since equal texts keep the order in which they came.
    int add(const std::string& text, int at) {
        int i = at;
        if (at < 0 || at > count()) {
            i = count();
            if (style() & CBS_SORT) {
                // After every item that sorts before or equal to it.
                i = 0;
                while (i < count() && compareNoCase(m_items[i].text, text) <= 0)
                    ++i;
            }
        }
        m_items.insert(m_items.begin() + i, Item{text, 0});
        // The selected item moves down when something is inserted at or before it: selection 2
        // becomes 3 after an insert at 1. With no selection, -1 is below any position and stays.
        if (m_sel >= i)
            ++m_sel;
        redraw();
        return i;
    }

    // The one place that sends CBN_SELCHANGE. An invalid index or the current one just repaints.
    // m_sel is set before the notification, so a parent that answers with CB_GETCURSEL reads the
    // new value.
    void userSelect(int i) {
        if (!valid(i) || i == m_sel) {
            redraw();
            return;
        }
        m_sel = i;
        redraw();
        if (m_list)
            InvalidateRect(m_list, nullptr, TRUE);
        notify(CBN_SELCHANGE);
    }

    void openList() {
        if (m_list || !enabled())
            return;
        RECT field{};
        GetWindowRect(hwnd(), &field);
        // The list gets the height its rows need, limited to what the dropped height leaves below
        // the field, but at least one row. With rows of 16, a field of 22 and a dropped height of
        // 150, 10 items want 162 and get 128, 3 items get 50, and an empty list gets 18.
        int height = std::max(itemHeight() + 2, std::min<int>(m_droppedHeight - (field.bottom - field.top),
                                                              count() * itemHeight() + 2));
        m_list =
            CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "ComboLBox", "", WS_POPUP, field.left,
                            field.bottom, field.right - field.left, height, hwnd(), nullptr, nullptr, this);
        if (!m_list)
            return;
        // Shown without being activated, so the field keeps the focus and the keys still reach it.
        ShowWindow(m_list, SW_SHOWNA);
        // With the capture the pop-up also gets clicks outside its own area, which is how it knows
        // when to close.
        SetCapture(m_list);
        notify(CBN_DROPDOWN);
        redraw();
    }

    void closeList(bool) {
        if (!m_list)
            return;
        HWND list = m_list;
        // Cleared before the calls below, because they can send messages that lead back here. A
        // nested closeList then returns at once, and CBN_CLOSEUP is sent once.
        m_list = nullptr;
        if (GetCapture() == list)
            ReleaseCapture();
        DestroyWindow(list);
        notify(CBN_CLOSEUP);
        redraw();
    }

    std::vector<Item> m_items;
    // Either -1 or a valid index into m_items. Code that changes the items must keep it so,
    // because painting and WM_GETTEXT index with it unchecked.
    int m_sel = -1;
    // Covers field and list together, which is why openList subtracts the field's height.
    int m_droppedHeight;
    bool m_fitting = false;
    bool m_focus = false;
    HWND m_list = nullptr;
};

// The dropped list: a pop-up holding the capture; a click on an item picks it, a click
// elsewhere closes it.
class ComboList final : public Control {
public:
    ComboList(HWND hwnd, const CREATESTRUCTA& cs)
        : Control(hwnd), m_combo(static_cast<ComboBox*>(cs.lpCreateParams)) {}

    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd(), &ps);
            if (dc && m_combo) {
                const auto& items = m_combo->items();
                std::vector<std::string> texts;
                for (const auto& i : items)
                    texts.push_back(i.text);
                // For a pop-up window GetParent returns its owner, here the combo, so the list is
                // drawn in the field's font.
                HFONT f = reinterpret_cast<HFONT>(SendMessageA(GetParent(hwnd()), WM_GETFONT, 0, 0));
                StylePainter::list(dc, client(), texts.data(), static_cast<int>(texts.size()),
                                   m_combo->selection(), m_combo->itemHeight(), f);
            }
            EndPaint(hwnd(), &ps);
            return 0;
        }
        case WM_LBUTTONUP: {
            if (!m_combo)
                return 0;
            RECT r = client();
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // Kept in a local because closing destroys this window in the middle of the handler;
            // no member is used after that.
            ComboBox* combo = m_combo;
            if (!PtInRect(&r, p)) {
                // The press that opened the list is released over the field: the list stays.
                if (!m_sawDown)
                    return 0;
                combo->listClosed();
                return 0;
            }
            // Rows start one pixel down, matching the 2 pixels openList adds to the height. With
            // rows of 16, y from 1 to 16 is row 0 and 17 starts row 1. A press on the field
            // dragged to a row and released there picks it too, since m_sawDown is not asked for
            // inside the list.
            int i = (p.y - 1) / combo->itemHeight();
            if (i >= 0 && i < combo->count())
                combo->listPicked(i);
            else
                combo->listClosed();
            return 0;
        }
        case WM_LBUTTONDOWN:
            m_sawDown = true;
            return 0;
        case WM_CAPTURECHANGED:
            return 0;
        default:
            return Control::handle(msg, wParam, lParam);
        }
    }

private:
    ComboBox* m_combo;
    // Starts false with each new list. The press that opened it went to the field, so its release
    // finds this still unset.
    bool m_sawDown = false;
};

} // namespace

LRESULT CALLBACK comboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return controlProc<ComboBox>(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK comboListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return controlProc<ComboList>(hwnd, msg, wParam, lParam);
}

} // namespace qmplat
