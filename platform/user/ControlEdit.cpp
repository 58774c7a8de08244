// "Edit": single-line and multi-line fields with a steady caret, a selection and the editing
// keys. The text is UTF-8 and the limit (EM_LIMITTEXT) counts its bytes, never splitting a
// character. A password field (ES_PASSWORD) shows '*' per character and keeps its text to
// itself: not in the window's caption (so not in the machine's window directory), not to
// WM_COPY or WM_CUT, and every buffer that held it is wiped.
#include "user/Controls.h"
#include "user/Dialogs.h"
#include "user/Dispatch.h"
#include "user/StylePainter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qmplat {

namespace {

// Holds one text with a selection in it, edits it from keys, mouse and messages, and paints it.
// Typed bytes gather in m_pending until they form a whole character; then typing, deleting and
// EM_REPLACESEL all go through replaceSelection, which applies the limit, updates the caption and
// notifies the parent. WM_SETTEXT takes the separate path through setText. Selection ends are byte
// offsets into the real text, and shownIndex converts them wherever the displayed text is measured
// or drawn, since a password shows one byte for each character.
constexpr size_t kDefaultLimit = 30000;
constexpr size_t kMaxLimit = 0x7FFFFFFE;

// A text buffer that wipes every copy it lets go of.
class WipedText {
public:
    ~WipedText() { wipe(); }
    const std::string& str() const { return m_text; }
    size_t size() const { return m_text.size(); }
    void assign(const std::string& s) {
        std::string next;
        // Reserving first keeps the string from growing while it is filled; growing would free a
        // block that still holds the text, without wiping it.
        next.reserve(s.size() + 16);
        next.assign(s);
        replace(std::move(next));
    }
    // Needs at + count to be within the text, or the size computed below wraps round. Replacing 3
    // bytes at 2 of "abcdef" with "XY" gives "abXYf". The result is built in a new string because
    // an edit in place could reallocate and leave the old block unwiped.
    void replaceRange(size_t at, size_t count, const std::string& with) {
        std::string next;
        next.reserve(m_text.size() - count + with.size() + 16);
        next.append(m_text, 0, at).append(with).append(m_text, at + count, std::string::npos);
        replace(std::move(next));
    }
    void wipe() {
        // Covers the capacity and not just the size, because bytes of a longer text may remain
        // behind the end.
        wipeMemory(m_text.data(), m_text.capacity());
        m_text.clear();
    }

private:
    void replace(std::string&& next) {
        // The old text is wiped before the swap, since the caller's string takes that buffer over
        // and frees it.
        wipe();
        m_text.swap(next);
    }
    std::string m_text;
};

// UTF-8 bytes after the first have the form 10xxxxxx.
bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Reads the length from the top bits of the first byte: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is
// 14, so 3; 0xF0 >> 3 is 30, so 4. The result 0 marks a byte that can't start a character, such as
// a continuation byte.
size_t sequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
}

// The longest prefix of `s` of at most `bytes` bytes that ends between characters.
size_t cutAtCharacter(const std::string& s, size_t bytes) {
    if (bytes >= s.size())
        return s.size();
    // s[bytes] is the first byte left out; if it is a continuation byte, the cut falls inside a
    // character. For "aé" (61 C3 A9) and 2 bytes, A9 moves the cut back to 1, and "a" remains. The
    // test above keeps the index in range.
    while (bytes > 0 && isContinuation(static_cast<unsigned char>(s[bytes])))
        --bytes;
    return bytes;
}

