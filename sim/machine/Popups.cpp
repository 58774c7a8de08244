/*
 * Opens, tracks and closes the service's own pop-up windows and logs what is posted to them. raise
 * puts a window in the directory and its state in m_open under the same handle; posted looks the
 * handle up there, logs the message and decides whether it closes the window through closeLocked.
 * m_lock guards m_open, m_log and the handle block, so the private methods run with it held. The
 * lock is not recursive, so code holding it must not call raise or posted.
 */
#include "sim/machine/Popups.h"

#include <cstdio>

namespace qmsim {

namespace {

constexpr uint32_t kSysCommand = 0x0112;
constexpr uint32_t kLButtonUp = 0x0202;
constexpr uint32_t kLButtonDblClk = 0x0203;
constexpr uint64_t kScClose = 0xF060;
constexpr uint32_t kStyleCaption = 0x00C00000;
constexpr uint32_t kStyleChild = 0x40000000;

const char kSettingsCaption[] = "System Settings Change";
const char kNoCaption[] = "&No";
const char kWizardCaption[] = "Found New Hardware Wizard";

std::string inQuotes(const std::string& s) {
    return "\"" + s + "\"";
}

} // namespace

std::optional<PopupKind> popupKindOf(const std::string& word) {
    if (word == "settings-change")
        return PopupKind::SettingsChange;
    if (word == "unsafe-removal")
        return PopupKind::UnsafeRemoval;
    if (word == "new-hardware")
        return PopupKind::NewHardware;
    return std::nullopt;
}

const char* popupWord(PopupKind kind) {
    switch (kind) {
    case PopupKind::SettingsChange:
        return "settings-change";
    case PopupKind::UnsafeRemoval:
        return "unsafe-removal";
    case PopupKind::NewHardware:
        break;
    }
    return "new-hardware";
}

PopupDesk::PopupDesk(WindowDirectory& windows, std::function<Profile()> profile)
    : m_windows(windows), m_profile(std::move(profile)) {}

// Handles come in blocks from the directory and are given out in rising order; a new block is
// fetched only when the last is used up.
uint64_t PopupDesk::nextHandle() {
    if (m_left == 0) {
        auto [first, count] = m_windows.allocateHandles(kServiceProcess);
        m_next = first;
        m_left = count;
    }
    --m_left;
    return m_next++;
}

void PopupDesk::note(const std::string& line) {
    if (m_log.size() >= kLogLines)
        m_log.erase(m_log.begin());
    m_log.push_back(line);
}

uint32_t PopupDesk::raise(PopupKind kind) {
    // The profile is fetched before the lock is taken, so the callback does not run under m_lock.
    // Caption and stubbornness are copied into the window, and a later profile change does not
    // reach one already open.
    const Profile profile = m_profile();
    std::lock_guard<std::mutex> g(m_lock);
    Window w;
    w.kind = kind;
    w.stubborn = profile.popupStubborn;
    w.caption = kind == PopupKind::SettingsChange  ? kSettingsCaption
                : kind == PopupKind::UnsafeRemoval ? profile.hotplugCaption
                                                   : kWizardCaption;
    WindowEntry top;
    top.hwnd = nextHandle();
    top.process = kServiceProcess;
    top.style = winmsg::kStyleVisible | kStyleCaption;
    top.className = "#32770";
    top.caption = w.caption;
    top.left = 200;
    top.top = 150;
    top.right = 560;
    top.bottom = 290;
    uint32_t e = m_windows.add(top);
    if (e != 0)
        return e;
    if (kind == PopupKind::SettingsChange) {
        WindowEntry no;
        no.hwnd = nextHandle();
        no.parent = top.hwnd;
        no.process = kServiceProcess;
        no.style = winmsg::kStyleVisible | kStyleChild;
        no.className = "Button";
        no.caption = kNoCaption;
        no.left = 190;
        no.top = 90;
        no.right = 265;
        no.bottom = 113;
        no.id = 7; // IDNO
        e = m_windows.add(no);
        if (e != 0) {
            // Without the button the question could not be answered, so the window already added
            // is taken out again; m_open has not been touched yet.
            m_windows.remove(kServiceProcess, top.hwnd);
            return e;
        }
        w.child = no.hwnd;
        Window button;
        button.kind = kind;
        button.caption = kNoCaption;
        button.parent = top.hwnd;
        // posted tests the entry of the handle it was sent to, so the button needs its own copy.
        button.stubborn = w.stubborn;
        m_open[no.hwnd] = button;
    }
    m_open[top.hwnd] = w;
    note("raised " + inQuotes(w.caption));
    return 0;
}

void PopupDesk::driveLeaving() {
    const Profile profile = m_profile();
    // Windows open in the profile's order. Unknown words are skipped, and a failed raise does not
    // keep the next from being tried.
    for (const std::string& word : profile.popups)
        if (auto kind = popupKindOf(word))
            raise(*kind);
}

// hwnd is taken by value because posted passes w.parent, which sits in the button's entry erased
// below.
void PopupDesk::closeLocked(uint64_t hwnd) {
    auto it = m_open.find(hwnd);
    if (it == m_open.end())
        return;
    const std::string caption = it->second.caption;
    if (it->second.child != 0) {
        m_windows.remove(kServiceProcess, it->second.child);
        m_open.erase(it->second.child);
    }
    m_windows.remove(kServiceProcess, hwnd);
    m_open.erase(hwnd);
    note("closed " + inQuotes(caption));
}

bool PopupDesk::posted(uint64_t hwnd, uint32_t msg, uint64_t wParam, uint64_t lParam) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_open.find(hwnd);
    if (it == m_open.end())
        return false;
    Window& w = it->second;
    char line[160];
    if (msg == kSysCommand && wParam == kScClose)
        std::snprintf(line, sizeof(line), "SC_CLOSE to %s", inQuotes(w.caption).c_str());
    else if (msg == kLButtonDblClk || msg == kLButtonUp)
        std::snprintf(line, sizeof(line), "%s (%llu, %llu) at %s",
                      msg == kLButtonUp ? "WM_LBUTTONUP" : "WM_LBUTTONDBLCLK",
                      static_cast<unsigned long long>(wParam), static_cast<unsigned long long>(lParam),
                      inQuotes(w.caption).c_str());
    else
        std::snprintf(line, sizeof(line), "message 0x%04X to %s", msg, inQuotes(w.caption).c_str());
    note(line);
    if (w.stubborn)
        return true;
    // Windows sends a button-up both before and after the double-click message; the first finds
    // armed unset and only the second closes the question. closeLocked destroys w, so nothing may
    // use it afterwards.
    if (w.parent != 0) {
        // The question's "&No" button: a double click, then the button's release, answers it.
        if (msg == kLButtonDblClk)
            w.armed = true;
        else if (msg == kLButtonUp && w.armed)
            closeLocked(w.parent);
        return true;
    }
    if (msg == kSysCommand && wParam == kScClose && w.kind != PopupKind::SettingsChange)
        closeLocked(hwnd);
    return true;
}

std::vector<std::string> PopupDesk::log() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_log;
}

size_t PopupDesk::openCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    // The "&No" button has an entry of its own but also a parent, so a question counts once.
    for (const auto& [hwnd, w] : m_open)
        n += w.parent == 0 ? 1 : 0;
    return n;
}

} // namespace qmsim
