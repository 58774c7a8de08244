// Message delivery against the bare transport.
//   BM_PostCrossThread    PostMessageA to a window of another thread, which posts an answer
//                         back to this thread's queue: one message each way
//   BM_SendCrossProcess   SendMessageA to a window of another process, result returned: over
//                         the sending thread's own connection to the owner process's endpoint,
//                         read by the owner's thread waiting in GetMessageA, answered on the
//                         same connection (the machine service only names the endpoint, once)
//   BM_SocketRoundTrip    one frame each way over a Unix stream socket to an echo thread
// The program runs itself with --window-child as the other process.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "SocketRoundTrip.h"
#include "sim/machine/Protocol.h"
#include "win32.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

qmtest::TempMachine* g_machine = nullptr;
std::string g_self;
DWORD g_replyThread = 0;

LRESULT CALLBACK echoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 1)
        return static_cast<LRESULT>(wParam + 1);
    if (msg == WM_USER + 2) {
        PostThreadMessageA(g_replyThread, WM_USER + 3, wParam, 0);
        return 0;
    }
    if (msg == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND makeEchoWindow() {
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = echoProc;
        wc.lpszClassName = "QmBenchEcho";
        return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExA(0, "QmBenchEcho", "Bench Echo", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
}

void BM_PostCrossThread(benchmark::State& state) {
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    g_replyThread = GetCurrentThreadId();
    HWND hwnd = nullptr;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        hwnd = makeEchoWindow();
        SetEvent(ready);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        DestroyWindow(hwnd);
    });
    WaitForSingleObject(ready, INFINITE);
    WPARAM i = 0;
    for (auto _ : state) {
        PostMessageA(hwnd, WM_USER + 2, ++i, 0);
        GetMessageA(&m, nullptr, WM_USER + 3, WM_USER + 3);
    }
    PostMessageA(hwnd, WM_QUIT, 0, 0);
    owner.join();
    CloseHandle(ready);
}
BENCHMARK(BM_PostCrossThread);

void BM_SendCrossProcess(benchmark::State& state) {
    qmtest::ChildProcess child({g_self, "--window-child"});
    std::string line;
    if (!child.readLine(&line)) {
        state.SkipWithError("the window process did not start");
        return;
    }
    unsigned long long h = 0;
    std::istringstream(line.substr(line.find(' ') + 1)) >> std::hex >> h;
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
    WPARAM i = 0;
    for (auto _ : state) {
        LRESULT r = SendMessageA(hwnd, WM_USER + 1, ++i, 0);
        if (r != static_cast<LRESULT>(i + 1)) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    child.wait();
}
BENCHMARK(BM_SendCrossProcess);

void BM_SocketRoundTrip(benchmark::State& state) {
    // The size of a send request: family, op, flags, token, window, message, wParam, lParam, data.
    qmsim::proto::Writer request;
    request.u16(3).u16(13).u8(1).u64(1).u64(0x20000).u32(WM_USER + 1).u64(1).u64(0).str("");
    runSocketRoundTrip(state, (g_machine->root() / "run" / "roundtrip.sock").string(), request.data(), "");
}
BENCHMARK(BM_SocketRoundTrip);

int windowChild() {
    HWND hwnd = makeEchoWindow();
    if (!hwnd)
        return 1;
    std::printf("ready %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    std::fflush(stdout);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--window-child") == 0)
        return windowChild();
    g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    qmtest::TempMachine machine;
    g_machine = &machine;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
