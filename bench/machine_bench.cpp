// Round trips to the machine service against the bare transport.
//   BM_MutexRoundTrip   lock and unlock of a named mutex through the service
//   BM_RegistryQuery    RegQueryValueExA of a DWORD value
//   BM_SocketPingPong   one request and response of the same sizes over a Unix stream socket
//                       to an echo thread: the transport's own limit
#include "MachineFixture.h"
#include "SocketRoundTrip.h"
#include "sim/machine/Protocol.h"
#include "win32.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

qmtest::TempMachine* g_machine = nullptr;

void BM_MutexRoundTrip(benchmark::State& state) {
    HANDLE m = CreateMutexA(nullptr, FALSE, "bench-mutex");
    for (auto _ : state) {
        if (WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0 || !ReleaseMutex(m)) {
            state.SkipWithError("mutex round trip failed");
            break;
        }
    }
    CloseHandle(m);
}
BENCHMARK(BM_MutexRoundTrip);

void BM_RegistryQuery(benchmark::State& state) {
    HKEY k;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    DWORD v = 42;
    RegSetValueExA(k, "Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    for (auto _ : state) {
        DWORD got = 0, size = 4;
        if (RegQueryValueExA(k, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size) != ERROR_SUCCESS) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(got);
    }
    RegCloseKey(k);
}
BENCHMARK(BM_RegistryQuery);

void BM_SocketPingPong(benchmark::State& state) {
    // The same socket kind and framing as the service, with a thread answering each frame.
    qmsim::proto::Writer reply;
    reply.u32(0).u32(4).u32(42); // status, data length, DWORD: a query's response
    qmsim::proto::Writer request; // family, op, flags, root, path, value name: a query's request
    request.u16(1).u16(6).u8(0).u32(0x80000001).str("Software\\Bench").str("Value");
    runSocketRoundTrip(state, (g_machine->root() / "run" / "pingpong.sock").string(), request.data(),
                       reply.data());
}
BENCHMARK(BM_SocketPingPong);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qmtest::TempMachine machine;
    g_machine = &machine;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
