// Closes the system's own windows that a drive leaving and returning may open: the question
// to restart after a settings change, the unsafe-removal warning (its caption is read from
// the system's resources, as it is localised) and the new-hardware wizard. Found by caption.
//
// Threads: the poll thread and reconnection threads may run closePopups at once; the caption
// is loaded once, behind a one-time guard.
#pragma once

#include "Singleton.h"
#include "win32.h"

#include <mutex>
#include <string>

namespace zyk {

class CSystemPopupSuppressor {
public:
    static CSystemPopupSuppressor* Instance() { return CSingleton<CSystemPopupSuppressor, 1>::Instance(); }
    static bool exists() { return CSingleton<CSystemPopupSuppressor, 1>::exists(); }

    enum : unsigned { MAX_PASSES = 25 };

    CSystemPopupSuppressor() = default;
    CSystemPopupSuppressor(const CSystemPopupSuppressor&) = delete;
    CSystemPopupSuppressor& operator=(const CSystemPopupSuppressor&) = delete;

    // Closes every such window found; true when at least one was. A window that ignores the
    // close request is left alone after MAX_PASSES tries. Without an unsafe-removal warning
    // the call takes about one second (the warning may be on its way).
    bool closePopups();
    // Fills the caption of the unsafe-removal warning; runs once per object.
    void loadTitle();
    const std::string& title();

    // The caption of dialog 330 of the library, when its template is a readable extended
    // one; empty otherwise.
    static std::string captionFromLibrary(HMODULE library);

private:
    std::once_flag m_once;
    std::string m_sTitle;
};

} // namespace zyk
