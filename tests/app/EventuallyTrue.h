// Waiting, in tests, for something another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qmtest {

// Waits for `done`; real time bounds the wait only as a guard against a hanging test.
inline bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

} // namespace qmtest
