// The registry store's writes: every change writes the whole store file, so its cost follows
// the file's size.
//   BM_SetValueBesideDeepKeys   setValue while the store holds a key path of state.range(0)
//                               levels (each key's name is written once, so the file stays small)
#include "sim/machine/RegistryStore.h"
#include "sim/machine/WinCodes.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void BM_SetValueBesideDeepKeys(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qmbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const std::filesystem::path dir = tmpl;
    {
        qmsim::RegistryStore store(dir / "registry.dat");
        std::string path = "level0";
        for (int64_t i = 1; i < state.range(0); ++i)
            path += "\\level" + std::to_string(i);
        bool created = false;
        if (store.createKey(qmsim::win::kHkeyCurrentUser, path, &created) != qmsim::win::kSuccess) {
            state.SkipWithError("cannot make the deep key");
        } else {
            uint32_t n = 0;
            for (auto _ : state) {
                if (store.setValue(qmsim::win::kHkeyCurrentUser, "", "counter", qmsim::win::kRegDword,
                                   std::string(reinterpret_cast<const char*>(&n), 4)) !=
                    qmsim::win::kSuccess) {
                    state.SkipWithError("setValue failed");
                    break;
                }
                ++n;
            }
            state.counters["file_bytes"] = double(std::filesystem::file_size(dir / "registry.dat"));
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SetValueBesideDeepKeys)->Arg(1)->Arg(64)->Arg(512);

} // namespace

BENCHMARK_MAIN();
