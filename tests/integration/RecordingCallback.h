// A status callback that remembers its reports: how many came, the last code and message, and
// the thread the last one came on, with a wait (machine time) for the first.
#pragma once

#include "StatusCallback.h"
#include "WinEvent.h"
#include "ZYKStatus.h"
#include "win32.h"

#include <atomic>
#include <string>

namespace zyktest {

class RecordingCallback : public zyk::CStatusCallback {
public:
    explicit RecordingCallback(int waitMs = 3600000) : m_waitMs(waitMs) {}
    void onDone() override { finish(0, ""); }
    void onError(ZYKStatus code, const char* message) override { finish(code, message ? message : ""); }
    bool waitReport() { return m_event.wait(m_waitMs); }
    std::atomic<int> reports{0};
    std::atomic<int> status{999};
    std::atomic<DWORD> thread{0};
    std::string message;

private:
    void finish(int code, const std::string& text) {
        message = text;
        status = code;
        thread = GetCurrentThreadId();
        ++reports;
        m_event.set();
    }
    int m_waitMs;
    zyk::CWinEvent m_event{true, false};
};

} // namespace zyktest
