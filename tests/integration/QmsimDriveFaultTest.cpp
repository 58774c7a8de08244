// qmsim drive fault and drive log from the shell: the rules reach the firmware the machine's
// service holds for a plugged drive, and its command log comes back.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "sim/drive/CommandId.h"
#include "sim/machine/Server.h"

#include <gtest/gtest.h>

#include <vector>

#include <string>

namespace {

using qmtest::runQmsim;
using qmtest::ToolResult;

// Sets fault rules with qmsim, then runs SCSI commands directly on the firmware object that the
// machine's service holds, to show that the rules arrived there. Two drives are plugged for each
// test: stick with a HID interface and plain without. Because the test issues the commands itself,
// it knows which one a counted rule should hit and how many entries the log should gain.
class QmsimDriveFaultTest : public qmtest::MachineTest {
protected:
    // The base class goes first because qmsim needs the machine it prepares. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        ASSERT_EQ(0, runQmsim("drive create stick --capacity 16M --hid").status);
        ASSERT_EQ(0, runQmsim("drive create plain --capacity 16M --no-hid").status);
        ASSERT_EQ(0, runQmsim("plug stick").status);
        ASSERT_EQ(0, runQmsim("plug plain").status);
    }
    // The service fills both pointers. The result stays null if it supplies no firmware, so tests
    // assert it before use; those on plain do not require hid.
    std::shared_ptr<qmsim::DriveFirmware> firmware(const std::string& name,
                                                   std::shared_ptr<qmsim::HidEndpoint>* hid) {
        std::shared_ptr<qmsim::DriveFirmware> fw;
        machine().server()->service().bus().pluggedDrive(name, &fw, hid);
        return fw;
    }
    // Runs READ CAPACITY(10) on the firmware; answers whether it was GOOD.
    static bool readCapacity(qmsim::DriveFirmware& fw) {
        // 0x25 is the READ CAPACITY(10) opcode, the one the scsi:0x25 rules name. Its answer is 8
        // bytes, the size of data.
        uint8_t cdb[10] = {0x25};
        uint8_t data[8];
        qmsim::ScsiRequest q;
        q.lun = 0;
        q.cdb = cdb;
        q.cdbLength = sizeof cdb;
        q.direction = qmsim::DataDirection::In;
        q.data = data;
        q.dataLength = sizeof data;
        return fw.execute(q).good();
    }
};

TEST_F(QmsimDriveFaultTest, RulesReachThePluggedDrivesFirmware) {
    std::shared_ptr<qmsim::HidEndpoint> hid;
    auto fw = firmware("stick", &hid);
    ASSERT_TRUE(fw && hid);
    // The number picks which matching command fails, and it fails once: the three reads below go
    // good, failed, good. One argument can carry several rules separated by a semicolon.
    ToolResult r = runQmsim("drive fault stick 'fail scsi:0x25 2; hid fail-write 1'");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_TRUE(readCapacity(*fw));
    EXPECT_FALSE(readCapacity(*fw)) << "the second READ CAPACITY fails";
    EXPECT_TRUE(readCapacity(*fw));
    uint8_t report[63] = {};
    EXPECT_FALSE(hid->writeOutputReport(report, sizeof report)) << "the HID rule reached the endpoint";

    // Either of these rules would fail the very next read or report, so the two successes after
    // clear show that both were removed.
    ASSERT_EQ(0, runQmsim("drive fault stick fail scsi:0x25 1 persistent").status);
    ASSERT_EQ(0, runQmsim("drive fault stick hid fail-write 1").status);
    ASSERT_EQ(0, runQmsim("drive fault stick clear").status);
    EXPECT_TRUE(readCapacity(*fw)) << "clear removes the firmware's faults";
    EXPECT_TRUE(hid->writeOutputReport(report, sizeof report)) << "and the HID ones";
}

