// The full sector road against the plain file: 64 MiB in 255-sector commands through the
// toolkit's SCSI sector operations, the NT pass-through, the machine service and the drive's
// firmware, against the same bytes moved with pread/pwrite on the drive's image file.
// Goal: the road reaches at least half of the plain file's throughput.
#include "MachineFixture.h"
#include "SCSIExecWinNT.h"
#include "SectorIOSCSIOps.h"
#include "sim/drive/DriveStore.h"
#include "win32.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

constexpr uint32_t SECTORS_PER_COMMAND = 255;
// One pass is 515 commands: 67,108,864 / 130,560 gives 514, and the added one covers the 1,024
// bytes the division drops. A pass therefore moves 67,238,400 bytes, a little over 64 MiB, and the
// byte counts reported below use that real figure.
constexpr uint64_t TOTAL_BYTES = 64ull << 20;
constexpr uint32_t COMMANDS = uint32_t(TOTAL_BYTES / (SECTORS_PER_COMMAND * 512)) + 1;

struct Road {
    // The order matters: the bus is reached through the machine, the drive folder is created
    // before it is plugged in as E:, and CreateFileA then opens that letter. There is no benchmark
    // state to report to here, so a failed step aborts.
    Road() {
        qmtest::MachineOptions o;
        o.profile = "xp-sp2";
        machine = std::make_unique<qmtest::TempMachine>(o);
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        // 128 MiB leaves room past the sectors a pass covers: 515 x 255 = 131,325 of 262,144.
        p.capacityBytes = 128ull << 20;
        std::string error;
        qmsim::DriveBus& bus = machine->server()->service().bus();
        if (!qmsim::createDriveFolder(bus.driveFolder("bench").string(), p, error) ||
            bus.plug("bench", 'E', nullptr, &error) != 0) {
            std::abort();
        }
        image = (bus.driveFolder("bench") / qmsim::IMAGE_FILE).string();
        handle = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            std::abort();
        }
    }
    // The body runs before the members are destroyed, so the handle is closed while the machine
    // still exists.
    ~Road() { CloseHandle(handle); }
    std::unique_ptr<qmtest::TempMachine> machine;
    zyk::CSCSIExecWinNT exec;
    HANDLE handle;
    std::string image;
};

Road& road() {
    static Road* r = new Road; // lives to process exit, like the toolkit's executors
    return *r;
}

void BM_SectorWrite(benchmark::State& state) {
    std::vector<BYTE> data(SECTORS_PER_COMMAND * 512, 0x5A);
    for (auto _ : state) {
        for (uint32_t c = 0; c < COMMANDS; ++c) {
            // Commands lie end to end: command 1 starts at sector 255, the last one at 514 x 255 =
            // 131,070.
            if (zyk::sectorio::write(road().exec, road().handle, data.data(), c * SECTORS_PER_COMMAND,
                                     SECTORS_PER_COMMAND) != ZYK_OK) {
                state.SkipWithError("write failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * COMMANDS * SECTORS_PER_COMMAND * 512);
}

void BM_SectorRead(benchmark::State& state) {
    std::vector<BYTE> data(SECTORS_PER_COMMAND * 512);
    for (auto _ : state) {
        for (uint32_t c = 0; c < COMMANDS; ++c) {
            if (zyk::sectorio::read(road().exec, road().handle, data.data(), c * SECTORS_PER_COMMAND,
                                    SECTORS_PER_COMMAND) != ZYK_OK) {
                state.SkipWithError("read failed");
                return;
            }
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * COMMANDS * SECTORS_PER_COMMAND * 512);
}

void plainFile(benchmark::State& state, bool write) {
    // Opened before the loop, so that only the transfers are timed. No sync or direct flag is
    // given, so the page cache may serve both directions.
    int fd = ::open(road().image.c_str(), O_RDWR);
    if (fd < 0) {
        state.SkipWithError("cannot open the image");
        return;
    }
    std::vector<char> data(SECTORS_PER_COMMAND * 512, 0x5A);
    const size_t n = data.size();
    for (auto _ : state) {
        for (uint32_t c = 0; c < COMMANDS; ++c) {
            // The same spacing as on the sector road: command 1 is at byte 130,560, which is 255 x
            // 512.
            off_t at = off_t(c) * off_t(n);
            ssize_t done = write ? ::pwrite(fd, data.data(), n, at) : ::pread(fd, data.data(), n, at);
            // A partial transfer is a failure and is not continued, because the byte total assumes
            // whole commands.
            if (done != ssize_t(n)) {
                state.SkipWithError("short transfer");
                ::close(fd);
                return;
            }
        }
        benchmark::DoNotOptimize(data.data());
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * COMMANDS * int64_t(n));
}

void BM_ImageWrite(benchmark::State& state) { plainFile(state, true); }
void BM_ImageRead(benchmark::State& state) { plainFile(state, false); }

// Real time makes the rates include waiting for work done outside the benchmark's own thread,
// which its CPU time would leave out. The four share one drive and by default run in this order,
// so BM_ImageRead finds it as BM_SectorWrite left it.
BENCHMARK(BM_SectorRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SectorWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
