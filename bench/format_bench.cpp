// The FAT builder on a simulated drive against mkfs.fat on a sparse image file of the same
// size: the builder's goal is to stay within twice mkfs.fat's time.
#include "FatTestDrive.h"

#include "FatServices.h"
#include "FormatParams.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Compares the time to format a simulated FAT drive with the time mkfs.fat needs on an image file
// of equal size. Each pair of benchmarks passes the same sector count to both bodies, with the
// file system type as a number for the builder and as a FAT width for the tool. The builder's
// drive is made once per call and formatted again in every iteration, with a new services object
// each time. The tool gets a new image for each iteration, prepared while the clock is stopped.
void formatOnDrive(benchmark::State& state, uint64_t sectors, int fsType) {
    qmtest::FatTestDrive d(sectors);
    zyk::CDeviceHandle h(nullptr, false, 0xC0000000u, 3u);
    for (auto _ : state) {
        std::unique_ptr<zyk::CFatServices> fat(
            zyk::CFatServices::createFatServices(h, fsType, 0, d.io.get()));
        zyk::CFormatParams params(fsType);
        params.setLabel("BENCH");
        params.setKeep(false);
        if (!fat || fat->format(params, nullptr, 0) != ZYK_OK) {
            state.SkipWithError("format failed");
            break;
        }
    }
}

void mkfsOnImage(benchmark::State& state, uint64_t sectors, const char* fatBits) {
    const std::string dir = qmtest::makeTempDir("qm-mkfs").string();
    const std::string image = dir + "/fs.img";
    const std::string truncate = "truncate -s " + std::to_string(sectors * 512) + " " + image;
    // The measured command includes starting the mkfs.fat process, not only its writes.
    const std::string mkfs = "mkfs.fat -F " + std::string(fatBits) + " -n BENCH " + image + " >/dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        // The old image is removed first because truncating it to the size it already has would
        // keep the blocks written by the previous iteration, and the file would no longer be
        // sparse.
        qmtest::runTool("rm -f " + image + " && " + truncate);
        state.ResumeTiming();
        if (qmtest::runTool(mkfs).status != 0) {
            state.SkipWithError("mkfs.fat failed");
            break;
        }
    }
    qmtest::runTool("rm -rf " + dir);
}

void BM_FormatFat32_4GiB(benchmark::State& state) {
    // 8 << 20 = 8388608 sectors of 512 bytes, which is 4 GiB.
    formatOnDrive(state, 8ull << 20, 2);
}
void BM_MkfsFat32_4GiB(benchmark::State& state) {
    mkfsOnImage(state, 8ull << 20, "32");
}
void BM_FormatFat16_1GiB(benchmark::State& state) {
    formatOnDrive(state, 2ull << 20, 1);
}
void BM_MkfsFat16_1GiB(benchmark::State& state) {
    mkfsOnImage(state, 2ull << 20, "16");
}

} // namespace

BENCHMARK(BM_FormatFat32_4GiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MkfsFat32_4GiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatFat16_1GiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MkfsFat16_1GiB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