TEST_F(QmsimDriveFaultTest, LogListsTheCommandsTheDriveAnswered) {
    std::shared_ptr<qmsim::HidEndpoint> hid;
    auto fw = firmware("plain", &hid);
    ASSERT_TRUE(fw);
    // Plugging may already have left entries in the log, so the test counts from here. The two
    // reads below add two lines, and setting the rule adds none.
    size_t before = fw->commandLog().entries().size();
    ASSERT_EQ(0, runQmsim("drive fault plain fail scsi:0x25 1").status);
    EXPECT_FALSE(readCapacity(*fw));
    EXPECT_TRUE(readCapacity(*fw));
    ToolResult r = runQmsim("drive log plain");
    ASSERT_EQ(0, r.status) << r.output;
    size_t lines = 0;
    for (char ch : r.output)
        lines += ch == '\n';
    EXPECT_EQ(before + 2, lines) << r.output;
    // find() gives the first occurrence. The failed read came before the good one, so its text
    // must stand earlier in the output.
    auto failed = r.output.find("CHECK CONDITION");
    auto good = r.output.find("GOOD 8");
    ASSERT_NE(std::string::npos, failed) << r.output;
    ASSERT_NE(std::string::npos, good) << r.output;
    EXPECT_LT(failed, good) << "oldest first";
}

TEST_F(QmsimDriveFaultTest, RefusedRequests) {
    struct Case {
        const char* args;
        int code;
        const char* message;
    } cases[] = {
        {"drive fault stick", 2, "expected a drive name and a rule"},
        {"drive fault stick explode 1", 2, ""},
        {"drive fault stick 'clear;'", 2, "empty rule"},
        {"drive fault plain hid drop 1", 1, "no HID interface"},
        {"drive fault nosuch clear", 1, "no drive 'nosuch'"},
        {"drive log nosuch", 1, "no drive 'nosuch'"},
        {"drive log", 2, "expected a drive name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolResult r = runQmsim(c.args);
        EXPECT_EQ(c.code, r.status) << r.output;
        // An empty message matches any output, so the "explode" case checks the status alone.
        EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
    }
    // The drive still exists but is no longer plugged, and clear, accepted for a plugged drive,
    // now fails with 1.
    ASSERT_EQ(0, runQmsim("unplug plain").status);
    EXPECT_EQ(1, runQmsim("drive fault plain clear").status) << "an unplugged drive has no running firmware";
}

} // namespace

TEST_F(QmsimDriveFaultTest, FailChangeRuleFailsTheKthWriteAndTheLogMarksIt) {
    std::shared_ptr<qmsim::HidEndpoint> hid;
    auto fw = firmware("plain", &hid);
    ASSERT_TRUE(fw);
    // Only commands that change the drive count towards the 2: the read does not use it up, the
    // first write passes, the second fails and the third passes again.
    ASSERT_EQ(0, runQmsim("drive fault plain fail-change 2").status);
    auto write = [&] {
        // WRITE(10): bytes 2 to 5 hold the block address, here 9, and bytes 7 and 8 the block
        // count, here 1, which matches the 512 bytes of data.
        uint8_t cdb[10] = {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0};
        std::vector<uint8_t> data(512, 0x5A);
        qmsim::ScsiRequest q;
        q.lun = 0;
        q.cdb = cdb;
        q.cdbLength = sizeof cdb;
        q.direction = qmsim::DataDirection::Out;
        q.data = data.data();
        q.dataLength = data.size();
        return fw->execute(q).good();
    };
    EXPECT_TRUE(readCapacity(*fw)) << "a read is no change";
    EXPECT_TRUE(write());
    EXPECT_FALSE(write()) << "the second change fails";
    EXPECT_TRUE(write());
    ToolResult r = runQmsim("drive log plain");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(r.output.find("fail-change"), std::string::npos) << r.output;
    // The count is required, starts at 1 and must be a number; each of these breaks one of those
    // rules.
    for (const char* bad : {"fail-change", "fail-change 0", "fail-change two"}) {
        r = runQmsim(std::string("drive fault plain '") + bad + "'");
        EXPECT_NE(0, r.status) << bad;
        EXPECT_NE(r.output.find("bad fault"), std::string::npos) << r.output;
    }
}
