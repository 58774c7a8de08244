// Burning 16 MiB into the CD area (machine at time scale 1/1000, XP SP2, raw access) against the
// same 16 MiB written to the removable unit as 4-sector WRITE(10)s on one handle: an open area
// (no session), a secure area on "4.30" (a session, every sector enciphered) and on "5.00"
// (a sector key per sector). Goal: Plain <= 1.25 x Write10, Secure <= 1.5 x Write10.
// The counter "commands_per_sector" counts every command the drive saw per sector burnt.
// The machine lives in memory (/dev/shm) where there is one: every benchmark here writes the
// same bytes, and the host disk's writeback of them, which comes when it likes, would otherwise
// land in one benchmark's timings and not in another's.
#include "CDImpl.h"
#include "DeviceHandle.h"
#include "MachineFixture.h"
#include "PlatformFactory.h"
#include "SCSICommands.h"
#include "SCSIExec.h"
#include "SecureSession.h"
#include "ZYKImpl.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kImageBytes = 16u << 20;

struct BenchDrive {
    std::shared_ptr<qmsim::DriveFirmware> firmware;
    std::unique_ptr<zyk::CZYKImpl> impl;
};

struct Bench {
    Bench() {
        qmtest::MachineOptions o;
        o.profile = "xp-sp2";
        o.timeScale = "1/1000";
        if (::access("/dev/shm", W_OK | X_OK) == 0)
            o.parent = "/dev/shm";
        machine = std::make_unique<qmtest::TempMachine>(o);
        image.resize(kImageBytes);
        if (RAND_bytes(image.data(), int(image.size())) != 1)
            std::abort();
        plain = make("plain", "4.30", 1, 'E', "BE4C00000000B001");
        secure = make("secure", "4.30", 0, 'G', "BE4C00000000B002");
        gen5 = make("gen5", "5.00", 0, 'I', "BE4C00000000B003");
        keys = std::make_unique<zyk::CSecureSession>(secure.impl.get());
        if (!keys->hasHostKeys())
            std::abort();
    }
    // A 64 MiB drive with a 32 MiB CD area in mode 2, open or secure, on `letter` (its CD next).
    BenchDrive make(const std::string& name, const char* firmware, uint32_t cdOpen, char letter,
                    const char* serial) {
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.firmware = firmware;
        p.capacityBytes = 64ull << 20;
        p.cdAreaBytes = 32ull << 20;
        p.serial = serial;
        std::string error;
        qmsim::DriveBus& bus = machine->server()->service().bus();
        if (!qmsim::createDriveFolder(bus.driveFolder(name).string(), p, error))
            std::abort();
        {
            std::unique_ptr<qmsim::DriveFirmware> fw =
                qmsim::DriveFirmware::open(bus.driveFolder(name).string(), error);
            if (!fw || !fw->editState({{"config_mode", 2}, {"cd_open", cdOpen}}, error))
                std::abort();
        }
        if (bus.plug(name, letter, nullptr, &error) != 0)
            std::abort();
        BenchDrive d;
        for (const auto& entry : bus.drives())
            if (entry.name == name)
                d.firmware = bus.firmware(entry.plugId);
        if (!d.firmware)
            std::abort();
        zyk::CDeviceParams params;
        params.setSerialNumber(serial);
        params.m_firmwareVersion = zyk::CVersion(firmware);
        params.m_nDriveMask = 1u << (letter - 'A');
        params.m_nState = 0;
        params.m_nKind = 0;
        params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
        d.impl = std::make_unique<zyk::CZYKImpl>(params);
        return d;
    }
    std::unique_ptr<qmtest::TempMachine> machine;
    std::vector<uint8_t> image;
    BenchDrive plain, secure, gen5;
    std::unique_ptr<zyk::CSecureSession> keys;
};

Bench* g_bench = nullptr;

// The bench's objects live to process exit, like the toolkit's executors; only its machine's
// folder is removed then, so that nothing is left in memory's file system.
void removeMachineFolder() {
    std::error_code ec;
    std::filesystem::remove_all(g_bench->machine->root(), ec);
}

Bench& bench() {
    if (g_bench == nullptr) {
        g_bench = new Bench;
        std::atexit(removeMachineFolder);
    }
    return *g_bench;
}

uint64_t lastSequence(qmsim::DriveFirmware& fw) {
    auto entries = fw.commandLog().entries();
    return entries.empty() ? 0 : entries.back().sequence;
}

void burn(benchmark::State& state, BenchDrive& drive, bool keyed) {
    Bench& b = bench();
    zyk::CCDImpl cd(drive.impl.get());
    uint64_t commands = 0, sectors = 0;
    for (auto _ : state) {
        uint64_t before = lastSequence(*drive.firmware);
        ZYKStatus s = cd.burnEncryptedImageFromMemory(b.image.data(), kImageBytes,
                                                      keyed ? b.keys->hostModulus() : nullptr,
                                                      keyed ? b.keys->hostPrivateExponent() : nullptr);
        if (s != ZYK_OK) {
            state.SkipWithError("the burn failed");
            return;
        }
        commands += lastSequence(*drive.firmware) - before;
        sectors += kImageBytes / 2048;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageBytes);
    state.counters["commands_per_sector"] = sectors ? double(commands) / double(sectors) : 0.0;
}

void BM_BurnPlain16M(benchmark::State& state) {
    burn(state, bench().plain, false);
}

void BM_BurnSecure16M(benchmark::State& state) {
    burn(state, bench().secure, true);
}

void BM_BurnSecureGen5_16M(benchmark::State& state) {
    burn(state, bench().gen5, true);
}

// The same 16 MiB to the removable unit of the open drive, as 4-sector WRITE(10)s on one handle.
void BM_Write10Same16M(benchmark::State& state) {
    Bench& b = bench();
    zyk::CDeviceParams params = b.plain.impl->snapshot();
    zyk::CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE);
    zyk::CSCSIExec* exec = zyk::CPlatformFactory::Instance()->getSCSIExec();
    if (exec == nullptr || handle.open(0, -1) == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no handle on the drive");
        return;
    }
    const uint32_t sectors = kImageBytes / 512;
    for (auto _ : state) {
        for (uint32_t first = 0; first < sectors; first += 4) {
            zyk::CSCSIWrite10 command(b.image.data() + size_t(first) * 512, first, 4);
            if (!exec->run(handle.handle(), command)) {
                state.SkipWithError("WRITE(10) failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageBytes);
}

BENCHMARK(BM_BurnPlain16M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BurnSecure16M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write10Same16M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BurnSecureGen5_16M)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Unless told otherwise, a run times each benchmark nine times, the repetitions of all of them
// in one random order, and shows their aggregates: this machine's speed drifts over seconds, and
// a benchmark timed in a slow stretch would otherwise be set against one timed in a fast one.
// Flags given on the command line come after these defaults and override them.
int main(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    std::vector<char*> args{argv[0], repetitions, interleaved, aggregates};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
