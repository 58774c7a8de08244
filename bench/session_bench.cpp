// A Privacy Zone login and logout through a secure session (mode 1 on a "4.30" drive, the
// machine at time scale 1/1000) against a floor: the same number of commands with the same data
// lengths and directions, of codes the drive answers in any state, sent bare on as many
// freshly opened handles, plus the host crypto of two handshakes (a key pair each, two public
// and two private operations) with the toolkit's own classes. Goal: Secure <= 1.5 x Floor.
// The counter "crypto_share" is the part of the floor spent in the host crypto.
#include "BenchDrive.h"
#include "DepositImpl.h"
#include "DeviceHandle.h"
#include "PrivateCommands.h"
#include "RSAContext.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "sim/machine/ZoneSetup.h"
#include "win32.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A 256 MiB drive with a 16 MiB CD area and a 64 MiB zone "s3cret", in mode 1.
qmbench::BenchDriveOptions sessionDrive() {
    qmbench::BenchDriveOptions o;
    o.capacityBytes = 256ull << 20;
    o.cdAreaBytes = 16ull << 20;
    o.serial = "BE4C0000000000AA";
    o.prepare = [](const std::string& folder, std::string& error) {
        std::unique_ptr<qmsim::DriveFirmware> fw = qmsim::DriveFirmware::open(folder, error);
        BYTE block[16] = {'s', '3', 'c', 'r', 'e', 't'};
        return fw && qmsim::makeDriveZone(*fw, 64ull << 20, block, error) &&
               fw->editState({{"config_mode", 1}}, error);
    };
    return o;
}

struct Bench : qmbench::BenchDrive {
    Bench() : BenchDrive(sessionDrive()) {
        std::memcpy(password, "s3cret", 6);
        zyk::CRSAContext rsa(zyk::CVersion("4.30"));
        BYTE n[64], dd[64];
        if (!rsa.generateKeyPair(n, dd))
            std::abort();
        std::memcpy(hostModulus, n, 64);
    }
    BYTE password[16] = {};
    BYTE hostModulus[64] = {};
};

Bench& bench() {
    static Bench* b = new Bench; // lives to process exit, like the toolkit's executors
    return *b;
}

void BM_LoginLogoutSecure(benchmark::State& state) {
    zyk::CDepositImpl deposit(bench().device.get());
    for (auto _ : state) {
        if (deposit.enterSafePartition(bench().password, true) != ZYK_OK ||
            deposit.exitSafePartition(true) != ZYK_OK) {
            state.SkipWithError("login or logout failed");
            return;
        }
    }
}

// One operation's worth: 14 commands on 5 handles, the data phases of a login in mode 1.
bool floorOperation() {
    zyk::CDeviceParams params = bench().params;
    bool ok = true;
    for (int h = 0; h < 5 && ok; ++h) {
        zyk::CDeviceHandle handle(&params, true, kAccess, kShare);
        ok = handle.open(0, -1) != INVALID_HANDLE_VALUE;
        handle.close();
    }
    zyk::CDeviceHandle handle(&params, true, kAccess, kShare);
    if (!ok || handle.open(0, -1) == INVALID_HANDLE_VALUE)
        return false;
    zyk::CZYKCommandSet* exec = zyk::CVersionFactory::Instance()->getCommandExecutor(handle);
    if (exec == nullptr)
        return false;
    auto run = [&](zyk::CPrivateCommand& c) { ok = ok && exec->execute(handle, c); };
    zyk::CPrivateCommand0040 s1, s2;
    run(s1);
    run(s2);
    zyk::CPrivateCommand0360 config;
    run(config);
    // Four 64-byte answers and four 64-byte sends, as the handshake has.
    for (int i = 0; i < 4; ++i) {
        zyk::CPrivateCommand0101 in;
        zyk::CPrivateCommand0102 out(bench().hostModulus);
        run(in);
        run(out);
    }
    zyk::CPrivateCommand0109 none1, none2;
    run(none1);
    // 16 bytes out that the drive saves, as a switch is.
    zyk::CPrivateCommand0049 sixteen(false, false);
    run(sixteen);
    run(none2);
    return ok;
}

double hostCrypto() {
    auto start = std::chrono::steady_clock::now();
    zyk::CRSAContext rsa(zyk::CVersion("4.30"));
    zyk::MPWord n[16], d[16], block[16] = {5}, out[16];
    if (!rsa.generateKeyPair(n, d))
        return -1;
    rsa.publicOp(block, n, out);
    rsa.privateOp(out, d, n, block);
    rsa.publicOp(block, n, out);
    rsa.privateOp(out, d, n, block);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoginLogoutFloor(benchmark::State& state) {
    double crypto = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int op = 0; op < 2; ++op) {
            double c = hostCrypto();
            if (c < 0 || !floorOperation()) {
                state.SkipWithError("floor command failed");
                return;
            }
            crypto += c;
        }
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["crypto_share"] = total > 0 ? crypto / total : 0;
}

BENCHMARK(BM_LoginLogoutSecure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginLogoutFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
