// Application tests over a temporary machine with the toolkit started: simulated drives made
// from a profile, given a Privacy Zone by qmsim, plugged, and raw sector access to them through
// the direct-communication facade.
#pragma once

#include "../integration/DiscoverySupport.h"
#include "../integration/ToolkitMachine.h"

#include "DirectCommunication.h"
#include "SCSICommands.h"
#include "SDK.h"
#include "ZYKSDKPublic.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xwoptest {

constexpr uint32_t kSector = 512;

// A drive of the family without a CD area (so its removable letter is reported at once) and
// without a HID interface.
inline qmsim::DriveProfile driveProfile(const std::string& serial, const std::string& firmware,
                                        uint64_t capacity = 64ull << 20) {
    qmsim::DriveProfile p = qmtest::testDriveProfile(serial, 0);
    p.firmware = firmware;
    p.capacityBytes = capacity;
    p.hid = false;
    return p;
}

class AppMachineTest : public zyktest::ToolkitMachineTest {
protected:
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        unsigned int flags = 0;
        zyktest::adoptMachine(flags);
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        zyk::ZYKSDKFini();
        ToolkitMachineTest::TearDown();
    }

    void makeDrive(const std::string& name, const qmsim::DriveProfile& profile) {
        qmtest::makeDrive(machine(), name, profile);
    }
    // Gives the unplugged drive a Privacy Zone of `size` (qmsim size text) with the password,
    // both zones formatted.
    void makeZone(const std::string& name, const std::string& size, const std::string& password) {
        std::filesystem::path file = machine().root() / "zone-password";
        std::ofstream(file) << password << "\n";
        qmtest::ToolResult r = qmtest::runTool(std::string(QMSIM_BINARY) + " drive zone " + name + " " + size +
                                               " < '" + file.string() + "' 2>&1");
        std::filesystem::remove(file);
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_EQ(r.output.find(password), std::string::npos) << "the password is never printed";
    }
    std::shared_ptr<qmsim::DriveFirmware> firmware(const std::string& name) {
        return machine().pluggedFirmware(name);
    }
    std::string stateRow(const std::string& name, const std::string& key) {
        return zyktest::driveStateRow(name, key);
    }
    // How often the plugged drive answered the command since its log was last cleared.
    size_t answered(const std::string& name, qmsim::CommandId id) {
        std::shared_ptr<qmsim::DriveFirmware> fw = firmware(name);
        return fw ? fw->commandLog().count(id) : 0;
    }
};

// The toolkit's handle of a drive plugged while `listener` listens; detached when it was not
// reported in time.
inline zyk::CZYK plugAndWait(zyktest::RecordingListener& listener, const std::string& name) {
    zyk::CZYK device;
    size_t before = listener.count(0);
    if (qmtest::plugDrive(name).empty() || !listener.waitFor(0, before + 1))
        return device;
    for (const zyktest::Heard& heard : listener.heard())
        if (heard.kind == 0)
            device.attach(heard.device);
    return device;
}

// Raw sectors of a drive's visible side.
inline bool writeSectors(const zyk::CZYK& device, DWORD first, std::vector<BYTE> data) {
    zyk::CDirectCommunication direct(device);
    for (size_t done = 0; done < data.size(); done += 128 * kSector) {
        size_t n = std::min<size_t>(128 * kSector, data.size() - done) / kSector;
        zyk::CSCSIWrite10 write(data.data() + done, first + DWORD(done / kSector), BYTE(n));
        if (direct.executeSCSI(write) != ZYK_OK)
            return false;
    }
    return true;
}

inline std::vector<BYTE> readSector(const zyk::CZYK& device, DWORD sector) {
    std::vector<BYTE> data(kSector, 0);
    zyk::CSCSIRead10 read(data.data(), sector, 1);
    if (zyk::CDirectCommunication(device).executeSCSI(read) != ZYK_OK)
        data.clear();
    return data;
}

inline void putLE32(std::vector<BYTE>& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = BYTE(v >> (8 * i));
}

// A partition table whose first entry covers [start, start + count).
inline std::vector<BYTE> partitionTable(uint32_t start, uint32_t count) {
    std::vector<BYTE> s(kSector, 0);
    s[0] = 0x33;
    s[1] = 0xC0;
    s[2] = 0x8E;
    s[450] = 0x06;
    putLE32(s, 454, start);
    putLE32(s, 458, count);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

struct Posted {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// A window on a thread of its own that records the application messages (WM_USER to
// WM_USER+300) posted to it.
class MessageRecorder {
public:
    MessageRecorder() {
        m_thread = std::thread([this] { loop(); });
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_started; });
        if (m_hwnd == nullptr)
            ADD_FAILURE() << "CreateWindowExA failed";
    }
    ~MessageRecorder() {
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    HWND hwnd() const { return m_hwnd; }
    // Waits (real time, generous: a guard, not a timing check) for `count` messages of the kind.
    bool waitFor(UINT message, size_t count, int seconds = 60) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(seconds),
                                  [&] { return countLocked(message) >= count; });
    }
    std::vector<Posted> of(UINT message) {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Posted> out;
        for (const Posted& p : m_posted)
            if (p.message == message)
                out.push_back(p);
        return out;
    }
    std::vector<Posted> all() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posted;
    }
    // Waits until every message posted before this call has been handled.
    void sync() {
        const UINT marker = WM_USER + 299;
        size_t before = of(marker).size();
        PostMessageA(m_hwnd, marker, 0, 0);
        waitFor(marker, before + 1);
    }

private:
    static constexpr const char* kClass = "XWOpTestRecorder";

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message >= WM_USER && message <= WM_USER + 300) {
            auto* self = reinterpret_cast<MessageRecorder*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
            if (self) {
                {
                    std::lock_guard<std::mutex> lock(self->m_lock);
                    self->m_posted.push_back(Posted{message, wParam, lParam});
                }
                self->m_changed.notify_all();
            }
            return 0;
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    size_t countLocked(UINT message) const {
        size_t n = 0;
        for (const Posted& p : m_posted)
            n += p.message == message ? 1 : 0;
        return n;
    }
    void loop() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = windowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassA(&wc); // fails harmlessly once the class exists
        HWND hwnd = CreateWindowExA(0, kClass, "recorder", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_hwnd = hwnd;
            m_threadId = GetCurrentThreadId();
            m_started = true;
        }
        m_changed.notify_all();
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;
    HWND m_hwnd = nullptr;
    DWORD m_threadId = 0;
    std::vector<Posted> m_posted;
    std::thread m_thread;
};

} // namespace xwoptest
