// qmsim's side of a drive's configuration and its comings and goings: drive state, the re-attach
// keys of drive set, the factory CD image of drive create --cd, and the states drives lists.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "platform/devices/BusClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using qmtest::runQmsim;
using qmtest::ToolResult;

// Drives qmsim through changes to a drive's configuration and through plugging, replugging and
// ejecting, checking exit status and output after each step. Settings are read back with a second
// command where it matters that they were stored, or not stored, rather than just printed. The
// order of commands carries the meaning, because several tests compare what is allowed or shown
// while a drive is plugged with what holds after the next attach.
class QmsimDetachCommandsTest : public qmtest::MachineTest {
protected:
    // Matches a substring, so callers add "\n" where the end of a line matters: "E: (removable)\n"
    // fails if a CD-ROM unit follows on the same line.
    bool has(const ToolResult& r, const std::string& part) {
        return r.output.find(part) != std::string::npos;
    }
};

TEST_F(QmsimDetachCommandsTest, DriveStateReadsAndSetsTheConfigurationPluggedOrNot) {
    // 8M is 8 * 1048576 = 8388608 bytes, the cd_size expected below, and it sets the bound that
    // makes cd_size=9M too large.
    ASSERT_EQ(runQmsim("drive create stick --capacity 32M --cd 8M").status, 0);
    ToolResult r = runQmsim("drive state stick");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "config_mode = 2\ncd_size = 8388608\n")) << r.output;

    struct Bad {
        const char* args;
        const char* message;
    } bad[] = {
        {"drive state stick config_mode=4", "config_mode must be 1 (secure CD), 2 (CD) or 3"},
        {"drive state stick cd_size=9M", "larger than the drive's CD area"},
        {"drive state stick colour=blue", "'colour=blue'"},
        {"drive state stick config_mode", "expected KEY=VALUE"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args);
        r = runQmsim(b.args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(has(r, b.message)) << r.output;
    }
    // The setting itself is valid here, so the status is 1 for the unknown drive; 2 is kept for
    // arguments that are wrong in themselves.
    EXPECT_EQ(runQmsim("drive state nosuch config_mode=3").status, 1);
    EXPECT_EQ(runQmsim("drive state").status, 2);

    r = runQmsim("drive state stick config_mode=3");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "config_mode = 3")) << r.output;
    r = runQmsim("plug stick --letter E");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "E: (removable)\n")) << "mode 3: no CD-ROM unit: " << r.output;
    // Plugged: the firmware takes the change, the unit follows at the next attach.
    r = runQmsim("drive state stick config_mode=2 cd_size=4M");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "config_mode = 2\ncd_size = 4194304")) << r.output;
    EXPECT_TRUE(has(runQmsim("drives"), "stick plugged E: (removable)\n"));
    // Before this the list still ended at E: although mode 2 had been accepted. The new attach
    // brings the CD-ROM unit at F:, and the last check shows that the mode and size survived it.
    ASSERT_EQ(runQmsim("replug stick").status, 0);
    EXPECT_TRUE(has(runQmsim("drives"), "stick plugged E: (removable) F: (cdrom)"));
    EXPECT_TRUE(has(runQmsim("drive state stick"), "config_mode = 2\ncd_size = 4194304"));
}

TEST_F(QmsimDetachCommandsTest, HelpActsOnNothing) {
    ASSERT_EQ(runQmsim("drive create stick --cd 8M").status, 0);
    ToolResult r = runQmsim("drive state stick config_mode=3 --help");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "usage: qmsim drive state NAME")) << r.output;
    // Status and usage text alone would not show that config_mode=3 was ignored, so the stored
    // mode is read again.
    EXPECT_TRUE(has(runQmsim("drive state stick"), "config_mode = 2")) << "the setting was not made";
}

TEST_F(QmsimDetachCommandsTest, ReattachKeysChangeWhilePluggedOtherKeysDoNot) {
    ASSERT_EQ(runQmsim("drive create stick --cd 0").status, 0);
    ASSERT_EQ(runQmsim("plug stick").status, 0);
    ToolResult r = runQmsim("drive set stick reattach_ms=never reattach_letters=new");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "reattach_ms = never\nreattach_letters = new")) << r.output;
    r = runQmsim("drive set stick reattach_ms=250");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "reattach_ms = 250")) << r.output;
    r = runQmsim("drive set stick reattach_ms=soon");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(has(r, "bad value for reattach_ms")) << r.output;
    r = runQmsim("drive set stick reattach_letters=other");
    EXPECT_EQ(r.status, 2) << r.output;
    // One key that may change while plugged does not carry another through: vendor makes the whole
    // command fail. The status is 1 because the drive's state forbids it, not 2 as for a malformed
    // value.
    r = runQmsim("drive set stick reattach_ms=100 vendor=Other");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "unplug it first")) << r.output;
}

TEST_F(QmsimDetachCommandsTest, DriveWithACdAreaLeavesTheFactoryWithItsSerialFile) {
    ASSERT_EQ(
        runQmsim("drive create stick --serial 0123456789ABCDEF --vendor Q-Trn --product Pocketron --cd 8M")
            .status,
        0);
    ASSERT_EQ(runQmsim("plug stick --letter E").status, 0);
    const std::string out = (machine().root() / "serial.out").string();
    // The removable unit was given E:, so the CD unit is at F:. The quotes keep a path with spaces
    // in one piece.
    ToolResult r = runQmsim("files F: get serial '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(out, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The file is three fixed-width fields without separators: 16 characters of serial, the vendor
    // padded to 8 ("Q-Trn" and 3 spaces) and the product padded to 16 ("Pocketron" and 7 spaces),
    // 40 in all.
    EXPECT_EQ(bytes.str(), "0123456789ABCDEFQ-Trn   Pocketron       ");
    EXPECT_EQ(bytes.str().size(), 40u);

    // Without --cd the drive keeps its default CD area blank; with --cd 0 it has none.
    ASSERT_EQ(runQmsim("drive create plain").status, 0);
    ASSERT_EQ(runQmsim("drive create nocd --cd 0").status, 0);
    // With no CD area to show, the drive starts in mode 3 instead of 2.
    EXPECT_TRUE(has(runQmsim("drive state nocd"), "config_mode = 3"));
}

TEST_F(QmsimDetachCommandsTest, DrivesShowsAnEjectedDriveUntilItIsPlugged) {
    ASSERT_EQ(runQmsim("drive create stick --serial 0123456789ABCDEF --cd 0").status, 0);
    ASSERT_EQ(runQmsim("plug stick --letter E").status, 0);
    std::vector<qmplat::BusDeviceNode> nodes;
    ASSERT_TRUE(qmplat::queryDeviceNodes(&nodes));
    std::string node;
    // The node is recognised by the serial number inside its instance id, which is why the drive
    // was created with an explicit one. If nothing matches, node stays empty and the assertion
    // below stops the test before the eject.
    for (const auto& n : nodes)
        if (n.instanceId.find("0123456789ABCDEF") != std::string::npos)
            node = n.instanceId;
    ASSERT_FALSE(node.empty());
    ASSERT_EQ(qmplat::requestNodeEject(node, nullptr, nullptr), 0u);
    EXPECT_TRUE(has(runQmsim("drives"), "stick ejected\n"));
    // An ejected drive can be plugged straight away, with no unplug in between.
    ASSERT_EQ(runQmsim("plug stick").status, 0);
    EXPECT_TRUE(has(runQmsim("drives"), "stick plugged"));
}

} // namespace
