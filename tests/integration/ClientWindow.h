// A client of the toolkit's window messages: a thread of its own with a window and a
// GetMessageA loop, recording the device messages its window receives.
#pragma once

#include "WMListeningMgr.h"

#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zyktest {

// Runs a window and its message loop on a thread of its own and keeps the device messages that
// arrive there for the test thread to wait on and compare. windowProc finds the ClientWindow
// through the window's user data and passes messages WM_USER + 292 to 294 to record, which stores
// them and then calls the reaction. Work that must happen on the client's thread goes the other
// way: run posts a job to the loop and blocks until it is done. m_lock guards the shared state and
// m_changed announces start, new messages and finished jobs.
struct DeviceMessage {
    UINT message = 0;
    WPARAM id = 0;
    LPARAM lParam = 0;
    bool operator==(const DeviceMessage& other) const {
        return message == other.message && id == other.id && lParam == other.lParam;
    }
};

// Writes message numbers as offsets from WM_USER: message WM_USER + 292 with id 5 and lParam 0
// becomes "(+292 5 0)".
inline std::string describe(const std::vector<DeviceMessage>& messages) {
    std::string text;
    for (const DeviceMessage& m : messages)
        text += "(+" + std::to_string(m.message - WM_USER) + " " + std::to_string(m.id) + " " +
                std::to_string(m.lParam) + ")";
    return text.empty() ? "none" : text;
}

class ClientWindow {
public:
    // Called on the client's thread for each device message, after it is recorded.
    typedef std::function<void(ClientWindow& client, const DeviceMessage& message)> Reaction;

    explicit ClientWindow(Reaction reaction = {}) : m_reaction(std::move(reaction)) {
        m_thread = std::thread([this] { loop(); });
        std::unique_lock<std::mutex> lock(m_lock);
        // Returning only after the start lets hwnd() and threadId() read their fields without the
        // lock. The loop also starts when the window could not be created, so the destructor can
        // still end the thread.
        m_changed.wait(lock, [this] { return m_started; });
        if (m_hwnd == nullptr)
            ADD_FAILURE() << "CreateWindowExA failed, error " << m_createError;
    }
    // Unregisters the window first: window handles of a later test's machine may take the same
    // values, and a window still registered would make the toolkit skip a new one of that value.
    ~ClientWindow() {
        run([this] { zyk::ZYKSDKRemoveHWNDListener(m_hwnd); });
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    ClientWindow(const ClientWindow&) = delete;
    ClientWindow& operator=(const ClientWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    DWORD threadId() const { return m_threadId; }

    // Runs the job on the client's thread and waits for it.
    void run(const std::function<void()>& job) {
        // A thread message carries just a pointer, so the job is copied to the heap and the loop
        // deletes it after running it.
        auto* copy = new std::function<void()>(job);
        bool done = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Set before posting, so the loop finds it when the job ends. There is one slot, so
            // jobs must not overlap, and run must not be called from the client's own thread,
            // where the wait would block the loop it waits for.
            m_pendingDone = &done;
        }
        PostThreadMessageA(m_threadId, kRunMessage, 0, reinterpret_cast<LPARAM>(copy));
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&done] { return done; });
    }
    void destroyWindow() {
        // Windows lets a window be destroyed only by the thread that created it.
        run([this] { DestroyWindow(m_hwnd); });
    }

    // Waits (real time, generous) until at least `count` device messages arrived.
    bool waitFor(size_t count, int seconds = 120) {
        std::unique_lock<std::mutex> lock(m_lock);
        // Counts from the beginning, not from the previous call, and returns false when the time
        // runs out.
        return m_changed.wait_for(lock, std::chrono::seconds(seconds),
                                  [&] { return m_messages.size() >= count; });
    }
    std::vector<DeviceMessage> messages() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages.size();
    }

private:
    static constexpr UINT kRunMessage = WM_APP + 40;
    static constexpr const char* kClass = "ZykTestClientWindow";

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message >= WM_USER + 292 && message <= WM_USER + 294) {
            auto* self = reinterpret_cast<ClientWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
            // Null for messages that arrive before loop has stored the pointer.
            if (self != nullptr)
                self->record(DeviceMessage{message, wParam, lParam});
            return 0;
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    void record(const DeviceMessage& message) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_messages.push_back(message);
        }
        m_changed.notify_all();
        // Called without m_lock, so a reaction may use messages() or count(). Waiters have been
        // woken already and may go on before the reaction has finished.
        if (m_reaction)
            m_reaction(*this, message);
    }

    void loop() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = windowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassA(&wc); // fails harmlessly once the class exists
        HWND hwnd = CreateWindowExA(0, kClass, "client", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        // Taken at once, before later calls can overwrite the thread's last error.
        const DWORD createError = hwnd == nullptr ? GetLastError() : 0;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        MSG msg;
        // Makes sure the thread has a message queue before m_started is announced;
        // PostThreadMessageA fails for a thread without one.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_hwnd = hwnd;
            m_createError = createError;
            m_threadId = GetCurrentThreadId();
            m_started = true;
        }
        m_changed.notify_all();
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            // Thread messages have no window, so DispatchMessageA would not deliver them and the
            // loop handles them itself.
            if (msg.hwnd == nullptr && msg.message == kRunMessage) {
                auto* job = reinterpret_cast<std::function<void()>*>(msg.lParam);
                (*job)();
                delete job;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    // The flag lives on the stack of the waiting run; setting it and forgetting
                    // the pointer under one lock ensures that it is not touched after run returns.
                    if (m_pendingDone != nullptr)
                        *m_pendingDone = true;
                    m_pendingDone = nullptr;
                }
                m_changed.notify_all();
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The window may already be gone through destroyWindow().
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }

    Reaction m_reaction;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;
    bool* m_pendingDone = nullptr;
    HWND m_hwnd = nullptr;
    DWORD m_createError = 0;
    DWORD m_threadId = 0;
    std::vector<DeviceMessage> m_messages;
    std::thread m_thread;
};

} // namespace zyktest
