// The shell host's side the platform layer sees: the windows it shows (run/shell/windows.txt)
// and the messages its windows take.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

namespace qmplat {

constexpr UINT kShellHostOpen = WM_APP + 1;     // to the control window (see sim/shellhost)
constexpr UINT kShellHostNavigate = WM_APP + 2; // to an Explorer window; wParam 0 = drives folder
constexpr char kShellHostControlClass[] = "QmShellHostControl";

struct ShownShellWindow {
    HWND hwnd = nullptr;
    std::string className;
    std::string title;
    std::string location; // folder path, web address, or empty for the drives folder
    unsigned refreshes = 0;
    size_t entries = 0; // what the folder held when it was last read
};
// The Explorer windows that exist now, in the host's order.
std::vector<ShownShellWindow> shownShellWindows();
// The location as a URL: "file:///E:/docs" for a folder, as it is for a web address.
std::string locationUrl(const std::string& location);

} // namespace qmplat
