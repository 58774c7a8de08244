// Helpers for discovery tests: a listener that records what the toolkit reports, and a log sink
// that keeps the toolkit's lines.
#pragma once

#include "DeviceListener.h"
#include "LogSink.h"
#include "Logger.h"
#include "ZYK.h"
#include "ZYKImpl.h"

#include "win32.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zyktest {

struct Heard {
    int kind = -1; // 0 connected, 1 disconnected, 2 reconnected
    zyk::CZYKImpl* device = nullptr;
    std::string serial;
    int status = -1;
    DWORD tick = 0;
};

class RecordingListener : public zyk::CDeviceListener {
public:
    // Off the lists before this part of the object goes: the poll thread may call in meanwhile.
    ~RecordingListener() override { stopListening(); }

    void deviceConnected(const zyk::CZYK& device) override { record(0, device); }
    void deviceDisconnected(const zyk::CZYK& device) override { record(1, device); }
    void deviceReconnected(const zyk::CZYK& device) override { record(2, device); }

    // Waits (real time, generous) until at least `count` calls of the kind were heard.
    bool waitFor(int kind, size_t count, int seconds = 60) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(seconds),
                                  [&] { return countLocked(kind) >= count; });
    }
    size_t count(int kind) {
        std::lock_guard<std::mutex> lock(m_lock);
        return countLocked(kind);
    }
    std::vector<Heard> heard() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_heard;
    }

private:
    size_t countLocked(int kind) const {
        size_t n = 0;
        for (const Heard& h : m_heard)
            n += h.kind == kind ? 1 : 0;
        return n;
    }
    void record(int kind, const zyk::CZYK& device) {
        Heard h;
        h.kind = kind;
        h.device = device.impl();
        char buffer[64] = {};
        unsigned int length = sizeof(buffer);
        if (device.getSerialNumber(buffer, length) == 0)
            h.serial = buffer;
        h.status = int(device.getStatus());
        h.tick = GetTickCount();
        std::lock_guard<std::mutex> lock(m_lock);
        m_heard.push_back(h);
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Heard> m_heard;
};

class CapturingSink : public zyk::CLogSink {
public:
    void write(int, const char* line) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.emplace_back(line);
    }
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const std::string& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    // How many lines hold the text.
    size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const std::string& line : m_lines)
            if (line.find(text) != std::string::npos)
                ++n;
        return n;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace zyktest
