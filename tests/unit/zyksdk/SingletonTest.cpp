#include "ChildProcess.h"
#include "MachineFixture.h"

#include "Singleton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zyktest::runHelper;

TEST(SingletonTest, DestroyedByAscendingLongevityThenReverseCreationLoggerLast) {
    // Created: C7, A1, E(0xFFFFFFFE), B1, D7, Z0, F1 after the logger. Each destructor logs
    // through the logger, so a line missing at the end would mean the logger went first.
    auto child = runHelper("singletons");
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.lines, (std::vector<std::string>{
                               "format [%p:%t] | %M",
                               "deleters 8",
                               "destroyed Z0",
                               "destroyed F1",
                               "destroyed B1",
                               "destroyed A1",
                               "destroyed D7",
                               "destroyed C7",
                               "destroyed E-nearly-last",
                               "logger gone",
                           }));
}

TEST(SingletonTest, ToolkitSingletonsShareOneLongevityAndGoInReverseOrderOfCreation) {
    // Every singleton but the logger has longevity 1: one made before the factories is
    // destroyed after them, with only the logger left.
    qmtest::TempMachine machine("xp-sp2");
    auto child = runHelper("toolkit-singletons");
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.lines, (std::vector<std::string>{
                               "CPlatformFactory::detected - platform 11",
                               "deleters 6",
                               "destroyed last, 5 left",
                               "destroyed first, 1 left",
                           }));
}

TEST(SingletonTest, WithoutSingletonsNoDeleterRuns) {
    auto child = runHelper("no-singletons");
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.lines, (std::vector<std::string>{"deleters 0", "deleters at exit 0"}));
}

TEST(SingletonTest, FirstLoggerCallsRacingOnManyThreadsMakeOneLogger) {
    for (int round = 0; round < 5; ++round) {
        auto child = runHelper("logger-race");
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(child.lines, std::vector<std::string>{"same yes deleters 1"});
    }
}

namespace {

struct Probe {
    Probe() { ++constructed; }
    static inline int constructed = 0;
};

} // namespace

TEST(SingletonTest, AccessorCreatesOnceAndRegistersOneDeleter) {
    EXPECT_FALSE((zyk::CSingleton<Probe>::exists()));
    unsigned int before = zyk::atExitDeleterCount();
    Probe* first = zyk::CSingleton<Probe>::Instance();
    EXPECT_TRUE((zyk::CSingleton<Probe>::exists()));
    EXPECT_EQ(zyk::CSingleton<Probe>::Instance(), first);
    EXPECT_EQ(Probe::constructed, 1);
    EXPECT_EQ(zyk::atExitDeleterCount(), before + 1);
}
