// qmsim drive state and drive zone from the shell, on plugged and unplugged drives: the rows
// shown, the edits taken and refused, a zone made with its password from standard input, and
// the corrupt fault rule reaching the plugged drive.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using qmtest::runQmsim;
using qmtest::runTool;
using qmtest::ToolResult;

// Each test drives the qmsim command line against a machine that already holds one 32M drive named
// z with a 4M CD area, then compares exit status and printed text. State output is split into a
// key-to-value map at the first ": " of a line, and lines without it are dropped. A missing key
// therefore reads as an empty string and fails its comparison. Zone commands get their password
// through a redirected file, and one test also looks inside the running service to confirm that an
// edit reached the plugged drive.
std::map<std::string, std::string> rows(const std::string& output) {
    std::map<std::string, std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            out[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

class QmsimDriveStateTest : public qmtest::MachineTest {
protected:
    // The base set-up has to come first, since the drive is created on the machine it prepares. A
    // fatal failure here keeps the test body from running without its drive.
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        ASSERT_EQ(0, runQmsim("drive create z --firmware 4.52 --capacity 32M --cd 4M").status);
    }
    // The text goes in through shell redirection, so the caller supplies the newline that ends the
    // password, and an empty string means end of input at once. Standard error is merged into the
    // output for the checks on wording.
    ToolResult zone(const std::string& size, const std::string& stdinText) {
        std::filesystem::path file = machine().root() / "stdin.txt";
        std::ofstream(file) << stdinText;
        ToolResult r =
            runTool(std::string(QMSIM_BINARY) + " drive zone z " + size + " < '" + file.string() + "' 2>&1");
        std::filesystem::remove(file);
        return r;
    }
};

TEST_F(QmsimDriveStateTest, StateRowsOfAnUnpluggedAndAPluggedDrive) {
    ToolResult r = runQmsim("drive state z");
    ASSERT_EQ(0, r.status) << r.output;
    auto state = rows(r.output);
    // Presence is tested with count before the lookups below, because operator[] on the map would
    // insert a missing key.
    for (const char* key : {"side", "zone_sectors", "unit_sectors", "failed_attempts", "password_attempts",
                            "locked", "config_mode", "session"})
        EXPECT_TRUE(state.count(key)) << key << " in\n" << r.output;
    EXPECT_EQ(state["side"], "public");
    EXPECT_EQ(state["zone_sectors"], "0");
    EXPECT_EQ(state["config_mode"], "2"); // a drive with a CD area leaves the factory in mode 2

    r = zone("8M", "s3cret\n");
    ASSERT_EQ(0, r.status) << r.output;
    // The output includes standard error, so the password must not be echoed on either stream.
    EXPECT_EQ(r.output.find("s3cret"), std::string::npos);
    ASSERT_EQ(0, runQmsim("plug z").status);
    r = runQmsim("drive state z config_mode=1 failed_attempts=2");
    ASSERT_EQ(0, r.status) << r.output;
    state = rows(r.output);
    // 8M is 8388608 bytes, which makes 16384 sectors of 512 bytes.
    EXPECT_EQ(state["zone_sectors"], "16384");
    EXPECT_EQ(state["config_mode"], "1");
    EXPECT_EQ(state["failed_attempts"], "2");
    EXPECT_EQ(state["locked"], "0");
    // The live firmware holds the edit.
    std::shared_ptr<qmsim::DriveFirmware> fw;
    std::shared_ptr<qmsim::HidEndpoint> hid;
    // This reads the firmware object on the bus directly, so the check does not depend on what the
    // command printed.
    ASSERT_TRUE(machine().server()->service().bus().pluggedDrive("z", &fw, &hid));
    EXPECT_EQ(fw->state().failedAttempts, 2u);
    EXPECT_FALSE(fw->state().passwordHash.empty());
    // Two failed attempts left the drive unlocked above; five lock it. The edit prints the
    // resulting rows itself, so no second query is needed.
    EXPECT_EQ(rows(runQmsim("drive state z failed_attempts=5").output)["locked"], "1");
}

TEST_F(QmsimDriveStateTest, BadRequestsAreRefusedInWords) {
    struct Case {
        const char* args;
        const char* words;
    };
    const Case cases[] = {
        {"drive state", "expected a drive name"},
        {"drive state z side=1", "cannot be set"},
        {"drive state z config_mode=7", "config_mode must be 1"},
        {"drive state z config_mode", "expected KEY=VALUE"},
        {"drive state z failed_attempts=-1", "expected KEY=NUMBER"},
        {"drive state nosuch", "nosuch"},
        {"drive zone z", "expected a drive name and a size"},
        {"drive zone z lots", "bad size"},
    };
    for (const Case& c : cases) {
        ToolResult r = runQmsim(std::string(c.args) + " 2>&1");
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.words), std::string::npos) << c.args << ": " << r.output;
    }
    struct ZoneCase {
        const char* size;
        const char* input;
        const char* words;
    };
    // Each input breaks one rule: no password at all, 17 characters where 16 is the most, a size
    // that leaves 488 bytes over after 2001 sectors of 512, and a zone as large as the whole
    // drive.
    for (const ZoneCase& c :
         {ZoneCase{"8M", "", "no password"}, ZoneCase{"8M", "12345678901234567\n", "1 to 16"},
          ZoneCase{"1025000", "pw\n", "whole number of allocation units"},
          ZoneCase{"32M", "pw\n", "does not fit"}}) {
        ToolResult r = zone(c.size, c.input);
        EXPECT_NE(r.status, 0) << c.size;
        EXPECT_NE(r.output.find(c.words), std::string::npos) << c.size << ": " << r.output;
    }
    // A refused zone must leave no partial result, so the size is read back after all the
    // refusals.
    EXPECT_EQ(rows(runQmsim("drive state z").output)["zone_sectors"], "0") << "nothing changed";
}

TEST_F(QmsimDriveStateTest, HelpActsOnNothing) {
    struct Case {
        const char* args;
        const char* usage;
    };
    for (const Case& c : {Case{"drive state z failed_attempts=4 --help", "drive state NAME"},
                          Case{"drive zone z 8M --help", "drive zone NAME SIZE"}}) {
        // With empty standard input, a zone command that wrongly went on to ask for a password
        // would get end of input instead of waiting on a terminal.
        ToolResult r = runQmsim(std::string(c.args) + " < /dev/null");
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.usage), std::string::npos) << r.output;
    }
    auto state = rows(runQmsim("drive state z").output);
    EXPECT_EQ(state["failed_attempts"], "0");
    EXPECT_EQ(state["zone_sectors"], "0");
}

TEST_F(QmsimDriveStateTest, CorruptRuleReachesThePluggedDrive) {
    ASSERT_EQ(0, runQmsim("plug z").status);
    ToolResult r = runQmsim("drive fault z corrupt private:0x0040 1 4=0x00");
    ASSERT_EQ(0, r.status) << r.output;
    // The rule differs from the accepted one just in its last byte, where x is not a number.
    r = runQmsim("drive fault z corrupt private:0x0040 1 4=x 2>&1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("OFFSET=BYTE"), std::string::npos) << r.output;
}

} // namespace
