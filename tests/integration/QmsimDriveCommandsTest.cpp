// qmsim drive create, plug, unplug and drives from the shell, against a temporary machine.
#include "ChildProcess.h"
#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qmtest::runQmsim;
using qmtest::ToolResult;

// Takes drives from creation through plugging to removal with qmsim commands, and checks profile
// edits and the syntax of one fault rule. Each step relies on the state left by the one before, so
// the commands cannot be reordered freely. Exit status tells the kinds of refusal apart: 1 when
// the drive's present state rules the command out, 2 when an argument is unacceptable.
class QmsimDriveCommandsTest : public qmtest::MachineTest {};

TEST_F(QmsimDriveCommandsTest, CreatePlugQueryUnplug) {
    ToolResult r = runQmsim(
        "drive create stick --serial 0123456789ABCDEF --capacity 32M --cd 8M --firmware 4.30 --pid 0C71");
    ASSERT_EQ(r.status, 0) << r.output;
    r = runQmsim("drive show stick");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("serial = 0123456789ABCDEF"), std::string::npos) << r.output;
    // The option took 0C71 without a prefix and it was read as hex, since it is shown as 0x0C71.
    EXPECT_NE(r.output.find("hid_product_id = 0x0C71"), std::string::npos) << r.output;
    EXPECT_EQ(runQmsim("drive create stick").status, 1) << "a drive exists already";
    // A name that would climb out of a folder is refused as a bad argument, like the unreadable
    // capacity below.
    EXPECT_EQ(runQmsim("drive create ../x").status, 2);
    EXPECT_EQ(runQmsim("drive create other --capacity lots").status, 2);

    r = runQmsim("plug stick --letter E");
    ASSERT_EQ(r.status, 0) << r.output;
    // Only the removable unit's letter was asked for; the CD unit takes the next one, F:.
    EXPECT_NE(r.output.find("E: (removable) F: (cdrom)"), std::string::npos) << r.output;
    r = runQmsim("drives");
    EXPECT_NE(r.output.find("stick plugged E: (removable) F: (cdrom)"), std::string::npos) << r.output;
    r = runQmsim("reg query 'HKLM\\SYSTEM\\MountedDevices' '\\DosDevices\\E:'");
    ASSERT_EQ(r.status, 0) << r.output;
    // The value is UTF-16 text, shown as that text.
    EXPECT_NE(r.output.find("\\??\\STORAGE#RemovableMedia#"), std::string::npos) << r.output;
    EXPECT_EQ(runQmsim("plug stick").status, 1) << "plugged already";

    r = runQmsim("unplug stick");
    ASSERT_EQ(r.status, 0) << r.output;
    r = runQmsim("drives");
    EXPECT_NE(r.output.find("stick unplugged"), std::string::npos) << r.output;
    // The letter's registry value goes away with the drive, so the query that succeeded while it
    // was plugged now has to fail.
    EXPECT_NE(runQmsim("reg query 'HKLM\\SYSTEM\\MountedDevices' '\\DosDevices\\E:'").status, 0);
    EXPECT_EQ(runQmsim("unplug stick").status, 1);
}

TEST_F(QmsimDriveCommandsTest, EditingAProfile) {
    ASSERT_EQ(runQmsim("drive create stick --cd 0").status, 0);
    // The drive was created without a CD area, and this edit gives it one. The plug below shows
    // the effect: a CD-ROM unit appears, and with no letter requested the two units get D: and E:.
    ToolResult r = runQmsim("drive set stick vendor=Other cd_area=4M");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("vendor = Other"), std::string::npos) << r.output;
    EXPECT_EQ(runQmsim("drive set stick capacity=huge").status, 2);
    r = runQmsim("plug stick");
    EXPECT_NE(r.output.find("D: (removable) E: (cdrom)"), std::string::npos) << r.output;
}

TEST_F(QmsimDriveCommandsTest, CipherEngineKeysAndTheShortRule) {
    ASSERT_EQ(runQmsim("drive create stick --cd 0").status, 0);
    ToolResult r = runQmsim("drive set stick crypto_type=7 mode_flags=256 layout_info=5");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* line : {"crypto_type = 7", "mode_flags = 256", "layout_info = 5"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    // mode_flags accepted 256 above, but 300 is too much for crypto_type, so the keys have
    // different ranges. The message has to name the key at fault.
    r = runQmsim("drive set stick crypto_type=300");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("crypto_type"), std::string::npos) << r.output;
    EXPECT_EQ(runQmsim("drive set stick mode_flags=lots").status, 2);

    ASSERT_EQ(runQmsim("plug stick").status, 0);
    // The short rule needs both numbers after the command: "1 0" is accepted, while "1" alone is a
    // bad fault.
    r = runQmsim("drive fault stick \"short private:0x0307 1 0\"");
    EXPECT_EQ(r.status, 0) << r.output;
    r = runQmsim("drive fault stick \"short private:0x0307 1\"");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("bad fault"), std::string::npos) << r.output;
}

} // namespace
