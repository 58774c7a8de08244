// A scripted user for the modal dialogs of the test's thread: a thread timer, which every modal
// loop of the thread dispatches, hands the windows of the thread to the current step; a step
// that did its part is done and the next one waits for its turn. Every run is bounded in real
// time: past the bound the user posts WM_QUIT, which ends every modal loop, and the test fails.
#pragma once

#include "mfc/afxwin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dlgtest {

// The visible, enabled top-level windows of this thread that have a child `id`; newest last.
inline std::vector<HWND> dialogsWithChild(int id) {
    struct Search {
        DWORD thread;
        int id;
        std::vector<HWND> found;
    } s{::GetCurrentThreadId(), id, {}};
    ::EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (::GetWindowThreadProcessId(h, nullptr) == s->thread && ::IsWindowVisible(h) &&
                ::IsWindowEnabled(h) && ::GetDlgItem(h, s->id))
                s->found.push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

inline std::string windowText(HWND h) {
    char text[2048] = {};
    if (h)
        ::GetWindowTextA(h, text, sizeof text);
    return text;
}

inline std::string itemText(HWND dialog, int id) {
    return windowText(::GetDlgItem(dialog, id));
}

// Control ids of the application's message box.
constexpr int kBoxText = 1086;

// What the user saw in one message box.
struct Box {
    std::string text;
    std::string caption;
};

class ScriptedUser {
public:
    // A step looks at the thread's windows and answers true once it did its part.
    using Step = std::function<bool()>;

    explicit ScriptedUser(int boundSeconds = 120) : m_bound(boundSeconds) {}
    ~ScriptedUser() { stop(); }
    ScriptedUser(const ScriptedUser&) = delete;
    ScriptedUser& operator=(const ScriptedUser&) = delete;

    ScriptedUser& then(const std::string& name, Step step) {
        m_steps.push_back({name, std::move(step)});
        return *this;
    }
    // Answers the next message box whose text contains `part` by clicking `button` (IDOK is
    // the OK button, IDCANCEL the second button, whatever its text).
    ScriptedUser& answerBox(const std::string& part, int button) {
        return then("box \"" + part + "\"", [this, part, button] {
            for (HWND box : dialogsWithChild(kBoxText)) {
                std::string text = itemText(box, kBoxText);
                if (text.find(part) == std::string::npos)
                    continue;
                HWND b = ::GetDlgItem(box, button);
                if (!b || !::IsWindowVisible(b))
                    continue;
                boxes.push_back({text, windowText(box)});
                ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(b));
                return true;
            }
            return false;
        });
    }
    // Runs `action` on the first visible dialog with child `id` (a window the step recognises).
    ScriptedUser& onDialog(const std::string& name, int id, std::function<void(HWND)> action) {
        return then(name, [id, action] {
            std::vector<HWND> found = dialogsWithChild(id);
            if (found.empty())
                return false;
            action(found.back());
            return true;
        });
    }

    void start() {
        m_started = std::chrono::steady_clock::now();
        s_current = this;
        // Machine milliseconds: a few real milliseconds on the tests' fast clock, so the modal
        // loops still find their queues empty between ticks (a dialog shows on its first idle).
        m_timer = ::SetTimer(nullptr, 0, 3000, &ScriptedUser::onTimer);
        ASSERT_NE(m_timer, 0u);
    }
    void stop() {
        if (m_timer)
            ::KillTimer(nullptr, m_timer);
        m_timer = 0;
        if (s_current == this)
            s_current = nullptr;
    }
    bool done() const { return m_next >= m_steps.size(); }
    bool timedOut() const { return m_timedOut; }
    // The steps not reached, for failure messages.
    std::string pending() const {
        std::string out;
        for (size_t i = m_next; i < m_steps.size(); ++i)
            out += "[" + m_steps[i].name + "] ";
        return out.empty() ? "none" : out;
    }

    std::vector<Box> boxes;

private:
    struct Named {
        std::string name;
        Step step;
    };
    static void CALLBACK onTimer(HWND, UINT, UINT_PTR, DWORD) {
        ScriptedUser* self = s_current;
        if (!self || self->m_inStep)
            return;
        if (std::chrono::steady_clock::now() - self->m_started > std::chrono::seconds(self->m_bound)) {
            if (!self->m_timedOut) {
                self->m_timedOut = true;
                ADD_FAILURE() << "the dialogs did not end in time; steps left: " << self->pending();
                ::PostQuitMessage(99);
            }
            return;
        }
        if (self->done())
            return;
        // A step may run a nested modal loop (a click handled at once): no step runs inside it.
        self->m_inStep = true;
        bool stepDone = self->m_steps[self->m_next].step();
        self->m_inStep = false;
        if (stepDone)
            ++self->m_next;
    }

    std::vector<Named> m_steps;
    size_t m_next = 0;
    int m_bound;
    bool m_timedOut = false;
    bool m_inStep = false;
    UINT_PTR m_timer = 0;
    std::chrono::steady_clock::time_point m_started;
    static inline ScriptedUser* s_current = nullptr;
};

// Dispatches what is left in this thread's queue (a bounded number of messages), dropping a
// WM_QUIT a timed-out run left behind.
inline void dispatchPending(int limit = 2000) {
    MSG msg;
    for (int i = 0; i < limit && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT)
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

} // namespace dlgtest
