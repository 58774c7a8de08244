// What each platform and access mode gets from the factories, and the drive utilities that
// need no machine.
#include "DeviceHandle.h"
#include "DeviceIdentifier.h"
#include "DeviceParams.h"
#include "PlatformFactory.h"
#include "SDKUtils.h"
#include "VersionFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zyk::CommandSetKind;
using zyk::ConnectEventKind;
using zyk::CPlatformFactory;
using zyk::CVersionFactory;
using zyk::SCSIExecKind;

// Each row gives the three choices made for one platform number. The path column holds plain
// integers because devicePathKindFor is compared with an int, and the last column is the value
// connectEventKindFor writes through its pointer.
TEST(FactoryChoiceTest, ExecutorPathProviderAndConnectEventPerPlatform) {
    struct Row {
        int platform;
        SCSIExecKind exec;
        int path; // 0 NT, 1 Win9x, 2 none
        ConnectEventKind connect;
        int parameter;
    } rows[] = {
        {0, SCSIExecKind::WinNT, 0, ConnectEventKind::None, 0},
        {1, SCSIExecKind::WinNT, 0, ConnectEventKind::None, 0},
        {2, SCSIExecKind::Win98, 1, ConnectEventKind::Win, 0},
        {3, SCSIExecKind::Win98, 1, ConnectEventKind::Win, 0},
        {4, SCSIExecKind::WinMe, 2, ConnectEventKind::WinMe, 0},
        {5, SCSIExecKind::WinNT, 0, ConnectEventKind::None, 0},
        {6, SCSIExecKind::WinNT, 0, ConnectEventKind::Win, 6},
        {7, SCSIExecKind::WinNT, 0, ConnectEventKind::Win, 6},
        {8, SCSIExecKind::WinNT, 0, ConnectEventKind::Win, 6},
        {9, SCSIExecKind::WinNT, 0, ConnectEventKind::Win, 6},
        {10, SCSIExecKind::WinNT, 0, ConnectEventKind::Win, 8},
        {11, SCSIExecKind::WinNT, 0, ConnectEventKind::Win, 8},
        {12, SCSIExecKind::WinNT, 0, ConnectEventKind::Win, 8},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("platform " + std::to_string(r.platform));
        EXPECT_EQ(CPlatformFactory::scsiExecKindFor(r.platform), r.exec);
        EXPECT_EQ(CPlatformFactory::devicePathKindFor(r.platform), r.path);
        // Starting from -1, which no row expects, shows that the parameter is written even where
        // the kind is None and the expected value is 0.
        int parameter = -1;
        EXPECT_EQ(CPlatformFactory::connectEventKindFor(r.platform, &parameter), r.connect);
        EXPECT_EQ(parameter, r.parameter);
    }
}

TEST(FactoryChoiceTest, AccessModeChoices) {
    // Without raw access only HID devices get a working executor.
    EXPECT_EQ(CVersionFactory::commandSetKindFor(CVersionFactory::ACCESS_NONE, zyk::DEVICE_TYPE_HID),
              CommandSetKind::HID);
    EXPECT_EQ(CVersionFactory::commandSetKindFor(CVersionFactory::ACCESS_NONE, zyk::DEVICE_TYPE_REMOVABLE),
              CommandSetKind::None);
    EXPECT_EQ(CVersionFactory::commandSetKindFor(CVersionFactory::ACCESS_NONE, zyk::DEVICE_TYPE_CDROM),
              CommandSetKind::None);
    // With raw access the device type makes no difference: all four types get the SCSI command
    // set, including type 4, which goes to the HID validator below.
    for (int type : {0, 2, 4, 6})
        EXPECT_EQ(CVersionFactory::commandSetKindFor(CVersionFactory::ACCESS_RAW, type),
                  CommandSetKind::SCSI);
    EXPECT_EQ(CVersionFactory::sectorIOKindFor(CVersionFactory::ACCESS_RAW),
              static_cast<int>(zyk::SectorIOKind::SCSI));
    EXPECT_EQ(CVersionFactory::sectorIOKindFor(CVersionFactory::ACCESS_NONE),
              static_cast<int>(zyk::SectorIOKind::None));
    EXPECT_EQ(CVersionFactory::sectorIOKindFor(0), -1);

    // Type 4 gets the HID validator with or without privilege. Privilege gives types 2 and 6 the
    // raw one; without it type 2 falls back to the CD validator, and types 0 and 6 to the disk
    // validator.
    struct Row {
        int type;
        bool privileged;
        int validator;
    } rows[] = {{4, true, CVersionFactory::VALIDATOR_HID},  {4, false, CVersionFactory::VALIDATOR_HID},
                {2, true, CVersionFactory::VALIDATOR_RAW},  {6, true, CVersionFactory::VALIDATOR_RAW},
                {2, false, CVersionFactory::VALIDATOR_CD},  {6, false, CVersionFactory::VALIDATOR_DISK},
                {0, false, CVersionFactory::VALIDATOR_DISK}};
    for (const auto& r : rows)
        EXPECT_EQ(CVersionFactory::validatorFor(r.type, r.privileged), r.validator)
            << r.type << " " << r.privileged;
}

