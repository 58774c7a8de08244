// qmsim reg set beyond the registry's limits: refused in words, and the service goes on.
#include "ChildProcess.h"
#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qmtest::runQmsim;
using qmtest::ToolResult;

// Registry writes that are too deep or use names that are too long are sent through qmsim, and
// each must fail with status 1 and the same explanation. A write and a read at the deepest
// accepted level follow, which shows both where the depth limit lies and that the service still
// answers.
class QmsimRegistryLimitsTest : public qmtest::MachineTest {};

// The root is not counted as a level: a count of 2 gives HKCU\k\k.
std::string keyOfLevels(size_t count) {
    std::string key = "HKCU";
    for (size_t i = 0; i < count; ++i)
        key += "\\k";
    return key;
}

TEST_F(QmsimRegistryLimitsTest, RefusalsSayWhichLimit) {
    struct Row {
        const char* what;
        std::string args;
    } rows[] = {
        {"513 levels", "reg set '" + keyOfLevels(513) + "' v REG_SZ x"},
        {"20000 levels", "reg set '" + keyOfLevels(20000) + "' v REG_SZ x"},
        {"a 256-character key name", "reg set 'HKCU\\" + std::string(256, 'n') + "' v REG_SZ x"},
        {"a 16384-character value name", "reg set 'HKCU\\Software' " + std::string(16384, 'v') + " REG_SZ x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ToolResult r = runQmsim(row.args);
        // These arguments can run to 40000 characters, so the output is cut to keep a failure
        // readable.
        EXPECT_EQ(r.status, 1) << r.output.substr(0, 200);
        EXPECT_NE(r.output.find("beyond the registry's limits"), std::string::npos)
            << r.output.substr(0, 200);
    }
    // Depth 512 is one less than the first refused row, so the limit is pinned from both sides.
    ToolResult r = runQmsim("reg set '" + keyOfLevels(512) + "' v REG_SZ bottom");
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 200);
    r = runQmsim("reg query '" + keyOfLevels(512) + "' v");
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 200);
    EXPECT_NE(r.output.find("bottom"), std::string::npos);
}

} // namespace
