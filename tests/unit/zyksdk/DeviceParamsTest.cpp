// The device descriptor: text widths and trimming, serial validity, path slots.
#include "CaptureSink.h"
#include "DeviceParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zyk::CDeviceParams;

// Each text field has a fixed width: 16 characters for the serial number and the product, 8 for
// the vendor. Trailing blanks go only when the text fills that width. "Q-Trn" plus three blanks is
// exactly 8 characters and is trimmed, while a 12-character serial keeps its two blanks.
TEST(DeviceParamsTest, TextsAreCutToTheirWidthAndTrimmedOnlyWhenFull) {
    struct Row {
        const char* in;
        const char* serial;
    } rows[] = {
        {"ABCDEFGHIJ      ", "ABCDEFGHIJ"},          // 16 characters, six trailing blanks
        {"ABCDEFGHIJ  ", "ABCDEFGHIJ  "},            // 12 characters: blanks kept
        {"                ", ""},                    // all blanks: the scan stops at the start
        {"0123456789ABCDEFXYZ", "0123456789ABCDEF"}, // cut to 16
        {"", ""},
    };
    for (const auto& r : rows) {
        CDeviceParams p;
        p.setSerialNumber(r.in);
        EXPECT_STREQ(p.serialNumber(), r.serial) << '"' << r.in << '"';
    }
    CDeviceParams p;
    p.setVendorString("Q-Trn   ");
    EXPECT_STREQ(p.vendorString(), "Q-Trn");
    p.setVendorString("VENDORTEXTLONG");
    EXPECT_STREQ(p.vendorString(), "VENDORTE");
    p.setProductString("Pocketron       ");
    EXPECT_STREQ(p.productString(), "Pocketron");
    p.setProductString(nullptr);
    EXPECT_STREQ(p.productString(), "Pocketron") << "a null text changes nothing";

    // A text from the drive need not be terminated: only its width is read.
    char raw[8];
    // The array has no terminating zero, so a setter that called strlen on it would run past its
    // end.
    std::memset(raw, 'V', sizeof(raw));
    p.setVendorString(raw);
    EXPECT_STREQ(p.vendorString(), "VVVVVVVV");
}

// Kind 0 accepts only the full 16 characters, so 3 and 17 both fail. Kinds 1 and 2 accept the
// short "ABC" as well, but an empty or null serial is refused in each row that tries one.
TEST(DeviceParamsTest, SerialValidityByKind) {
    struct Row {
        const char* serial;
        int kind;
        bool valid;
    } rows[] = {{"0123456789ABCDEF", 0, true},
                {"ABC", 0, false},
                {"ABC", 1, true},
                {"ABC", 2, true},
                {"", 0, false},
                {"", 1, false},
                {"", 2, false},
                {nullptr, 1, false},
                {"0123456789ABCDEF0", 0, false}};
    for (const auto& r : rows) {
        CDeviceParams p;
        // The kind is read from the descriptor, while the serial under test is passed on its own
        // and is not stored in it.
        p.m_nKind = r.kind;
        EXPECT_EQ(CDeviceParams::IsValidSerialNumber(r.serial, p), r.valid)
            << (r.serial ? r.serial : "(null)") << " kind " << r.kind;
    }
}

// A reset returns the mask, the serial and the zone geometry to their empty values, but the
// firmware version set before it must survive.
TEST(DeviceParamsTest, DefaultsAndResetKeepTheFirmwareVersion) {
    CDeviceParams p;
    EXPECT_EQ(p.m_nDeviceNumber, -1);
    EXPECT_EQ(p.m_nUsbVendorId, -1);
    EXPECT_EQ(p.m_nState, 300);
    EXPECT_EQ(p.m_nDeviceType, 0);
    p.m_firmwareVersion = zyk::CVersion("4.52");
    p.m_nDriveMask = 0x30;
    p.setSerialNumber("0123456789ABCDEF");
    p.setZoneGeometry(100, 8);
    p.reset();
    EXPECT_EQ(p.m_firmwareVersion, zyk::CVersion("4.52"));
    EXPECT_EQ(p.m_nDriveMask, 0u);
    EXPECT_STREQ(p.serialNumber(), "");
    // Both start at 1 so that the zeros below prove that zoneGeometry wrote them.
    unsigned total = 1, unit = 1;
    p.zoneGeometry(total, unit);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(unit, 0u);
}

