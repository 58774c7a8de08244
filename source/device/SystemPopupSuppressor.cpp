/*
 * Finds system windows by their caption and posts close requests to them, in a fixed order: the
 * settings question, the removal warning, the hardware wizard. The warning's caption is localised,
 * so it is taken once from a dialog in hotplug.dll, with an English default if that fails.
 * Requests are posted and not sent, so a window that hangs cannot block the caller; the short
 * sleeps give it time to react.
 */
#include "SystemPopupSuppressor.h"

#include "Logger.h"

#include <cstring>

namespace zyk {

namespace {

const char kSettingsChange[] = "System Settings Change";
const char kNoButton[] = "&No";
const char kDefaultTitle[] = "Unsafe Removal of Device";
const char kNewHardware[] = "Found New Hardware Wizard";

// Posts SC_CLOSE to the window of the caption until it is gone (at most `passes` times).
bool closeByCaption(const char* caption, unsigned passes) {
    // Records that a close was requested, which does not prove that the window went. With 25
    // passes of 20 ms a stubborn window costs about half a second.
    bool closed = false;
    for (unsigned pass = 0; pass < passes; ++pass) {
        HWND window = FindWindowA(nullptr, caption);
        if (window == nullptr)
            break;
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        Sleep(20);
        closed = true;
    }
    return closed;
}

} // namespace

const std::string& CSystemPopupSuppressor::title() {
    loadTitle();
    return m_sTitle;
}

void CSystemPopupSuppressor::loadTitle() {
    std::call_once(m_once, [this] {
        // Set first, so that each early return below leaves a usable caption.
        m_sTitle = kDefaultTitle;
        char directory[256] = {};
        UINT length = GetSystemDirectoryA(directory, sizeof(directory));
        // A result as large as the buffer or larger means that the path did not fit and the buffer
        // cannot be used.
        if (length == 0 || length >= sizeof(directory))
            return;
        std::string path = std::string(directory) + "\\hotplug.dll";
        HMODULE library = LoadLibraryA(path.c_str());
        if (library == nullptr)
            return;
        std::string caption = captionFromLibrary(library);
        FreeLibrary(library);
        // An empty caption would match untitled windows.
        if (!caption.empty())
            m_sTitle = caption;
    });
}

bool CSystemPopupSuppressor::closePopups() {
    loadTitle();
    bool closed = false;
    // The settings-change question: closed, and its "No" clicked while it stays.
    for (unsigned pass = 0; pass < MAX_PASSES; ++pass) {
        HWND window = FindWindowA(nullptr, kSettingsChange);
        if (window == nullptr)
            break;
        closed = true;
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        Sleep(20);
        // Looked up afresh, because the first handle may belong to a window that has closed in the
        // meantime.
        window = FindWindowA(nullptr, kSettingsChange);
        if (window == nullptr)
            break;
        HWND no = FindWindowExA(window, nullptr, nullptr, kNoButton);
        if (no != nullptr) {
            // The two messages stand for a press and a release of the button; the release
            // completes the click.
            PostMessageA(no, WM_LBUTTONDBLCLK, 5, 5);
            PostMessageA(no, WM_LBUTTONUP, 5, 5);
        }
        Sleep(20);
    }
    // The unsafe-removal warning may come a moment after the removal.
    const char* warning = m_sTitle.c_str();
    if (FindWindowA(nullptr, warning) == nullptr)
        Sleep(1000);
    if (closeByCaption(warning, MAX_PASSES))
        closed = true;
    if (closeByCaption(kNewHardware, MAX_PASSES))
        closed = true;
    return closed;
}

// Gets the caption by building the dialog without showing it and reading its window text. Any step
// that fails leaves the result empty. The library must stay loaded throughout.
std::string CSystemPopupSuppressor::captionFromLibrary(HMODULE library) {
    std::string caption;
    HRSRC info = FindResourceA(library, MAKEINTRESOURCEA(330), RT_DIALOG);
    if (info == nullptr)
        return caption;
    HGLOBAL resource = LoadResource(library, info);
    const BYTE* bytes = resource != nullptr ? static_cast<const BYTE*>(LockResource(resource)) : nullptr;
    // The style fills bytes 12 to 15, so 16 bytes are the least that can be patched.
    const DWORD size = SizeofResource(library, info);
    // Only an extended template (version 1, signature 0xFFFF) has its style at byte 12; a
    // shorter or older one is left alone.
    const bool extended = bytes != nullptr && size >= 16 && bytes[0] == 1 && bytes[1] == 0 &&
                          bytes[2] == 0xFF && bytes[3] == 0xFF;
    if (extended) {
        // Resource memory is not meant to be written, so the style is changed in a copy.
        HGLOBAL copy = GlobalAlloc(GMEM_FIXED, size);
        if (copy != nullptr) {
            BYTE* mine = static_cast<BYTE*>(static_cast<void*>(copy));
            std::memcpy(mine, bytes, size);
            DWORD style = 0;
            std::memcpy(&style, mine + 12, sizeof(style));
            // Without this bit cleared the dialog would flash up on the screen as it is created.
            style &= ~DWORD(WS_VISIBLE);
            std::memcpy(mine + 12, &style, sizeof(style));
            HWND dialog = CreateDialogIndirectParamA(library, reinterpret_cast<LPCDLGTEMPLATEA>(mine),
                                                     nullptr, nullptr, 0);
            if (dialog != nullptr) {
                ShowWindow(dialog, SW_HIDE);
                char text[256] = {};
                int n = GetWindowTextA(dialog, text, sizeof(text));
                DestroyWindow(dialog);
                if (n > 0)
                    caption.assign(text, strnlen(text, sizeof(text)));
            }
            GlobalFree(copy);
        }
    }
    if (resource != nullptr)
        FreeResource(resource);
    return caption;
}

} // namespace zyk
