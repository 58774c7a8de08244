// Identification of plugged drives with raw device access: INQUIRY, the vendor tables and the
// vendor commands, and with init flag 0x1000 the list of identifiers.
#include "ToolkitMachine.h"

#include "DeviceParams.h"
#include "RegistryHandler.h"
#include "SDKUtils.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct IdentifyCase {
    const char* name;
    const char* firmware;
    const char* vendor;
    const char* product;
    bool foreign;
    unsigned int flags;
    int answer;         // of validateDevice
    const char* serial; // expected serial on 0 (null: the profile's), "" for an instance id
    int kind;
};

const IdentifyCase kCases[] = {
    {"Revision190IsNotOurs", "1.90", "Q-Trn", "Pocketron", false, 0, 1, nullptr, 0},
    {"Revision260QTronicsPrefixMatches", "2.60", "Q-Tronics", "Pocketron Pro", false, 0, 0, nullptr, 0},
    {"Revision260OtherMakerIsNotOurs", "2.60", "Acme", "Pocketron", false, 0, 1, nullptr, 0},
    {"Current452", "4.52", "Q-Trn", "Pocketron", false, 0, 0, nullptr, 0},
    {"OemWithoutListIsNotOurs", "4.52", "KAMRO", "SILVER PLATE", false, 0, 1, nullptr, 0},
    {"OemWithListIsKind1", "4.52", "KAMRO", "SILVER PLATE", false, 0x1000, 0, "", 1},
    {"ForeignWithListIsKind2", "4.52", "Acme", "Stick", true, 0x1000, 0, "", 2},
};

void PrintTo(const IdentifyCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceIdentificationTest : public zyktest::ToolkitMachineTest,
                                 public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(DeviceIdentificationTest, AnswerAndDescriptor) {
    const IdentifyCase& c = GetParam();
    zyktest::adoptMachine(c.flags);
    qmsim::DriveProfile profile = qmtest::testDriveProfile("IDNT000000000001", 0);
    profile.firmware = c.firmware;
    profile.vendor = c.vendor;
    profile.product = c.product;
    profile.foreign = c.foreign;
    profile.hid = false;
    qmtest::makeDrive(machine(), "d", profile);
    auto units = qmtest::plugDrive("d");
    ASSERT_FALSE(units.empty());

    zyk::CDeviceParams params;
    params.m_nDriveMask = 1u << (units.front().letter - 'A');
    params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    int answer = zyk::CSDKUtils::validateDevice(params);
    // A fresh plug may still hold a unit attention: the next test decides.
    for (int i = 0; answer == 2 && i < 5; ++i)
        answer = zyk::CSDKUtils::validateDevice(params);
    ASSERT_EQ(answer, c.answer);
    if (answer != 0)
        return;
    EXPECT_EQ(params.m_nKind, c.kind);
    EXPECT_EQ(params.m_nState, 0);
    if (c.serial == nullptr) {
        EXPECT_STREQ(params.serialNumber(), "IDNT000000000001");
    } else {
        // Taken from the USB instance id of the drive's letter (kind 1: the part after its last "_").
        char root[4] = {units.front().letter, ':', '\\', 0};
        std::string id = zyk::getUSBInstanceIdOfDrive(root);
        ASSERT_FALSE(id.empty());
        if (c.kind == 1 && id.rfind('_') != std::string::npos)
            id = id.substr(id.rfind('_') + 1);
        zyk::CDeviceParams expected;
        expected.setSerialNumber(id.c_str());
        EXPECT_STREQ(params.serialNumber(), expected.serialNumber());
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, DeviceIdentificationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IdentifyCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
