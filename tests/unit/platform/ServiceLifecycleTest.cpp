// Starting the machine service on first use, its ending when idle, and the machine clock's scale.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "TempDir.h"
#include "qmplatform/testing.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Leaves the machine without a service, so the first platform call in a test has to start one. The
// short idle time lets the tests also see it end without a long wait.
class NoServiceMachine : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.startService = false;
        return o;
    }
    void SetUp() override {
        // Set before the machine is made and before any call can start a service, because the
        // service takes its idle time from the environment it is started in.
        setenv("QMSIM_IDLE_SECONDS", "0.3", 1);
        qmtest::MachineTest::SetUp();
    }
    void TearDown() override {
        // The variable belongs to the whole process and would otherwise shorten the idle time in
        // later tests.
        unsetenv("QMSIM_IDLE_SECONDS");
        qmtest::MachineTest::TearDown();
    }
};

// Polls a condition for up to 10 s of real time (a guard against hangs, not a timing check).
template <class F> bool eventually(F condition) {
    // The condition is tried before the first sleep, so one that already holds costs no time; 1000
    // rounds of 10 ms make up the limit.
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(NoServiceMachine, ServeHelpStartsNothing) {
    // The second form checks that asking for help wins over --detach.
    for (const char* args : {"serve --help", "serve --detach --help"}) {
        SCOPED_TRACE(args);
        qmtest::ToolResult r = qmtest::runQmsim(args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("serve [--detach] [--idle SECONDS]"), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(machine().folder().socketFile())) << "a service was started";
    }
}

TEST_F(NoServiceMachine, FirstUseStartsADetachedServiceThatEndsWhenIdle) {
    auto socket = machine().folder().socketFile();
    ASSERT_FALSE(std::filesystem::exists(socket));
    // A named object lives in the service, so creating one cannot succeed until a service is
    // running.
    HANDLE m = CreateMutexA(nullptr, FALSE, "first-use");
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_TRUE(std::filesystem::exists(socket));

    std::ifstream log(machine().folder().serviceLog());
    std::stringstream ss;
    ss << log.rdbuf();
    std::smatch match;
    std::string text = ss.str();
    // Must stop the test on failure: without a match there is no number to convert below.
    ASSERT_TRUE(std::regex_search(text, match, std::regex("pid ([0-9]+)"))) << text;
    pid_t service = static_cast<pid_t>(std::stoi(match[1]));
    // A separate session keeps the service from being ended along with its starter's terminal.
    EXPECT_NE(getsid(service), getsid(0)) << "the service stayed in its starter's session";
    EXPECT_NE(getppid(), service);

    // While a client is connected the service stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The 500 ms just slept are longer than the idle time of 0.3 s, so a service that ignored its
    // open connection would be gone by now.
    EXPECT_TRUE(std::filesystem::exists(socket));
    CloseHandle(m);
    qmplat::reloadMachine(); // drops this process's connections
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(socket); })) << "idle service did not end";
    // Signal 0 sends nothing and only asks whether the process exists. The socket file can vanish
    // a little before the process does, hence a second wait.
    EXPECT_TRUE(eventually([&] { return kill(service, 0) != 0; }));
}

// Eight threads make their first call with no service running, so several may try to start one at
// once. Every call must succeed, including those that lose that race.
TEST_F(NoServiceMachine, ConcurrentFirstUsesShareOneService) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            HKEY k;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k) == ERROR_SUCCESS) {
                ++ok;
                RegCloseKey(k);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 8);
    // The service counts as idle once this process's connections are dropped; without this the
    // wait below would run out.
    qmplat::reloadMachine();
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(machine().folder().socketFile()); }));
}

TEST(NoMachine, CallsFailWithServiceNotActive) {
    std::string dir = qmtest::makeTempDir("qmnone").string();
    // The machine the environment named before is named again afterwards.
    const char* before = std::getenv("QMSIM_MACHINE");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::optional<std::string> old = before ? std::optional<std::string>(before) : std::nullopt;
    // The last part of the path is never created, so finding it later would mean that a call had
    // made it.
    setenv("QMSIM_MACHINE", (dir + "/missing").c_str(), 1);
    // Makes the process let go of the machine it knew and use the changed variable; the same is
    // needed after the variable is restored.
    qmplat::reloadMachine();
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    HKEY k;
    // Registry functions return the error itself, while CreateEventA above leaves it in the last
    // error.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing")) << "a call made a machine";
    if (old)
        setenv("QMSIM_MACHINE", old->c_str(), 1);
    else
        unsetenv("QMSIM_MACHINE");
    qmplat::reloadMachine();
    std::filesystem::remove_all(dir);
}

using MachineClock = qmtest::MachineTest; // scale 1/1000

TEST_F(MachineClock, FifteenSecondSleepTakesMillisecondsAtScaleOneThousandth) {
    DWORD ticks = GetTickCount();
    // Two clocks are read around the sleep: ticks count machine time and must show the full 15000
    // ms, while the steady clock shows what the host really spent.
    auto start = std::chrono::steady_clock::now();
    Sleep(15000);
    auto real = std::chrono::steady_clock::now() - start;
    EXPECT_GE(GetTickCount() - ticks, 15000u);
    // About 15 ms; the bound only catches a sleep that ignored the scale.
    EXPECT_LT(real, std::chrono::seconds(5));
}

} // namespace