TEST(DeviceParamsTest, CopiesCarryTextsPathsAndCache) {
    CDeviceParams p;
    p.setSerialNumber("0123456789ABCDEF");
    p.setVendorString("Q-Trn");
    p.m_nDriveMask = 1u << 4;
    // Mode 6 stores the path in slot 1 and is remembered as the last mode; the third argument, 4,
    // becomes the cached index. The copy has to carry all three.
    p.setPath("\\\\.\\E:", 6, 4);
    CDeviceParams copy(p);
    EXPECT_STREQ(copy.serialNumber(), "0123456789ABCDEF");
    EXPECT_STREQ(copy.vendorString(), "Q-Trn");
    EXPECT_EQ(copy.m_nDriveMask, 1u << 4);
    EXPECT_STREQ(copy.m_paths.m_szPath[1], "\\\\.\\E:");
    EXPECT_EQ(copy.m_paths.m_nCachedIndex, 4);
    EXPECT_EQ(copy.m_paths.m_nLastMode, 6);
    CDeviceParams other;
    other = copy;
    // Self-assignment must not clear the texts before they are copied.
    other = other;
    EXPECT_STREQ(other.serialNumber(), "0123456789ABCDEF");
}

class DeviceParamsPathTest : public zyktest::LoggerCaptureTest {};

// Modes 0 and 4 use slot 0, mode 6 uses slot 1 and mode 2 uses slot 2. A mode without a slot, such
// as 3, stores nothing and logs an alert.
TEST_F(DeviceParamsPathTest, SlotsByModeAndOverlongPaths) {
    CDeviceParams p;
    p.setPath("\\\\.\\D:", 0, -1);
    p.setPath("\\\\.\\E:", 6, -1);
    p.setPath("\\\\.\\F:", 2, -1);
    EXPECT_STREQ(p.m_paths.m_szPath[0], "\\\\.\\D:");
    EXPECT_STREQ(p.m_paths.m_szPath[1], "\\\\.\\E:");
    EXPECT_STREQ(p.m_paths.m_szPath[2], "\\\\.\\F:");
    p.setPath("\\\\?\\hid#1", 4, -1);
    EXPECT_STREQ(p.m_paths.m_szPath[0], "\\\\?\\hid#1") << "modes 0 and 4 share a slot";
    // A stored path is returned as it is while the index is -1 or the cached one.
    EXPECT_STREQ(p.path(6, -1), "\\\\.\\E:");
    EXPECT_TRUE(linesAt(zyk::LOG_ALERT).empty());

    // Of the 300 characters 255 are kept, and the failed length check is logged as one alert.
    std::string longPath(300, 'x');
    p.setPath(longPath.c_str(), 6, -1);
    EXPECT_EQ(std::strlen(p.m_paths.m_szPath[1]), 255u);
    auto alerts = linesAt(zyk::LOG_ALERT);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("[strlen(szPath) < PATH_LEN]"), std::string::npos) << alerts[0];

    // The earlier alert is dropped first, so the two counted below come from the setPath and path
    // calls with mode 3.
    m_sink.clear();
    p.setPath("\\\\.\\G:", 3, -1);
    EXPECT_EQ(p.path(3, -1), nullptr);
    ASSERT_EQ(linesAt(zyk::LOG_ALERT).size(), 2u);
    EXPECT_NE(linesAt(zyk::LOG_ALERT)[0].find("[false]"), std::string::npos);

    // Clearing the paths also clears the drive mask, not just the three texts.
    p.m_nDriveMask = 0x30;
    p.clearPaths();
    EXPECT_EQ(p.m_nDriveMask, 0u);
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_STREQ(p.m_paths.m_szPath[slot], "");
}

} // namespace

namespace {

TEST(DeviceParamsTest, SettersGivenTheirOwnFieldKeepIt) {
    // The field's own text, or a text starting inside it, is read before the field is
    // cleared.
    CDeviceParams p;
    p.setSerialNumber("0123456789ABCDEF");
    p.setSerialNumber(p.serialNumber());
    EXPECT_STREQ(p.serialNumber(), "0123456789ABCDEF");
    // Source and destination overlap here: the text starts 4 characters into the field, so "0123"
    // is skipped and the other 12 characters remain.
    p.setSerialNumber(p.serialNumber() + 4);
    EXPECT_STREQ(p.serialNumber(), "456789ABCDEF");
    p.setVendorString("Q-Trn");
    p.setVendorString(p.vendorString());
    EXPECT_STREQ(p.vendorString(), "Q-Trn");
    // At 14 characters the text is shorter than the 16-character field, so its two blanks must
    // survive the round trip too.
    p.setProductString("Pocketron 20  ");
    p.setProductString(p.productString());
    EXPECT_STREQ(p.productString(), "Pocketron 20  ");

    p.setPath("\\\\.\\E:", 6, 2);
    p.setPath(p.m_paths.m_szPath[1], 6, 3);
    EXPECT_STREQ(p.m_paths.m_szPath[1], "\\\\.\\E:");
    EXPECT_EQ(p.m_paths.m_nCachedIndex, 3);
    // The offset of 4 skips the two backslashes, the dot and the third backslash, which leaves
    // "E:".
    p.setPath(p.m_paths.m_szPath[1] + 4, 6, -1);
    EXPECT_STREQ(p.m_paths.m_szPath[1], "E:");
}

} // namespace
