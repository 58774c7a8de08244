// The cookie store on a "4.30" drive (250 pages) through the machine service: setting and
// getting a 4000-byte binary, against the bare page commands on the same road (one handle,
// the binary's 8 pages written with 0x0130 and read with 0x0131). Counters: pages read and
// written per operation.
//
// Goals (one run): BM_CookieSet4K within 3x of BM_RawPageWrite, BM_CookieGet4K within 2x of
// BM_RawPageRead.
#include "BenchDrive.h"
#include "CookieImpl.h"
#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "PrivateCommands.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kPages = 8;

struct Drive : qmbench::BenchDrive {
    Drive() { cookies = feature<zyk::CCookieImpl>(zyk::CCookieImpl::API_NAME); }
    zyk::CCookieImpl* cookies = nullptr;
};

Drive& drive() {
    static Drive d;
    return d;
}

// Pages one operation reads and writes, counted on a run of its own (the drive's command log
// keeps only recent entries).
template <class Operation> void perOperation(benchmark::State& state, Drive& d, Operation operation) {
    d.firmware->commandLog().clear();
    operation();
    state.counters["pages_read"] = double(d.count(0x0131) + d.count(0x0132));
    state.counters["pages_written"] = double(d.count(0x0130));
}

void BM_CookieSet4K(benchmark::State& state) {
    Drive& d = drive();
    std::vector<BYTE> value(4000, 0x5A);
    auto set = [&] {
        ++value[0];
        if (d.cookies->setBinary("bench", "value", value.data(), DWORD(value.size())) != ZYK_OK)
            state.SkipWithError("setBinary failed");
    };
    for (auto _ : state)
        set();
    perOperation(state, d, set);
}
BENCHMARK(BM_CookieSet4K);

void BM_CookieGet4K(benchmark::State& state) {
    Drive& d = drive();
    std::vector<BYTE> value(4000, 0x5A);
    if (d.cookies->setBinary("bench", "value", value.data(), DWORD(value.size())) != ZYK_OK)
        state.SkipWithError("setBinary failed");
    auto get = [&] {
        DWORD length = DWORD(value.size());
        if (d.cookies->getBinary("bench", "value", value.data(), length) != ZYK_OK)
            state.SkipWithError("getBinary failed");
        benchmark::DoNotOptimize(value.data());
    };
    for (auto _ : state)
        get();
    perOperation(state, d, get);
}
BENCHMARK(BM_CookieGet4K);

struct RawRoad {
    explicit RawRoad(Drive& d)
        : params(d.device->snapshot()),
          handle(&params, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE) {
        if (handle.open(zyk::DEVICE_TYPE_ANY, -1) == INVALID_HANDLE_VALUE)
            std::abort();
        executor = zyk::CVersionFactory::Instance()->getCommandExecutor(handle);
        if (!executor)
            std::abort();
    }
    zyk::CDeviceParams params;
    zyk::CDeviceHandle handle;
    zyk::CZYKCommandSet* executor = nullptr;
};

// Pages far behind what the cookie benchmarks use.
constexpr WORD kRawFirstPage = 200;

void BM_RawPageWrite(benchmark::State& state) {
    Drive& d = drive();
    RawRoad road(d);
    BYTE page[512] = {2};
    auto write = [&] {
        for (unsigned p = 0; p < kPages; ++p) {
            zyk::CPrivateCommand0130 command(WORD(kRawFirstPage + p), page);
            if (!road.executor->execute(road.handle, command))
                state.SkipWithError("0x0130 failed");
        }
    };
    for (auto _ : state)
        write();
    perOperation(state, d, write);
}
BENCHMARK(BM_RawPageWrite);

void BM_RawPageRead(benchmark::State& state) {
    Drive& d = drive();
    RawRoad road(d);
    BYTE page[512] = {2};
    for (unsigned p = 0; p < kPages; ++p) {
        zyk::CPrivateCommand0130 write(WORD(kRawFirstPage + p), page);
        road.executor->execute(road.handle, write);
    }
    auto read = [&] {
        for (unsigned p = 0; p < kPages; ++p) {
            zyk::CPrivateCommand0131 command(WORD(kRawFirstPage + p), 2, page);
            if (!road.executor->execute(road.handle, command))
                state.SkipWithError("0x0131 failed");
        }
        benchmark::DoNotOptimize(page);
    };
    for (auto _ : state)
        read();
    perOperation(state, d, read);
}
BENCHMARK(BM_RawPageRead);

} // namespace

BENCHMARK_MAIN();
