// The drive bus as the toolkit meets it, with two drives plugged.
//   BM_GetDriveType        GetDriveTypeA of a removable unit (one bus request)
//   BM_DevicePathOpenClose CreateFileA on "\\.\E:" and CloseHandle
//   BM_ToolkitPathAndOpen  a descriptor's cached path opened and closed by CDeviceHandle
//   BM_USBInstanceId       the USB storage instance id of a plugged drive from the registry
#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "DriveFixture.h"
#include "PlatformFactory.h"
#include "RegistryHandler.h"
#include "SDKUtils.h"
#include "win32.h"

#include <benchmark/benchmark.h>

namespace {

void BM_GetDriveType(benchmark::State& state) {
    for (auto _ : state) {
        if (GetDriveTypeA("E:\\") != DRIVE_REMOVABLE) {
            state.SkipWithError("E: is not removable");
            break;
        }
    }
}
BENCHMARK(BM_GetDriveType);

void BM_DevicePathOpenClose(benchmark::State& state) {
    for (auto _ : state) {
        HANDLE h = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            state.SkipWithError("open failed");
            break;
        }
        CloseHandle(h);
    }
}
BENCHMARK(BM_DevicePathOpenClose);

void BM_ToolkitPathAndOpen(benchmark::State& state) {
    zyk::CDeviceParams params;
    params.m_nDriveMask = (1u << 4) | (1u << 5);
    for (auto _ : state) {
        zyk::CDeviceHandle h(&params, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (h.open(6, -1) == INVALID_HANDLE_VALUE) {
            state.SkipWithError("open failed");
            break;
        }
    }
}
BENCHMARK(BM_ToolkitPathAndOpen);

void BM_USBInstanceId(benchmark::State& state) {
    for (auto _ : state) {
        if (zyk::getUSBInstanceIdOfDrive("E:\\").empty()) {
            state.SkipWithError("no instance id");
            break;
        }
    }
}
BENCHMARK(BM_USBInstanceId);

} // namespace

int main(int argc, char** argv) {
    qmtest::TempMachine machine;
    qmtest::makeDrive(machine, "first", qmtest::testDriveProfile("0123456789ABCDEF"));
    qmtest::makeDrive(machine, "second", qmtest::testDriveProfile("FEDCBA9876543210"));
    qmtest::plugDrive("first", 'E');
    qmtest::plugDrive("second");
    zyk::CPlatformFactory::Instance()->detect();
    zyk::CSDKUtils::resetPrivilegedAccess();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
