// One 512-byte in-command (private command 0x0305, sector read) over the HID transport (the
// packet report, nine data reports and the status report through the reader thread), beside
// the same command in the vendor block through SCSI pass-through.
#include "HIDExec.h"
#include "HIDHandleMgr.h"
#include "HIDPacket.h"
#include "HidDrive.h"
#include "MachineFixture.h"
#include "FirmwareTarget.h"
#include "PrivateCommands.h"
#include "SCSICommand.h"
#include "SCSIExecWinNT.h"
#include "qmplatform/ScsiTarget.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Measures how many 512-byte sector reads per second get through two transports, HID reports and
// SCSI pass-through, with the same private command. Each benchmark builds its own machine and
// simulated drive, then runs one complete exchange per iteration and stops at the first failure.
// Both walk over sectors 0 to 1023 and start again, and build the command object inside the timed
// loop, so its cost counts on both sides.
void BM_HidExchange(benchmark::State& state) {
    qmtest::TempMachine machine;
    zyk::CHIDHandleMgr::Instance();
    qmtest::HidDrive drive("BE0CBE0CBE0CBE0C");
    if (!drive.ok()) {
        state.SkipWithError("no HID drive");
        return;
    }
    zyk::CHIDExecWin exec;
    zyk::CHIDTarget target{drive.serial().c_str(), drive.writeHandle(), drive.readHandle()};
    std::vector<BYTE> sector(512);
    uint32_t lba = 0;
    for (auto _ : state) {
        zyk::CPrivateCommand0305 command(lba++ % 1024, sector.data());
        zyk::CHIDPacket packet(command);
        if (!exec.exec(target, packet)) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(sector.data());
    }
    // kIsRate divides the count by the elapsed time, which is wall time here because of
    // UseRealTime.
    state.counters["commands/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Runs while the drive and the machine still exist; both are locals and are destroyed only on
    // return.
    zyk::CHIDHandleMgr::Instance()->closeAll();
}
// Wall time is needed because the calling thread's CPU time would leave out the waiting for the
// reader thread.
BENCHMARK(BM_HidExchange)->UseRealTime();

void BM_ScsiExchange(benchmark::State& state) {
    qmtest::TempMachine machine;
    auto target = std::make_shared<qmtest::FirmwareTarget>(qmtest::smallDriveProfile());
    HANDLE handle = qmplat::openScsiTargetHandle(target);
    zyk::CSCSIExecWinNT exec;
    std::vector<BYTE> sector(512);
    uint32_t lba = 0;
    for (auto _ : state) {
        zyk::CSCSIVendorCommand command(sector.data(), 512, 0x0305, 1, 255);
        uint32_t n = lba++ % 1024;
        // The sector number goes in little-endian, unlike the LBA of a standard SCSI command:
        // sector 773 (0x305) becomes 05 03 00 00.
        BYTE params[4] = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
        command.setParams(params, 4);
        if (!exec.run(handle, command)) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(sector.data());
    }
    state.counters["commands/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    CloseHandle(handle);
}
BENCHMARK(BM_ScsiExchange)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
