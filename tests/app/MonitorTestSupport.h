// Support for the monitor instance's tests: a temporary machine with the toolkit started, a
// component factory whose pieces a test can replace, a window that hears the toolkit's device
// messages, bounded message pumps, and simulated drives with a Privacy Zone.
#pragma once

#include "../integration/ToolkitMachine.h"

#include "AppComponentFactory.h"
#include "ZYKContainer.h"
#include "ZYKMonitor.h"
#include "ZYKProxy.h"

#include "Deposit.h"
#include "SDK.h"
#include "WMListeningMgr.h"
#include "qmplatform/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace montest {

constexpr const char* kPassword = "s3cret";

// Dispatches this thread's messages until `done` answers true or `ms` of real time pass; a
// WM_QUIT met on the way is kept (counted in *quits when given) and not posted again.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 30000, int* quits = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                if (quits != nullptr)
                    ++*quits;
                continue;
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Dispatches for `ms` of real time; answers the number of WM_QUITs met.
inline int pumpFor(int ms) {
    int quits = 0;
    pumpUntil([] { return false; }, ms, &quits);
    return quits;
}

// Takes a posted WM_QUIT off this thread's queue; true when there was one.
inline bool takeQuit() {
    MSG m;
    bool any = false;
    while (PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        any = true;
    return any;
}

inline std::string serialOf(const zyk::CZYK* device) {
    char buffer[32] = {};
    unsigned int length = sizeof(buffer);
    if (device == nullptr || device->getSerialNumber(buffer, length) != 0)
        return "";
    return buffer;
}

// A plain window of this thread registered with the toolkit: it records the device messages.
class DeviceWatcher {
public:
    struct Message {
        UINT message;
        uint32_t id;
    };

    DeviceWatcher() {
        static bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &DeviceWatcher::proc;
            wc.lpszClassName = "MonitorTestWatcher";
            return RegisterClassA(&wc) != 0;
        }();
        (void)registered;
        m_hwnd = CreateWindowExA(0, "MonitorTestWatcher", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
        SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        zyk::ZYKSDKAddHWNDListener(m_hwnd);
    }
    ~DeviceWatcher() {
        zyk::ZYKSDKRemoveHWNDListener(m_hwnd);
        DestroyWindow(m_hwnd);
    }
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    const std::vector<Message>& messages() const { return m_messages; }
    size_t count(UINT message) const {
        return size_t(std::count_if(m_messages.begin(), m_messages.end(),
                                    [&](const Message& m) { return m.message == message; }));
    }
    // The device of the first connection message for `serial`, waiting for it (bounded).
    zyk::CZYK* waitConnected(const std::string& serial, int ms = 30000) {
        zyk::CZYK* found = nullptr;
        pumpUntil(
            [&] {
                for (const Message& m : m_messages)
                    if (m.message == zyk::WM_ZYK_DEVICE_CONNECTED &&
                        serialOf(zyk::ZYKSDKGetCZYK(m.id)) == serial)
                        found = zyk::ZYKSDKGetCZYK(m.id);
                return found != nullptr;
            },
            ms);
        return found;
    }
    bool waitCount(UINT message, size_t n, int ms = 30000) {
        return pumpUntil([&] { return count(message) >= n; }, ms);
    }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<DeviceWatcher*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (self != nullptr && msg >= zyk::WM_ZYK_DEVICE_CONNECTED && msg <= zyk::WM_ZYK_DEVICE_RECONNECTED) {
            self->m_messages.push_back({msg, uint32_t(wParam)});
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }

    HWND m_hwnd = nullptr;
    std::vector<Message> m_messages;
};

// A client that records what it is told: "start", "arrived SERIAL", "removed SERIAL",
// "reconnected SERIAL". The log outlives the client (the listener deletes it).
class RecordingClient : public IZYKClient {
public:
    explicit RecordingClient(std::shared_ptr<std::vector<std::string>> log) : m_log(std::move(log)) {}
    void Start() override { m_log->push_back("start"); }
    void OnArrived(LPCSTR serial) override { m_log->push_back(std::string("arrived ") + serial); }
    void OnRemoved(LPCSTR serial) override { m_log->push_back(std::string("removed ") + serial); }
    void OnReconnected(LPCSTR serial) override { m_log->push_back(std::string("reconnected ") + serial); }

private:
    std::shared_ptr<std::vector<std::string>> m_log;
};

// The monitor role's factory with replaceable creators.
class TestFactory : public CAppComponentFactory {
public:
    explicit TestFactory(LPCSTR hostPath = "") : CAppComponentFactory(hostPath) {}
    std::function<IZYKClient*()> client;
    std::function<IZYKMonitor*()> monitor;
    std::function<CZYKProxy*()> proxy;
    int proxiesMade = 0;

    IZYKClient* CreateClient() override { return client ? client() : CAppComponentFactory::CreateClient(); }
    IZYKMonitor* CreateMonitor() override {
        return monitor ? monitor() : CAppComponentFactory::CreateMonitor();
    }
    CZYKProxy* CreateProxy() override {
        ++proxiesMade;
        return proxy ? proxy() : CAppComponentFactory::CreateProxy();
    }
};

// A temporary machine with the toolkit started and a test factory installed. TearDown
// destroys what the test registered (windows first), dispatches what is left (bounded), empties
// the container and stops the toolkit.
class MonitorMachineTest : public zyktest::ToolkitMachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions options;
        options.timeScale = timeScale();
        return options;
    }
    // Slow enough by default that the monitor's 60 s wait outlasts the real work of a drive's
    // identification on a busy host.
    virtual std::string timeScale() const { return "1/20"; }

    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        CZYKFactoryHolder::Instance()->SetFactory(&m_factory);
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
        CoInitialize(nullptr);
    }
    void TearDown() override {
        for (auto it = m_cleanups.rbegin(); it != m_cleanups.rend(); ++it)
            (*it)();
        m_cleanups.clear();
        pumpFor(50);
        takeQuit();
        CZYKContainer::Instance()->RemoveAll();
        CZYKFactoryHolder::Instance()->SetFactory(nullptr);
        zyk::ZYKSDKFini();
        CoUninitialize();
        ToolkitMachineTest::TearDown();
    }
    // Runs at TearDown, the last added first.
    void atTearDown(std::function<void()> cleanup) { m_cleanups.push_back(std::move(cleanup)); }

    // A 16 MiB drive without CD area or HID interface; with `zone`, a Privacy Zone of 4 MiB
    // whose password is kPassword.
    void makeDrive(const std::string& name, const std::string& serial, bool zone = false) {
        qmsim::DriveProfile profile = qmtest::testDriveProfile(serial, 0);
        profile.hid = false;
        qmtest::makeDrive(machine(), name, profile);
        if (!zone)
            return;
        std::filesystem::path file = machine().root() / "zone-password";
        std::ofstream(file) << kPassword << "\n";
        qmtest::ToolResult r = qmtest::runTool(std::string(QMSIM_BINARY) + " drive zone " + name + " 4M < '" +
                                               file.string() + "'");
        std::filesystem::remove(file);
        ASSERT_EQ(0, r.status) << r.output;
    }
    // Plugs the drive; its removable letter (0 on failure).
    char plug(const std::string& name) {
        std::vector<qmsim::BusUnit> units = qmtest::plugDrive(name);
        return units.empty() ? 0 : units[0].letter;
    }
    // Logs the drive in through the toolkit and waits (bounded) until its open zone is
    // mounted again.
    void login(zyk::CZYK* device) {
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(zyk::CDeposit(*device).enterSafePartition(kPassword, false), ZYK_OK);
        ASSERT_TRUE(waitMounted(device));
    }
    // Whether the drive's zone is open, as the drive itself says.
    std::string side(const std::string& name) { return zyktest::driveStateRow(name, "side"); }
    bool waitMounted(zyk::CZYK* device, int ms = 30000) {
        return pumpUntil(
            [&] {
                CZYKProxy probe;
                probe.Attach(device);
                return device->getStatus() == ZYK_OK && probe.GetDriveLetter() != 0;
            },
            ms);
    }

    TestFactory m_factory;

private:
    std::vector<std::function<void()>> m_cleanups;
};

} // namespace montest
