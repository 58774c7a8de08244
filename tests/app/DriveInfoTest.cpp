// Drive kinds and volume serial texts of drive letters.
#include "DriveInfo.h"

#include "PluggedStick.h"
#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Compares what CDriveInfo says about a drive letter with what the Win32 volume call reports for
// the same root. C: and an unused letter need no preparation, while the E: test must plug a drive
// before it asks.
class DriveInfoTest : public qmtest::MachineTest {};

TEST_F(DriveInfoTest, RootPathIsLetterColonBackslash)
{
    EXPECT_STREQ(CDriveInfo('E').GetRootPath(), "E:\\");
}

TEST_F(DriveInfoTest, SerialOfDriveCIsItsDecimalSerialFollowedByL)
{
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    CString text = CDriveInfo('C').GetVolumeSerial();
    // The serial is unsigned, so one with its top bit set stays positive: 0x80000001 gives
    // "2147483649l".
    EXPECT_EQ(std::string(text), std::to_string(serial) + "l");
    EXPECT_EQ(CDriveInfo('C').GetDriveType(), UINT(DRIVE_FIXED));
}

TEST_F(DriveInfoTest, LetterWithoutVolumeHasNoSerial)
{
    EXPECT_STREQ(CDriveInfo('Q').GetVolumeSerial(), "");
    EXPECT_EQ(CDriveInfo('Q').GetDriveType(), UINT(DRIVE_NO_ROOT_DIR));
}

TEST_F(DriveInfoTest, PluggedDriveIsRemovableWithASerialText)
{
    qmtest::DriveVolume drive;
    ASSERT_TRUE(qmtest::plugStick(machine(), drive));
    CDriveInfo info('E');
    EXPECT_EQ(info.GetDriveType(), UINT(DRIVE_REMOVABLE));
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA("E:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    CString text = info.GetVolumeSerial();
    // Stops the test on an empty text, whose last index would be -1.
    ASSERT_FALSE(text.IsEmpty());
    EXPECT_EQ(text[text.GetLength() - 1], 'l');
    EXPECT_EQ(std::string(text), std::to_string(serial) + "l");
}

} // namespace
