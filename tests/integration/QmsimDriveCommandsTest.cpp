// qmsim drive create, plug, unplug and drives from the shell, against a temporary machine.
#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

class QmsimDriveCommandsTest : public qmtest::MachineTest {};

TEST_F(QmsimDriveCommandsTest, CreatePlugQueryUnplug) {
    Outcome r = qmsim(
        "drive create stick --serial 0123456789ABCDEF --capacity 32M --cd 8M --firmware 4.30 --pid 0C71");
    ASSERT_EQ(r.code, 0) << r.out;
    r = qmsim("drive show stick");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("serial = 0123456789ABCDEF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hid_product_id = 0x0C71"), std::string::npos) << r.out;
    EXPECT_EQ(qmsim("drive create stick").code, 1) << "a drive exists already";
    EXPECT_EQ(qmsim("drive create ../x").code, 2);
    EXPECT_EQ(qmsim("drive create other --capacity lots").code, 2);

    r = qmsim("plug stick --letter E");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("E: (removable) F: (cdrom)"), std::string::npos) << r.out;
    r = qmsim("drives");
    EXPECT_NE(r.out.find("stick plugged E: (removable) F: (cdrom)"), std::string::npos) << r.out;
    r = qmsim("reg query 'HKLM\\SYSTEM\\MountedDevices' '\\DosDevices\\E:'");
    ASSERT_EQ(r.code, 0) << r.out;
    // "RemovableMedia#" in UTF-16, as the hex dump shows it.
    EXPECT_NE(r.out.find("520065006d006f007600610062006c0065004d00650064006900610023"), std::string::npos)
        << r.out;
    EXPECT_EQ(qmsim("plug stick").code, 1) << "plugged already";

    r = qmsim("unplug stick");
    ASSERT_EQ(r.code, 0) << r.out;
    r = qmsim("drives");
    EXPECT_NE(r.out.find("stick unplugged"), std::string::npos) << r.out;
    EXPECT_NE(qmsim("reg query 'HKLM\\SYSTEM\\MountedDevices' '\\DosDevices\\E:'").code, 0);
    EXPECT_EQ(qmsim("unplug stick").code, 1);
}

TEST_F(QmsimDriveCommandsTest, EditingAProfile) {
    ASSERT_EQ(qmsim("drive create stick --cd 0").code, 0);
    Outcome r = qmsim("drive set stick vendor=Other cd_area=4M");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("vendor = Other"), std::string::npos) << r.out;
    EXPECT_EQ(qmsim("drive set stick capacity=huge").code, 2);
    r = qmsim("plug stick");
    EXPECT_NE(r.out.find("D: (removable) E: (cdrom)"), std::string::npos) << r.out;
}

} // namespace
