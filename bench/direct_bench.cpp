// Sector reads through the Direct Communication API as zone recovery makes them: 900
// one-sector READ(10)s through `executeSCSI` on a temporary handle each, the same after
// `openExclusive` (0) on the kept handle, and the same blocks sent bare with DeviceIoControl
// (SCSI pass-through, direct form) on one handle, on a 16 MiB "4.30" drive.
// BM_PassThroughRead900OpenEach opens and closes a handle around each bare request.
//
// Goals (one run): BM_DirectRead900Exclusive within 1.2x of BM_PassThroughRead900,
// BM_DirectRead900 within 2x of it.
#include "BenchDrive.h"
#include "DeviceHandle.h"
#include "DirectCommunicationImpl.h"
#include "SCSICommands.h"
#include "win32.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr DWORD kReads = 900;
constexpr int MODE_REMOVABLE = 6;

qmbench::BenchDrive& drive() {
    static qmbench::BenchDrive* d = new qmbench::BenchDrive; // lives to process exit, like the executors
    return *d;
}

zyk::CDirectCommunicationImpl& direct() {
    static zyk::CDirectCommunicationImpl* api =
        drive().feature<zyk::CDirectCommunicationImpl>(zyk::CDirectCommunicationImpl::API_NAME);
    return *api;
}

bool readThroughApi() {
    BYTE sector[512];
    for (DWORD s = 0; s < kReads; ++s) {
        zyk::CSCSIRead10 read(sector, s, 1);
        if (direct().executeSCSI(read) != ZYK_OK)
            return false;
    }
    benchmark::DoNotOptimize(sector);
    return true;
}

void BM_DirectRead900(benchmark::State& state) {
    direct().closeExclusive();
    for (auto _ : state)
        if (!readThroughApi()) {
            state.SkipWithError("executeSCSI failed");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kReads);
}
BENCHMARK(BM_DirectRead900)->Unit(benchmark::kMillisecond);

void BM_DirectRead900Exclusive(benchmark::State& state) {
    if (direct().openExclusive(0) != ZYK_OK) {
        state.SkipWithError("openExclusive failed");
        return;
    }
    for (auto _ : state)
        if (!readThroughApi()) {
            state.SkipWithError("executeSCSI failed");
            break;
        }
    direct().closeExclusive();
    state.SetItemsProcessed(int64_t(state.iterations()) * kReads);
}
BENCHMARK(BM_DirectRead900Exclusive)->Unit(benchmark::kMillisecond);

// One READ(10) of sector `s` sent bare: the pass-through request, direct form.
bool passThroughRead(HANDLE handle, DWORD s, BYTE* sector) {
    struct Request {
        SCSI_PASS_THROUGH_DIRECT header;
        BYTE sense[24];
    };
    Request r;
    std::memset(&r, 0, sizeof r);
    r.header.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    r.header.TargetId = 1;
    r.header.CdbLength = 10;
    r.header.SenseInfoLength = sizeof r.sense;
    r.header.DataIn = SCSI_IOCTL_DATA_IN;
    r.header.DataTransferLength = 512;
    r.header.TimeOutValue = 10;
    r.header.DataBuffer = sector;
    r.header.SenseInfoOffset = offsetof(Request, sense);
    r.header.Cdb[0] = 0x28;
    r.header.Cdb[2] = BYTE(s >> 24);
    r.header.Cdb[3] = BYTE(s >> 16);
    r.header.Cdb[4] = BYTE(s >> 8);
    r.header.Cdb[5] = BYTE(s);
    r.header.Cdb[8] = 1;
    DWORD returned = 0;
    return DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &returned,
                           nullptr) &&
           r.header.ScsiStatus == 0;
}

void BM_PassThroughRead900(benchmark::State& state) {
    zyk::CDeviceParams params = drive().params;
    zyk::CDeviceHandle device(&params, true, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE handle = device.open(MODE_REMOVABLE, -1);
    if (handle == INVALID_HANDLE_VALUE) {
        state.SkipWithError("the device cannot be opened");
        return;
    }
    BYTE sector[512];
    for (auto _ : state) {
        for (DWORD s = 0; s < kReads; ++s) {
            if (!passThroughRead(handle, s, sector)) {
                state.SkipWithError("the pass-through failed");
                device.close();
                return;
            }
        }
        benchmark::DoNotOptimize(sector);
    }
    device.close();
    state.SetItemsProcessed(int64_t(state.iterations()) * kReads);
}
BENCHMARK(BM_PassThroughRead900)->Unit(benchmark::kMillisecond);

// What a temporary handle costs the system alone: CreateFileA, the bare request and
// CloseHandle for each read (no goal; it shows the floor of BM_DirectRead900).
void BM_PassThroughRead900OpenEach(benchmark::State& state) {
    const char* path = drive().params.path(0, -1);
    if (path == nullptr || *path == 0) {
        state.SkipWithError("the device has no path");
        return;
    }
    BYTE sector[512];
    for (auto _ : state) {
        for (DWORD s = 0; s < kReads; ++s) {
            HANDLE handle =
                CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
            bool ok = handle != INVALID_HANDLE_VALUE && passThroughRead(handle, s, sector);
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
            if (!ok) {
                state.SkipWithError("the pass-through failed");
                return;
            }
        }
        benchmark::DoNotOptimize(sector);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kReads);
}
BENCHMARK(BM_PassThroughRead900OpenEach)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
