// The system's own windows that open as a drive leaves (other than by eject): the restart
// question after a settings change with its "&No" button, the unsafe-removal warning and the
// new-hardware wizard, as the profile's "[pnp] popups" lists them. They are top-level windows
// of the service in the window directory; messages posted to them come here and are logged.
//
// Closing: the question only by a WM_LBUTTONUP at "&No" after a double click there; the
// warning and the wizard by SC_CLOSE; with "popup_stubborn = yes" none closes.
#pragma once

#include "sim/machine/Profile.h"
#include "sim/machine/WindowDirectory.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qmsim {

enum class PopupKind { SettingsChange, UnsafeRemoval, NewHardware };

// "settings-change", "unsafe-removal", "new-hardware".
std::optional<PopupKind> popupKindOf(const std::string& word);
const char* popupWord(PopupKind kind);

class PopupDesk {
public:
    // The process number the service's own windows carry in the directory.
    static constexpr uint32_t kServiceProcess = 0;
    static constexpr size_t kLogLines = 4096;

    PopupDesk(WindowDirectory& windows, std::function<Profile()> profile);

    // Opens the window of the kind (another one when one is open already).
    uint32_t raise(PopupKind kind);
    // A drive is leaving: the profile's pop-ups open.
    void driveLeaving();
    // A message posted to one of the service's windows; false when the handle is not one.
    bool posted(uint64_t hwnd, uint32_t msg, uint64_t wParam, uint64_t lParam);
    // What happened, one line each, oldest first.
    std::vector<std::string> log() const;
    size_t openCount() const;

private:
    struct Window {
        PopupKind kind;
        std::string caption;
        uint64_t parent = 0; // the "&No" button's window
        uint64_t child = 0;  // the question's "&No" button
        bool armed = false;  // a double click at "&No" came
        bool stubborn = false;
    };
    uint64_t nextHandle();
    void note(const std::string& line);
    void closeLocked(uint64_t hwnd);

    WindowDirectory& m_windows;
    std::function<Profile()> m_profile;
    mutable std::mutex m_lock;
    std::map<uint64_t, Window> m_open;
    std::vector<std::string> m_log;
    uint64_t m_next = 0;
    uint32_t m_left = 0;
};

} // namespace qmsim