TEST(DriveUtilsTest, DriveMaskToPaths) {
    // Bit 0 stands for A, so bits 2 and 4 are C and E. Each entry takes 4 bytes with its
    // terminator, and one more zero closes the list: 2 * 4 + 1 = 9.
    const unsigned mask = (1u << 2) | (1u << 4);
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    unsigned size = 9;
    EXPECT_EQ(zyk::CSDKUtils::driveMaskToPaths(mask, buffer, size), ZYK_OK);
    // The explicit length is needed because the text contains zeros; without it the string would
    // end after the first entry.
    EXPECT_EQ(std::string(buffer, 9), std::string("C:\\\0E:\\\0\0", 9));
    EXPECT_EQ(buffer[9], 'x') << "only size bytes are touched";

    // One byte short of the 9 needed. The call overwrites size with the required length, so size
    // has to be set again before each further call.
    size = 8;
    EXPECT_EQ(zyk::CSDKUtils::driveMaskToPaths(mask, buffer, size), ZYK_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 9u);
    // Five bytes hold one entry of 4 and the closing zero, so even a call that fails leaves a
    // properly ended list.
    size = 5;
    EXPECT_EQ(zyk::CSDKUtils::driveMaskToPaths(mask, buffer, size), ZYK_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buffer, 5), std::string("C:\\\0\0", 5)) << "the entries that fit";
    size = 16;
    // An empty mask is an error rather than an empty list. The mask 0xFC000000 has only bits 26 to
    // 31 set, and the last letter, Z, is bit 25.
    EXPECT_EQ(zyk::CSDKUtils::driveMaskToPaths(0, buffer, size), ZYK_PATH_ERROR);
    EXPECT_EQ(zyk::CSDKUtils::driveMaskToPaths(0xFC000000u, buffer, size), ZYK_PATH_ERROR)
        << "no bit names a letter";

    // E is four letters after A, hence bit 4. A null text and a lower-case letter both give 0, so
    // callers must pass upper case.
    EXPECT_EQ(zyk::CSDKUtils::driveLetterToBit("E:\\"), 1u << 4);
    EXPECT_EQ(zyk::CSDKUtils::driveLetterToBit(nullptr), 0u);
    EXPECT_EQ(zyk::CSDKUtils::driveLetterToBit("e"), 0u);
}

// Answers the capability query from a field instead of a device. The check method calls
// identifyImpl directly and so gets past the open-handle test that identify makes first.
class FakeHID : public zyk::CDeviceIdentifierHIDBase {
public:
    bool ok = true;
    Caps caps;
    int check(zyk::CDeviceHandle& h, zyk::CDeviceParams& p) { return identifyImpl(h, p); }

protected:
    bool queryCaps(HANDLE, Caps& out) override {
        out = caps;
        return ok;
    }
};

TEST(DeviceIdentifierTest, HidCapabilitiesMustMatchExactly) {
    zyk::CDeviceParams params;
    zyk::CDeviceHandle closed(&params, true, 0, 0);
    FakeHID id;
    id.caps = {5, 69, {0xFF00, 0xFE00, 0xFD00}};
    EXPECT_EQ(id.identify(closed, params), zyk::CDeviceIdentifier::HANDLE_NOT_OPEN);
    EXPECT_EQ(id.check(closed, params), zyk::CDeviceIdentifier::IDENTIFIED);
    // Each refusal changes one thing only: first the third usage page, then the second number by
    // one. The matching values are put back before ok is cleared, so the last refusal can come
    // only from the failed query.
    id.caps.inputValueUsagePages[2] = 0xFC00;
    EXPECT_EQ(id.check(closed, params), zyk::CDeviceIdentifier::NOT_THIS_DEVICE);
    id.caps = {5, 68, {0xFF00, 0xFE00, 0xFD00}};
    EXPECT_EQ(id.check(closed, params), zyk::CDeviceIdentifier::NOT_THIS_DEVICE);
    id.caps = {5, 69, {0xFF00, 0xFE00, 0xFD00}};
    id.ok = false;
    EXPECT_EQ(id.check(closed, params), zyk::CDeviceIdentifier::NOT_THIS_DEVICE);
}

} // namespace
