// Thin wrapper of a Win32 event. Never throws; failures answer false.
#pragma once

namespace zyk {

class CWinEvent {
public:
    // A failed creation leaves no handle: every later operation then fails.
    CWinEvent(bool manualReset = true, bool initialState = false, const char* name = nullptr);
    ~CWinEvent();
    CWinEvent(const CWinEvent&) = delete;
    CWinEvent& operator=(const CWinEvent&) = delete;

    bool isValid() const { return m_pHandle != nullptr; }
    void close();
    // Waits without time limit; true when signalled.
    bool wait();
    // True when the wait returned signalled within ms milliseconds of the machine clock.
    bool wait(int ms);
    bool set();
    bool reset();

private:
    struct Handle;
    Handle* m_pHandle;
};

} // namespace zyk
