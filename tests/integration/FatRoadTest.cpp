// The FAT builder on a drive plugged into the machine, through the whole platform road: the
// descriptor's device handle on "\\.\E:", the process's sector I/O, SCSI pass-through and the
// machine service to the drive's firmware. The host's fsck.fat judges the zone's image.
#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "FatServices.h"
#include "FatTestDrive.h"
#include "FormatParams.h"
#include "ToolkitMachine.h"
#include "VersionFactory.h"
#include "sim/drive/DriveStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using zyk::CDeviceHandle;
using zyk::CDeviceParams;
using zyk::CFatServices;

// Formats a simulated removable drive through CFatServices and then checks, from outside the
// toolkit, the bytes that reached the drive's image file. Each case gives a size and a requested
// type, and the FAT width and partition type expected back. The device handle leaves its scope
// before the image is read. The MBR then tells where the partition lies, and those sectors are
// copied to a file of their own for fsck.fat.
struct Case {
    uint64_t megabytes;
    int fsType;           // as asked of createFatServices
    const char* fsckKind; // the FAT entry width fsck.fat reads from the boot sector
    unsigned partitionType;
};

// Lets the test framework print a failing case in words; without it the parameter would appear as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.megabytes << " MiB, type " << c.fsType;
}

// Reads byte by byte, so p needs no alignment. Each byte is widened before the shift, which keeps
// a top byte of 0x80 or more out of the sign bit of int. The bytes 00 08 00 00 give 2048.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class FatRoadTest : public zyktest::ToolkitMachineTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FatRoadTest, FormatsThePluggedDriveThroughThePlatform) {
    const Case c = GetParam();
    qmsim::DriveProfile profile = qmtest::testDriveProfile("00A1B2C3D4E5F607", 0);
    profile.capacityBytes = c.megabytes << 20;
    qmtest::makeDrive(current(), "stick", profile);
    CDeviceParams p;
    p.setSerialNumber("00A1B2C3D4E5F607");
    p.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    // Bit 0 is drive A, so letter E sets bit 4, the value 0x10.
    for (const auto& u : qmtest::plugDrive("stick", 'E'))
        p.m_nDriveMask |= 1u << (u.letter - 'A');
    ASSERT_EQ(zyk::CVersionFactory::Instance()->accessMode(), zyk::CVersionFactory::ACCESS_RAW);

    {
        CDeviceHandle h(&p, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(h.open(6, -1), INVALID_HANDLE_VALUE);
        ASSERT_STREQ(p.path(6, -1), "\\\\.\\E:");
        std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, c.fsType, 0));
        ASSERT_NE(fat, nullptr);
        zyk::CFormatParams params(c.fsType);
        params.setLabel("ROADTEST");
        ASSERT_EQ(fat->format(params, nullptr, 0), ZYK_OK);
        char bootLabel[12] = {}, dirLabel[12] = {};
        ASSERT_EQ(fat->getLabels(bootLabel, dirLabel, 0), ZYK_OK);
        // A FAT directory label fills eleven bytes: eight letters here and three blanks.
        EXPECT_STREQ(dirLabel, "ROADTEST   ") << "padded with blanks";
    }

    // The zone is the start of the flash image (sector n at byte n x 512).
    const std::string image = (current().folder().drivesDir() / "stick" / qmsim::IMAGE_FILE).string();
    unsigned char mbr[512] = {};
    {
        std::ifstream in(image, std::ios::binary);
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(mbr), sizeof mbr));
    }
    ASSERT_EQ(mbr[510], 0x55);
    ASSERT_EQ(mbr[511], 0xAA);
    // The first partition entry starts at byte 446, with its type at offset 4, first sector at 8
    // and sector count at 12.
    const unsigned char* entry = mbr + 446;
    EXPECT_EQ(entry[4], c.partitionType);
    const uint32_t start = le32(entry + 8), count = le32(entry + 12);
    // For 16 MiB the sum must be 32768 sectors.
    EXPECT_EQ(uint64_t(start) + count, (c.megabytes << 20) / 512) << "the partition fills the zone";

    const std::string part = (current().root() / "part.img").string();
    ASSERT_TRUE(qmtest::extractSectors(image, start, count, part));
    // The -n option keeps fsck.fat from changing the copy, so repairs are only announced in its
    // output.
    const qmtest::ToolResult r = qmtest::runTool("fsck.fat -n -v '" + part + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.fsckKind), std::string::npos) << r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // Leaving out the first letter matches both "Warning" and "warning".
        EXPECT_EQ(line.find("arning"), std::string::npos) << r.output;
        EXPECT_EQ(line.find("will be"), std::string::npos) << "a repair fsck.fat would make: " << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FatRoadTest,
                         ::testing::Values(Case{16, 0, "12 bit entries", 0x04},
                                           Case{32, 0, "16 bit entries", 0x04},
                                           Case{64, 0, "16 bit entries", 0x06},
                                           Case{64, 2, "32 bit entries", 0x0B}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             // Test names must be unique and alphanumeric; 64 MiB occurs twice, so
                             // the type is part of the name.
                             return std::to_string(i.param.megabytes) + "MiBType" + std::to_string(i.param.fsType);
                         });

} // namespace
