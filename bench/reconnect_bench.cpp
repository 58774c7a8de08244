// A transparent reconnection against the bare detach it is built on, on one machine at time
// scale 1/40 with a drive that returns 8000 ms (machine time) after it left.
//   BM_Reconnect  a synchronous reconnect of a connected drive, to its deviceReconnected
//   BM_Reattach   0x0048 by pass-through with the toolkit's polling stopped, to the arrival
//                 broadcast at a window waiting in GetMessageA
// The goal: the first within 1.25 times the second in the same run.
#include "DeviceHandle.h"
#include "DeviceListener.h"
#include "DriveFixture.h"
#include "PrivateCommands.h"
#include "SDK.h"
#include "SDKUtils.h"
#include "PlatformFactory.h"
#include "VersionFactory.h"
#include "ZYK.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"
#include "win32.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Times a drive's detach and return twice, once through the SDK's reconnect and once through a raw
// command and a window message. The main function sets up the machine, starts the SDK and waits
// for the listener to deliver the connected device, which both benchmarks then use. The reconnect
// benchmark needs the SDK running, while the other one shuts it down, so they must run in the
// order they are registered.
const char kSerial[] = "BNCH000000000001";

class CountingListener : public zyk::CDeviceListener {
public:
    // Listening stops here, before the mutex and the condition variable are destroyed, so that a
    // late callback does not use them.
    ~CountingListener() override { stopListening(); }
    void deviceConnected(const zyk::CZYK& device) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_device = device;
        ++connected;
        m_changed.notify_all();
    }
    void deviceDisconnected(const zyk::CZYK&) override {}
    void deviceReconnected(const zyk::CZYK&) override {
        std::lock_guard<std::mutex> g(m_lock);
        ++reconnected;
        m_changed.notify_all();
    }
    bool waitConnected(zyk::CZYK& device) {
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate tests a counter, so a connection that was signalled before this wait began
        // is not missed.
        bool ok = m_changed.wait_for(g, std::chrono::minutes(5), [this] { return connected > 0; });
        device = m_device;
        return ok;
    }
    // The count is a running total since the listener was created, not the number of new events to
    // wait for.
    bool waitReconnected(int count) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::minutes(5), [&] { return reconnected >= count; });
    }
    int connected = 0;
    int reconnected = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    zyk::CZYK m_device;
};

CountingListener* g_listener = nullptr;
zyk::CZYK g_device;

void BM_Reconnect(benchmark::State& state) {
    // The benchmark library may call this function several times, so counting goes on from the
    // total so far: after 4 reconnections the first wait is for the fifth.
    int done = g_listener->reconnected;
    for (auto _ : state) {
        if (!g_device.reconnect(true, false, nullptr) || !g_listener->waitReconnected(++done)) {
            state.SkipWithError("the drive did not reconnect");
            break;
        }
    }
}

std::atomic<int> g_arrivals{0};

LRESULT CALLBACK arrivalProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL) {
        ++g_arrivals;
        // Ends the waiter thread's message loop at the first arrival, which lets the join in
        // BM_Reattach return.
        PostQuitMessage(0);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void BM_Reattach(benchmark::State& state) {
    zyk::ZYKSDKFini(); // polling stopped
    WNDCLASSA wc = {};
    wc.lpfnWndProc = arrivalProc;
    wc.lpszClassName = "ReattachBench";
    RegisterClassA(&wc);
    for (auto _ : state) {
        std::atomic<bool> ready{false};
        std::atomic<DWORD> waiterId{0};
        std::thread waiter([&] {
            waiterId = GetCurrentThreadId();
            HWND w =
                CreateWindowExA(0, "ReattachBench", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            // Set only once the window exists, so the command is not sent before something can
            // receive the arrival broadcast. The thread id is stored earlier, so it is valid as
            // soon as ready is seen.
            ready = true;
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0)
                DispatchMessageA(&m);
            DestroyWindow(w);
        });
        while (!ready)
            std::this_thread::yield();
        // The handle is given a pointer to this snapshot, so the snapshot is declared first and
        // outlives it.
        zyk::CDeviceParams params = g_device.impl()->snapshot();
        zyk::CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
        zyk::CZYKCommandSet* set = zyk::CVersionFactory::Instance()->getCommandExecutor(handle);
        zyk::CPrivateCommand0048 detach(40, 40000, 0);
        bool sent = set != nullptr && set->execute(handle, detach);
        handle.close();
        if (!sent) {
            state.SkipWithError("0x0048 failed");
            // Without a detach no arrival would end the waiter's loop, and the join below would
            // block forever.
            PostThreadMessageA(waiterId.load(), WM_QUIT, 0, 0);
        }
        // This join is the wait for the drive's return. It also comes before the break, because
        // destroying a thread that is still joinable terminates the program.
        waiter.join();
        if (!sent)
            break;
    }
}

} // namespace

// Nearly all of the time is spent waiting for the drive, which only wall time shows.
BENCHMARK(BM_Reconnect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reattach)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    qmtest::MachineOptions options;
    options.timeScale = "1/40";
    qmtest::TempMachine machine(options);
    qmsim::DriveProfile p = qmtest::testDriveProfile(kSerial, 0);
    p.firmware = "4.2";
    p.hid = false;
    // At a scale of 1/40 these 8000 ms of machine time last 200 ms of real time, the floor for one
    // iteration.
    p.reattachMs = 8000;
    qmtest::makeDrive(machine, "bench", p);
    zyk::CPlatformFactory::Instance()->detect();
    zyk::CSDKUtils::resetPrivilegedAccess();
    zyk::CVersionFactory::Instance()->detect();
    unsigned int flags = 0;
    zyk::ZYKSDKInit(&flags);
    CountingListener listener;
    g_listener = &listener;
    // Listening starts before the drive is plugged, so its connection is reported to this
    // listener.
    listener.startListening();
    qmtest::plugDrive("bench", 'E');
    if (!listener.waitConnected(g_device))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    listener.stopListening();
    zyk::ZYKSDKFini();
    return 0;
}