class Edit final : public Control {
public:
    Edit(HWND hwnd, const CREATESTRUCTA& cs) : Control(hwnd) {
        // Decided once, at creation. ES_PASSWORD has no effect together with ES_MULTILINE.
        m_password = (cs.style & ES_PASSWORD) && !(cs.style & ES_MULTILINE);
        // The name can be a resource number instead of a pointer, and then it must not be read as
        // a string.
        if (cs.lpszName && !IS_INTRESOURCE(cs.lpszName))
            m_initial = cs.lpszName;
    }
    ~Edit() override { wipeMemory(m_initial.data(), m_initial.capacity()); }

    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case WM_CREATE:
            // The caption given at creation is the first text; a password never stays in the caption.
            if (m_password)
                DefWindowProcA(hwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
            // The first text sends no EN_CHANGE.
            setText(m_initial, false);
            wipeMemory(m_initial.data(), m_initial.capacity());
            m_initial.clear();
            return 0;
        case WM_GETDLGCODE: {
            // Multi-line fields ask for all keys, so that a dialog leaves them Enter and Tab,
            // which character() inserts there.
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            if (style() & ES_MULTILINE)
                code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETTEXT:
            setText(lParam ? reinterpret_cast<const char*>(lParam) : "", true);
            return TRUE;
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<char*>(lParam);
            if (!buffer || wParam == 0)
                return 0;
            // Another process asking never gets a password.
            if (m_password && handlingForeignMessage()) {
                buffer[0] = '\0';
                return 0;
            }
            // A buffer of 3 bytes leaves room for 2, so "aé" (3 bytes) comes back as "a" with
            // length 1; a buffer of 4 gets it whole.
            size_t n = cutAtCharacter(m_text.str(), static_cast<size_t>(wParam) - 1);
            std::memcpy(buffer, m_text.str().data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            // The length is withheld under the same condition as the text, so the two answers
            // agree.
            return m_password && handlingForeignMessage() ? 0 : static_cast<LRESULT>(m_text.size());
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd(), &ps);
            if (dc)
                paint(dc);
            EndPaint(hwnd(), &ps);
            return 0;
        }
        case WM_SETFOCUS:
            m_focus = true;
            dialogFocusChanged(hwnd());
            redraw();
            notify(EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            m_focus = false;
            // Drops a half-received character, so that its first bytes don't join the input that
            // comes after the focus returns.
            wipeMemory(m_pending.data(), m_pending.capacity());
            m_pending.clear();
            redraw();
            notify(EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
            if (!focused())
                SetFocus(hwnd());
            // A press puts both ends in the same place, which clears the selection; dragging then
            // moves m_caret alone.
            m_anchor = m_caret = positionAt(GET_X_LPARAM(lParam));
            SetCapture(hwnd());
            m_dragging = true;
            redraw();
            return 0;
        case WM_MOUSEMOVE:
            if (m_dragging) {
                m_caret = positionAt(GET_X_LPARAM(lParam));
                redraw();
            }
            return 0;
        case WM_LBUTTONUP:
            if (m_dragging) {
                m_dragging = false;
                ReleaseCapture();
            }
            return 0;
        case WM_KEYDOWN:
            key(static_cast<UINT>(wParam));
            return 0;
        case WM_CHAR:
            character(static_cast<unsigned char>(wParam & 0xFF));
            return 0;
        case EM_GETSEL: {
            size_t a = std::min(m_anchor, m_caret), b = std::max(m_anchor, m_caret);
            if (wParam)
                *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(a);
            if (lParam)
                *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(b);
            // The packed result has 16 bits for each end, so larger offsets are capped: 70000 is
            // returned as 65535. The DWORDs behind the pointers get the offsets uncapped.
            return MAKELONG(std::min<size_t>(a, 0xFFFF), std::min<size_t>(b, 0xFFFF));
        }
        case EM_SETSEL: {
            // Going through int turns a 32-bit 0xFFFFFFFF into -1 even where WPARAM is wider.
            long start = static_cast<long>(static_cast<int>(wParam));
            long end = static_cast<long>(static_cast<int>(lParam));
            if (start < 0) {
                m_anchor = m_caret; // no selection; the caret stays
            } else {
                size_t n = m_text.size();
                m_anchor = snap(std::min<size_t>(static_cast<size_t>(start), n));
                // A negative end means the end of the text, so 0 and -1 select everything. Both
                // ends are clamped and moved to the start of a character, so that later edits
                // don't split one.
                m_caret = end < 0 ? n : snap(std::min<size_t>(static_cast<size_t>(end), n));
            }
            redraw();
            return 0;
        }
        case EM_SCROLLCARET:
            scrollToCaret();
            redraw();
            return TRUE;
        case EM_REPLACESEL:
            replaceSelection(lParam ? reinterpret_cast<const char*>(lParam) : "");
            return 0;
        case EM_LIMITTEXT:
            // Zero stands for the largest limit. Text already longer than a new limit isn't cut;
            // replaceSelection just finds no room.
            m_limit = wParam == 0 ? kMaxLimit : std::min<size_t>(wParam, kMaxLimit);
            return 0;
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(m_limit);
        case EM_GETMODIFY:
            return m_modified;
        case EM_SETMODIFY:
            m_modified = wParam != 0;
            return 0;
        case EM_GETLINECOUNT:
            // An empty text counts as one line, and "a\r\nb" as two.
            return 1 + std::count(m_text.str().begin(), m_text.str().end(), '\n');
        case EM_SETPASSWORDCHAR:
            // Changes the character shown but doesn't turn an ordinary field into a password
            // field.
            m_passwordChar = static_cast<char>(wParam);
            redraw();
            return 0;
        case EM_GETPASSWORDCHAR:
            return m_password ? m_passwordChar : 0;
        case WM_COPY:
        case WM_CUT:
            // A password never leaves the control.
            if (m_password)
                return 0;
            if (msg == WM_CUT)
                replaceSelection("");
            return 0;
        case WM_CLEAR:
            replaceSelection("");
            return 0;
        case WM_NCDESTROY:
            m_text.wipe();
            break;
        default:
            break;
        }
        return Control::handle(msg, wParam, lParam);
    }

private:
    bool multiline() const { return (style() & ES_MULTILINE) != 0; }
    bool readOnly() const { return (style() & ES_READONLY) != 0; }

    // A position moved back to the start of its character.
    size_t snap(size_t at) const {
        const std::string& s = m_text.str();
        while (at > 0 && at < s.size() && isContinuation(static_cast<unsigned char>(s[at])))
            --at;
        return at;
    }
    // Moves by at least one byte until the end, where it stays. Loops that step with it must
    // therefore stop at size() themselves.
    size_t nextChar(size_t at) const {
        const std::string& s = m_text.str();
        if (at >= s.size())
            return s.size();
        ++at;
        while (at < s.size() && isContinuation(static_cast<unsigned char>(s[at])))
            ++at;
        return at;
    }
    // One byte back can land inside a character, so snap goes on to its start: from 3 in "aé", 2
    // is a continuation byte and the result is 1.
    size_t prevChar(size_t at) const { return at == 0 ? 0 : snap(at - 1); }

    // What is shown: '*' per character of a password.
    std::string shown(size_t* mapAt = nullptr) const {
        if (!m_password)
            return m_text.str();
        std::string out;
        const std::string& s = m_text.str();
        size_t mapped = 0;
        // mapAt goes in as a byte offset and comes out as the number of characters before it. In
        // "aéb" characters start at 0, 1 and 3; offset 3 becomes 2 and the text shown is "***".
        for (size_t i = 0; i < s.size(); i = nextChar(i)) {
            if (mapAt && i < *mapAt)
                ++mapped;
            out += m_passwordChar ? m_passwordChar : '*';
        }
        if (mapAt)
            *mapAt = mapped;
        return out;
    }
    size_t shownIndex(size_t at) const {
        if (!m_password)
            return at;
        size_t mapped = at;
        shown(&mapped);
        return mapped;
    }

    void setText(const std::string& s, bool notifyChange) {
        // Text set by the program is not bound by the typing limit.
        m_text.assign(s);
        // Offsets into the old text could lie beyond the end of the new one.
        m_anchor = m_caret = 0;
        m_scroll = 0;
        m_modified = false;
        publish();
        redraw();
        if (notifyChange)
            notify(EN_CHANGE);
    }

    // The caption follows the text, except a password's.
    void publish() {
        // Goes straight to DefWindowProcA, because a WM_SETTEXT sent to the control would come
        // back to setText and reset the caret.
        if (!m_password)
            DefWindowProcA(hwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(m_text.str().c_str()));
    }

    void replaceSelection(const std::string& with) {
        size_t a = std::min(m_anchor, m_caret), b = std::max(m_anchor, m_caret);
        // Room is counted as if the selection were already gone. With limit 10, 9 bytes of text
        // and 2 selected, 3 bytes fit, so "hello" goes in as "hel" and EN_MAXTEXT follows. The min
        // stops the subtraction from wrapping when setText has put in more than the limit.
        size_t room = m_limit - std::min(m_limit, m_text.size() - (b - a));
        size_t n = cutAtCharacter(with, room);
        // Nothing goes in and nothing is selected, so the text stays unmodified. With a selection
        // an empty insert carries on, and that is how text is deleted.
        if (n == 0 && a == b) {
            if (!with.empty())
                notify(EN_MAXTEXT);
            return;
        }
        m_text.replaceRange(a, b - a, with.substr(0, n));
        m_anchor = m_caret = a + n;
        m_modified = true;
        // Scroll position and caption are brought up to date before the notification, so the
        // parent sees the finished edit.
        scrollToCaret();
        publish();
        redraw();
        // The parent may destroy the control on the first notification.
        HWND self = hwnd();
        bool full = n < with.size();
        notifyParent(self, EN_CHANGE);
        if (full)
            notifyParent(self, EN_MAXTEXT);
    }

    void character(unsigned char c) {
        if (readOnly())
            return;
        // WM_CHAR brings one byte of a character at a time.
        if (!m_pending.empty() || c >= 0x80) {
            if (m_pending.empty() && sequenceLength(c) < 2)
                return; // a stray continuation byte
            m_pending.push_back(static_cast<char>(c));
            // "é" arrives as C3 and then A9: the first call stores one byte of two and returns,
            // the second completes the character and inserts it as a single edit.
            if (m_pending.size() < sequenceLength(static_cast<unsigned char>(m_pending[0])))
                return;
            std::string ch;
            // Taken out of m_pending before the insert, because the notification may reach this
            // control again or destroy it. Wiping the local afterwards touches no member.
            ch.swap(m_pending);
            replaceSelection(ch);
            wipeMemory(ch.data(), ch.capacity());
            return;
        }
        if (c == '\b') {
            // Without a selection, the character before the caret is selected and then deleted
            // like any other selection. At the start both ends stay at 0 and replaceSelection does
            // nothing.
            if (m_anchor == m_caret)
                m_anchor = prevChar(m_caret);
            replaceSelection("");
            return;
        }
        if (c == '\r') {
            if (multiline())
                replaceSelection("\r\n");
            return;
        }
        if (c < 0x20 && c != '\t')
            return; // other control characters type nothing
        if (c == '\t' && !multiline())
            return;
        replaceSelection(std::string(1, static_cast<char>(c)));
    }

    void key(UINT vk) {
        bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        size_t to = m_caret;
        switch (vk) {
        case VK_LEFT:
            to = prevChar(m_caret);
            break;
        case VK_RIGHT:
            to = nextChar(m_caret);
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = m_text.size();
            break;
        case VK_DELETE:
            if (readOnly())
                return;
            // Works like Backspace, but selects the character after the caret.
            if (m_anchor == m_caret)
                m_anchor = nextChar(m_caret);
            replaceSelection("");
            return;
        default:
            return;
        }
        m_caret = to;
        // With Shift held the anchor stays, so the selection stretches from it to the new caret.
        if (!shift)
            m_anchor = to;
        scrollToCaret();
        redraw();
    }

    RECT textArea() const {
        RECT r = client();
        if (style() & WS_BORDER || GetWindowLongPtrA(hwnd(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE)
            InflateRect(&r, -2, -2);
        return r;
    }

    // Expects an offset from shownIndex, because it cuts the displayed text and not the stored
    // one.
    int widthOf(HDC dc, size_t shownBytes) const {
        std::string s = shown();
        return StylePainter::textWidth(dc, s.substr(0, shownBytes), font());
    }

    // Keeps the caret inside the field by scrolling single-line text.
    void scrollToCaret() {
        if (multiline())
            return;
        HDC dc = GetDC(hwnd());
        if (!dc)
            return;
        RECT r = textArea();
        int x = widthOf(dc, shownIndex(m_caret));
        int visible = std::max<int>(1, r.right - r.left - 2);
        // Moves the view just far enough. With 100 pixels visible, a caret at 130 sets the scroll
        // to 30; if the caret then goes back to 20, the scroll becomes 20.
        if (x - m_scroll > visible)
            m_scroll = x - visible;
        if (x < m_scroll)
            m_scroll = x;
        ReleaseDC(hwnd(), dc);
    }

    size_t positionAt(int x) const {
        HDC dc = GetDC(hwnd());
        if (!dc)
            return m_caret;
        RECT r = textArea();
        // Converts from window to text coordinates, undoing the one-pixel margin and the scroll.
        int target = x - r.left - 1 + m_scroll;
        size_t best = 0;
        int bestDistance = std::abs(target);
        // Measures the text up to each character boundary and keeps the nearest; on a tie the
        // earlier one wins. For boundaries at 0, 8 and 16 and a target of 11, the distances are
        // 11, 3 and 5, so the caret goes after the first character. The break is needed because
        // nextChar stays at the end of the text.
        for (size_t i = nextChar(0); i <= m_text.size(); i = nextChar(i)) {
            int d = std::abs(widthOf(dc, shownIndex(i)) - target);
            if (d < bestDistance) {
                best = i;
                bestDistance = d;
            }
            if (i == m_text.size())
                break;
        }
        ReleaseDC(hwnd(), dc);
        return best;
    }

    void paint(HDC dc) {
        RECT r = client();
        bool plain = readOnly() || !enabled();
        HBRUSH bg = colors(plain ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, dc);
        ControlLook look;
        look.enabled = enabled();
        look.focused = m_focus;
        bool border = (style() & WS_BORDER) || (GetWindowLongPtrA(hwnd(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
        std::string s = shown();
        // The painter gets offsets into `s`, so both ends are converted the same way as the text.
        size_t a = shownIndex(std::min(m_anchor, m_caret)), b = shownIndex(std::max(m_anchor, m_caret));
        int saved = SaveDC(dc);
        StylePainter::editField(dc, r, look, s, m_scroll, a, b, static_cast<long>(shownIndex(m_caret)),
                                font(), bg, border, multiline());
        RestoreDC(dc, saved);
        wipeMemory(s.data(), s.capacity());
    }

    WipedText m_text;
    std::string m_initial;
    std::string m_pending; // bytes of a character still arriving
    // Byte offsets into m_text, equal when nothing is selected. The caret may lie before the
    // anchor, so code that needs a range takes the min and the max.
    size_t m_anchor = 0, m_caret = 0;
    size_t m_limit = kDefaultLimit;
    // In pixels, not characters.
    int m_scroll = 0;
    bool m_password = false;
    char m_passwordChar = '*';
    bool m_focus = false;
    bool m_dragging = false;
    bool m_modified = false;
};

} // namespace

LRESULT CALLBACK editProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return controlProc<Edit>(hwnd, msg, wParam, lParam);
}

} // namespace qmplat
