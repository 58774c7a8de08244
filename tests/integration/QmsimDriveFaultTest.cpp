// qmsim drive fault and drive log from the shell: the rules reach the firmware the machine's
// service holds for a plugged drive, and its command log comes back.
#include "MachineFixture.h"
#include "sim/drive/CommandId.h"
#include "sim/machine/Server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    int code;
    std::string out;
};

Outcome qmsim(const std::string& args) {
    std::string command = std::string(QMSIM_BINARY) + " " + args + " 2>&1";
    Outcome r{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        r.out.append(buffer, n);
    int status = pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class QmsimDriveFaultTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        ASSERT_EQ(0, qmsim("drive create stick --capacity 16M --hid").code);
        ASSERT_EQ(0, qmsim("drive create plain --capacity 16M --no-hid").code);
        ASSERT_EQ(0, qmsim("plug stick").code);
        ASSERT_EQ(0, qmsim("plug plain").code);
    }
    std::shared_ptr<qmsim::DriveFirmware> firmware(const std::string& name,
                                                   std::shared_ptr<qmsim::HidEndpoint>* hid) {
        std::shared_ptr<qmsim::DriveFirmware> fw;
        machine().server()->service().bus().pluggedDrive(name, &fw, hid);
        return fw;
    }
    // Runs READ CAPACITY(10) on the firmware; answers whether it was GOOD.
    static bool readCapacity(qmsim::DriveFirmware& fw) {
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
    Outcome r = qmsim("drive fault stick 'fail scsi:0x25 2; hid fail-write 1'");
    ASSERT_EQ(0, r.code) << r.out;
    EXPECT_TRUE(readCapacity(*fw));
    EXPECT_FALSE(readCapacity(*fw)) << "the second READ CAPACITY fails";
    EXPECT_TRUE(readCapacity(*fw));
    uint8_t report[63] = {};
    EXPECT_FALSE(hid->writeOutputReport(report, sizeof report)) << "the HID rule reached the endpoint";

    ASSERT_EQ(0, qmsim("drive fault stick fail scsi:0x25 1 persistent").code);
    ASSERT_EQ(0, qmsim("drive fault stick hid fail-write 1").code);
    ASSERT_EQ(0, qmsim("drive fault stick clear").code);
    EXPECT_TRUE(readCapacity(*fw)) << "clear removes the firmware's faults";
    EXPECT_TRUE(hid->writeOutputReport(report, sizeof report)) << "and the HID ones";
}

TEST_F(QmsimDriveFaultTest, LogListsTheCommandsTheDriveAnswered) {
    std::shared_ptr<qmsim::HidEndpoint> hid;
    auto fw = firmware("plain", &hid);
    ASSERT_TRUE(fw);
    size_t before = fw->commandLog().entries().size();
    ASSERT_EQ(0, qmsim("drive fault plain fail scsi:0x25 1").code);
    EXPECT_FALSE(readCapacity(*fw));
    EXPECT_TRUE(readCapacity(*fw));
    Outcome r = qmsim("drive log plain");
    ASSERT_EQ(0, r.code) << r.out;
    size_t lines = 0;
    for (char ch : r.out)
        lines += ch == '\n';
    EXPECT_EQ(before + 2, lines) << r.out;
    auto failed = r.out.find("CHECK CONDITION");
    auto good = r.out.find("GOOD 8");
    ASSERT_NE(std::string::npos, failed) << r.out;
    ASSERT_NE(std::string::npos, good) << r.out;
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
        {"drive fault nosuch clear", 1, "not plugged in"},
        {"drive log nosuch", 1, "not plugged in"},
        {"drive log", 2, "expected a drive name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = qmsim(c.args);
        EXPECT_EQ(c.code, r.code) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.message)) << r.out;
    }
    ASSERT_EQ(0, qmsim("unplug plain").code);
    EXPECT_EQ(1, qmsim("drive fault plain clear").code) << "an unplugged drive has no running firmware";
}

} // namespace
