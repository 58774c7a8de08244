// From a plug to the toolkit's report, against the machine's own broadcast of the same plug.
// Machine xp-sp2 with raw device access at time scale 1/20, a drive the machine has seen before
// (its registry marker written), no installation churn.
//   BM_PlugBroadcast    plug -> WM_DEVICECHANGE arrival at a window whose thread waits in
//                       GetMessageA (the toolkit's polling stopped)
//   BM_PlugToConnected  plug -> deviceConnected of a listener (poll thread running)
// Counter poll_periods: the time in poll periods (250 ms of machine time, 12.5 ms real here).
// Goal (one run): BM_PlugToConnected at most 2 poll periods above BM_PlugBroadcast (the window's
// next look at its pending events and the unit-attention retry).
#include "DeviceListener.h"
#include "DriveFixture.h"
#include "PlatformFactory.h"
#include "SDK.h"
#include "SDKUtils.h"
#include "ZYK.h"
#include "win32.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr double kScale = 1.0 / 20;
constexpr double kPollPeriodRealMs = 250 * kScale;
constexpr auto kPatience = std::chrono::seconds(60);

qmtest::TempMachine* g_machine = nullptr;

// The mean time of an iteration in poll periods.
double pollPeriods(double totalSeconds, benchmark::IterationCount iterations) {
    return iterations ? totalSeconds * 1000 / double(iterations) / kPollPeriodRealMs : 0;
}

// Counts events under a lock; waiters block until the count reaches a value.
class Counter {
public:
    void bump() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    uint64_t value() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_count;
    }
    bool waitFor(uint64_t count) {
        std::unique_lock<std::mutex> lk(m_lock);
        return m_changed.wait_for(lk, kPatience, [&] { return m_count >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_count = 0;
};

class CountingListener : public zyk::CDeviceListener {
public:
    ~CountingListener() override { stopListening(); }
    void deviceConnected(const zyk::CZYK&) override { connected.bump(); }
    void deviceDisconnected(const zyk::CZYK&) override { disconnected.bump(); }
    void deviceReconnected(const zyk::CZYK&) override {}
    Counter connected;
    Counter disconnected;
};

bool plug() {
    std::string error;
    return g_machine->server()->service().bus().plug("stick", 'E', nullptr, &error) == 0;
}
bool unplug() {
    std::string error;
    return g_machine->server()->service().bus().unplug("stick", &error) == 0;
}

Counter g_arrivals;

LRESULT CALLBACK arrivalProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL)
        g_arrivals.bump();
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void BM_PlugBroadcast(benchmark::State& state) {
    // A window on its own thread, waiting in GetMessageA as a program's would.
    DWORD tid = 0;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread window([&] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = arrivalProc;
        wc.lpszClassName = "QmBenchArrival";
        RegisterClassA(&wc);
        HWND hwnd = CreateWindowExA(0, "QmBenchArrival", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                    nullptr, nullptr);
        tid = GetCurrentThreadId();
        SetEvent(ready);
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0)
            DispatchMessageA(&m);
        DestroyWindow(hwnd);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    double total = 0;
    for (auto _ : state) {
        uint64_t before = g_arrivals.value();
        auto start = std::chrono::steady_clock::now();
        if (!plug()) {
            state.SkipWithError("plug failed");
            break;
        }
        if (!g_arrivals.waitFor(before + 1)) {
            state.SkipWithError("no arrival broadcast");
            break;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        unplug();
    }
    state.counters["poll_periods"] = pollPeriods(total, state.iterations());
    PostThreadMessageA(tid, WM_QUIT, 0, 0);
    window.join();
}
BENCHMARK(BM_PlugBroadcast)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PlugToConnected(benchmark::State& state) {
    unsigned int flags = 0;
    zyk::ZYKSDKInit(&flags);
    {
        CountingListener listener;
        listener.startListening();
        double total = 0;
        for (auto _ : state) {
            uint64_t before = listener.connected.value();
            uint64_t gone = listener.disconnected.value();
            auto start = std::chrono::steady_clock::now();
            if (!plug()) {
                state.SkipWithError("plug failed");
                break;
            }
            if (!listener.connected.waitFor(before + 1)) {
                state.SkipWithError("the drive was not reported");
                break;
            }
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
            unplug();
            if (!listener.disconnected.waitFor(gone + 1)) {
                state.SkipWithError("the removal was not reported");
                break;
            }
        }
        state.counters["poll_periods"] = pollPeriods(total, state.iterations());
    }
    zyk::ZYKSDKFini();
}
BENCHMARK(BM_PlugToConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    qmtest::MachineOptions options;
    options.timeScale = "1/20";
    qmtest::TempMachine machine(options);
    g_machine = &machine;
    machine.editProfile([](qmsim::Profile& p) { p.installChurn = false; });
    qmsim::DriveProfile profile = qmtest::testDriveProfile("BENCH00000000001", 0);
    profile.hid = false;
    qmtest::makeDrive(machine, "stick", profile);
    zyk::CPlatformFactory::Instance()->detect();
    zyk::CSDKUtils::resetPrivilegedAccess();
    {
        // Seen before: one discovery writes the drive's marker, so later arrivals are ready at once.
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
        CountingListener listener;
        listener.startListening();
        if (!plug() || !listener.connected.waitFor(1)) {
            std::fprintf(stderr, "discovery_bench: the drive was never reported\n");
            return 1;
        }
        unplug();
        listener.disconnected.waitFor(1);
        listener.stopListening();
        zyk::ZYKSDKFini();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
