// Throughput of the drive's firmware core alone: 64 MiB in 255-sector READ(10) and WRITE(10)
// commands, against the same bytes moved with pread/pwrite on the image file. The transports
// add their cost on top of the first pair.
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"
#include "source/access/ZYKProtocol.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times the same sequential pass over a drive two ways: as SCSI commands handed straight to the
// firmware object, and as plain pread/pwrite on that drive's image file. Each benchmark function
// call builds a new temporary drive before its timed loop, and the destructor deletes it, so the
// runs share no data. The read and write variants are thin wrappers that pass a flag to a common
// body. Both bodies use the same buffer size and command count, which makes their bytes per second
// directly comparable.
constexpr uint32_t SECTORS_PER_COMMAND = 255;
// Rounded down to whole commands: 64 MiB / (255 * 512) gives 514 commands, or 67107840 bytes, 1024
// short of 64 MiB.
constexpr uint64_t TOTAL_BYTES = 64ull << 20;

class BenchDrive {
public:
    BenchDrive() {
        m_root = qmtest::makeTempDir("qm-drive-bench").string();
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        // The pass ends at sector 514 * 255 = 131070, well inside the 262144 sectors of 128 MiB.
        p.capacityBytes = 128ull << 20;
        std::string error;
        if (!qmsim::createDriveFolder(m_root + "/d", p, error)) {
            // No benchmark state is at hand in the constructor to report an error to, so a failed
            // setup ends the program.
            std::abort();
        }
        drive = qmsim::DriveFirmware::open(m_root + "/d", error);
        if (!drive) {
            std::abort();
        }
    }
    ~BenchDrive() {
        // The firmware object goes first, so that it no longer exists when its folder is deleted.
        // The error_code overload keeps remove_all from reporting a failure by an exception inside
        // a destructor.
        drive.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    std::unique_ptr<qmsim::DriveFirmware> drive;

private:
    std::string m_root;
};

void runCommands(benchmark::State& state, bool write) {
    BenchDrive d;
    std::vector<uint8_t> buffer(SECTORS_PER_COMMAND * 512, 0x5A);
    const uint32_t commands = uint32_t(TOTAL_BYTES / buffer.size());
    for (auto _ : state) {
        for (uint32_t i = 0; i < commands; ++i) {
            uint32_t lba = i * SECTORS_PER_COMMAND;
            // The LBA is big-endian in bytes 2 to 5, the block count in bytes 7 and 8. For i = 2
            // the LBA is 510, stored as 00 00 01 FE. A count of 255 is the largest that leaves
            // byte 7 at zero.
            uint8_t cdb[10] = {write ? zyk::protocol::OP_WRITE_10 : zyk::protocol::OP_READ_10,
                               0,
                               uint8_t(lba >> 24),
                               uint8_t(lba >> 16),
                               uint8_t(lba >> 8),
                               uint8_t(lba),
                               0,
                               0,
                               uint8_t(SECTORS_PER_COMMAND),
                               0};
            qmsim::ScsiRequest q{
                qmsim::LUN_NONE, cdb,
                sizeof cdb,      write ? qmsim::DataDirection::Out : qmsim::DataDirection::In,
                buffer.data(),   buffer.size()};
            if (!d.drive->execute(q).good()) {
                state.SkipWithError("command failed");
                return;
            }
        }
    }
    // Counts the bytes really moved per iteration, not TOTAL_BYTES, which is slightly larger.
    state.SetBytesProcessed(int64_t(state.iterations()) * commands * int64_t(buffer.size()));
}

void runImage(benchmark::State& state, bool write) {
    BenchDrive d;
    int fd = ::open(d.drive->imagePath().c_str(), O_RDWR);
    std::vector<uint8_t> buffer(SECTORS_PER_COMMAND * 512, 0x5A);
    const uint32_t commands = uint32_t(TOTAL_BYTES / buffer.size());
    for (auto _ : state) {
        for (uint32_t i = 0; i < commands; ++i) {
            // Same stride as the LBA in runCommands: command 2 starts at byte 261120, which is
            // sector 510.
            off_t offset = off_t(i) * off_t(buffer.size());
            ssize_t n = write ? ::pwrite(fd, buffer.data(), buffer.size(), offset)
                              : ::pread(fd, buffer.data(), buffer.size(), offset);
            benchmark::DoNotOptimize(n);
        }
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * commands * int64_t(buffer.size()));
}

void BM_FirmwareRead(benchmark::State& state) {
    runCommands(state, false);
}
void BM_FirmwareWrite(benchmark::State& state) {
    runCommands(state, true);
}
void BM_DriveImageRead(benchmark::State& state) {
    runImage(state, false);
}
void BM_DriveImageWrite(benchmark::State& state) {
    runImage(state, true);
}

} // namespace

BENCHMARK(BM_FirmwareWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriveImageWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirmwareRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriveImageRead)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
