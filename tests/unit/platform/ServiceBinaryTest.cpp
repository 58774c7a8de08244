// A program of the machine finds the qmsim that runs the service beside itself or on PATH when
// QMSIM_BINARY names none. A stand-in qmsim (a script that records its arguments and runs the
// real one) shows which was started.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct LookupCase {
    const char* name;
    bool besideProgram; // the stand-in sits beside the program, else in a folder on PATH
};

class ServiceBinaryLookup : public qmtest::MachineTest, public ::testing::WithParamInterface<LookupCase> {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.startService = false;
        return o;
    }
};

// Writes an executable script at `path` that appends its arguments to `log`, then runs qmsim.
void writeStandIn(const fs::path& path, const fs::path& log) {
    std::ofstream out(path);
    out << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\nexec '" << QMSIM_BINARY << "' \"$@\"\n";
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
    fs::permissions(path, fs::perms::owner_all);
}

TEST_P(ServiceBinaryLookup, FirstUseStartsTheQmsimFoundThere) {
    qmtest::TempDir dir("qm-lookup");
    fs::path app = dir.path() / "app";
    fs::path bin = dir.path() / "bin";
    fs::create_directories(app);
    fs::create_directories(bin);
    fs::path log = dir.path() / "started.txt";
    fs::path program = app / "machine_helper";
    fs::copy_file(QM_MACHINE_HELPER, program);
    ASSERT_NO_FATAL_FAILURE(writeStandIn((GetParam().besideProgram ? app : bin) / "qmsim", log));

    std::string path = GetParam().besideProgram ? "/usr/bin:/bin" : bin.string() + ":/usr/bin:/bin";
    auto result = qmtest::runTool("env -u QMSIM_BINARY PATH='" + path + "' QMSIM_IDLE_SECONDS=0.3 '" +
                                  program.string() + "' try-mutex lookup");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "0\n");

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "serve --detach\n") << "the service was not started through the stand-in";

    // The detached service ends once idle; wait for it (a guard against leaving it behind).
    auto socket = machine().folder().socketFile();
    for (int i = 0; i < 1000 && fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(socket)) << "the started service did not end";
}

INSTANTIATE_TEST_SUITE_P(Places, ServiceBinaryLookup,
                         ::testing::Values(LookupCase{"BesideTheProgram", true}, LookupCase{"OnPath", false}),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

} // namespace
