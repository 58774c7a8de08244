/*
 * Checks what a simulated drive keeps on disk: the profile and state texts, the sizes in them, and
 * the folder with its flash image. Profiles and states are written to text, read back and compared
 * as text, while malformed input has to be refused with a message naming the cause. The folder
 * tests create a drive in a temporary directory, then inspect its files or damage them before
 * opening it. The parameterized cases at the end concentrate on capacities near the limits of
 * their number types.
 */
#include "DriveTestSupport.h"

#include "sim/drive/DriveProfile.h"
#include "sim/drive/FirmwareVersion.h"

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qmsim;
using drivetest::TempFolder;

// Most fields are moved away from the defaults first, so that one lost on the way shows up as a
// difference. Comparing the two texts covers whatever toText writes, and the single checks after
// it catch a value that is written wrongly both times.
TEST(DriveProfile, TextRoundTripKeepsEveryField) {
    DriveProfile p = defaultDriveProfile();
    p.firmware = "4.70E";
    p.capacityBytes = 3ull << 30;
    p.allocationUnit = 4096;
    p.hid = false;
    p.hidProductId = 0x1234;
    p.cdAreaBytes = 0;
    p.cryptoType = 1;
    DriveProfile back;
    std::string error;
    ASSERT_TRUE(DriveProfile::fromText(p.toText(), back, error)) << error;
    EXPECT_EQ(back.toText(), p.toText());
    EXPECT_EQ(back.capacityBytes, 3ull << 30);
    EXPECT_EQ(back.hidProductId, 0x1234);
    EXPECT_FALSE(back.hid);
}

TEST(DriveProfile, DefaultIsCurrentDriveWithFreshSerial) {
    DriveProfile a = defaultDriveProfile();
    DriveProfile b = defaultDriveProfile();
    EXPECT_EQ(a.validate(), "");
    EXPECT_EQ(a.capacityBytes, 256ull << 20);
    // The default drive belongs to the firmware line from 4.3 on, where 4.3 itself counts as not
    // below.
    EXPECT_FALSE(FirmwareVersion(a.firmware).below("4.3"));
    EXPECT_EQ(a.serial.size(), 16u);
    EXPECT_NE(a.serial, b.serial);
}

TEST(DriveProfile, MalformedFilesAreRefusedWithTheReason) {
    // The reason is a piece of the expected message, so a line refused for another cause fails the
    // test. Some rows do not parse at all (lots), others parse and break a limit: 0x10000 is one
    // more than a 16-bit product ID holds.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"serial = 0123456789ABCDEF\nfirmwre = 4.52\n", "unknown key"},
        {"serial = 0123456789ABCDEF\ncapacity = lots\n", "bad value for capacity"},
        {"serial = 0123456789ABCDEF\ncapacity = 1000\n", "capacity"},
        {"serial = SHORT\n", "serial"},
        {"serial = 0123456789ABCDEF\nfirmware = x.52\n", "firmware"},
        {"serial = 0123456789ABCDEF\nvendor = ABCDEFGHIJ\n", "vendor"},
        {"serial = 0123456789ABCDEF\nhid_product_id = 0x10000\n", "hid_product_id"},
        {"just words\n", "key = value"},
    };
    for (const Case& c : cases) {
        DriveProfile p;
        std::string error;
        EXPECT_FALSE(DriveProfile::fromText(c.text, p, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(DriveStore, CreateMakesSparseImageAndRefusesASecondDrive) {
    TempFolder tmp;
    // The folders m and drives do not exist yet, so createDriveFolder has to make the parents too.
    std::string folder = tmp.path() + "/m/drives/D1";
    std::string error;
    DriveProfile p = drivetest::testProfile();
    p.capacityBytes = 1ull << 30;
    ASSERT_TRUE(createDriveFolder(folder, p, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/flash.img").c_str(), &st), 0);
    FlashLayout layout = FlashLayout::forProfile(p);
    EXPECT_EQ(uint64_t(st.st_size), layout.imageBytes);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. An image for
    // a 1 GiB drive must take up less than 1 MiB before anything is written to it.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 1u << 20) << "image must be sparse";
    EXPECT_EQ(::access((folder + "/state.txt").c_str(), F_OK), 0);
    EXPECT_FALSE(createDriveFolder(folder, p, error));
    EXPECT_NE(error.find("already"), std::string::npos);
}

TEST(DriveStore, LayoutLeavesRoomForHiddenAndCdAreasAfterTheUnits) {
    DriveProfile p = drivetest::testProfile();
    p.cdAreaBytes = 8ull << 20;
    FlashLayout l = FlashLayout::forProfile(p);
    EXPECT_EQ(l.unitsOffset, 0u);
    EXPECT_EQ(l.unitsBytes, p.capacityBytes);
    // The areas follow one another as units, hidden, CD. The comparisons allow a gap between two
    // areas but no overlap.
    EXPECT_GE(l.hiddenOffset, l.unitsOffset + l.unitsBytes);
    EXPECT_GT(l.hiddenBytes, 0u);
    EXPECT_GE(l.cdOffset, l.hiddenOffset + l.hiddenBytes);
    EXPECT_EQ(l.cdBytes, 8ull << 20);
    EXPECT_GE(l.imageBytes, l.cdOffset + l.cdBytes);
}

TEST(DriveStore, OpenFailsCleanlyOnMissingOrDamagedFiles) {
    TempFolder tmp;
    std::string error;
    EXPECT_FALSE(DriveFirmware::open(tmp.path() + "/nothing", error));
    EXPECT_FALSE(error.empty());

    std::string folder = tmp.path() + "/d";
    ASSERT_TRUE(createDriveFolder(folder, drivetest::testProfile(), error)) << error;
    // Replaces a good state file with one of an unknown layout number, so that nothing else in the
    // folder can be the cause of the refusal.
    ASSERT_TRUE(writeFileAtomically(folder + "/state.txt", "layout = 99\n", error));
    EXPECT_FALSE(DriveFirmware::open(folder, error));
    EXPECT_NE(error.find("layout"), std::string::npos);
}

TEST(DriveStore, AtomicWriteLeavesNoTemporaryAndReplacesContent) {
    TempFolder tmp;
    std::string path = tmp.path() + "/f.txt";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, "one\n", error));
    ASSERT_TRUE(writeFileAtomically(path, "two\n", error));
    std::string text;
    ASSERT_TRUE(readTextFile(path, text, error));
    EXPECT_EQ(text, "two\n");
    // The new content goes through a file with .tmp added to the name, which must be gone once the
    // write has succeeded.
    EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0);
}

TEST(DriveStore, StateTextRoundTripsAndSkipsKeysOfNewerFirmware) {
    DriveState s;
    s.configMode = 2;
    s.cdSectors = 4096;
    s.secureSectors = 100;
    s.loggedIn = 1;
    s.failedAttempts = 3;
    s.protectWords[0] = 2;
    DriveState back;
    std::string error;
    // An unknown key is skipped here, whereas a profile with one is refused. The skipped key is
    // not kept, so the text written back equals the original.
    ASSERT_TRUE(DriveState::fromText(s.toText() + "twin_key = abc\n", back, error)) << error;
    EXPECT_EQ(back.toText(), s.toText());
    EXPECT_FALSE(DriveState::fromText("logged_in = yes\n", back, error));
    // 99999999999 is above 4294967295, the largest value of a 32-bit count.
    EXPECT_FALSE(DriveState::fromText("failed_attempts = 99999999999\n", back, error));
    EXPECT_FALSE(DriveState::fromText("no equals sign\n", back, error));
}

// Every capacity the profile accepts is read back as it was written, whatever unit its text
// takes (the byte counts above 16 GiB once overflowed the reader's bound).
struct CapacityCase {
    const char* name;
    uint64_t bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CapacityCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CapacityCase& c, std::ostream* os) {
    *os << c.name << " (" << c.bytes << " bytes)";
}

class DriveProfileCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(DriveProfileCapacity, RoundTripsThroughTheProfileText) {
    DriveProfile p = defaultDriveProfile();
    p.capacityBytes = GetParam().bytes;
    p.cdAreaBytes = 0;
    ASSERT_EQ(p.validate(), "");
    DriveProfile back;
    std::string error;
    ASSERT_TRUE(DriveProfile::fromText(p.toText(), back, error)) << error << "\n" << p.toText();
    EXPECT_EQ(back.capacityBytes, GetParam().bytes);
}

// Sizes with an odd 512 bytes are no whole number of KiB and can only be written as plain bytes:
// 16 GiB + 512 is 17179869696. The largest case is 4294967295 sectors, 512 bytes short of 2 TiB.
INSTANTIATE_TEST_SUITE_P(Sizes, DriveProfileCapacity,
                         ::testing::Values(CapacityCase{"OneMiB", 1ull << 20},
                                           CapacityCase{"OddSectorsBelow16GiB", (1ull << 33) + 512},
                                           CapacityCase{"OddSectorsAbove16GiB", (16ull << 30) + 512},
                                           CapacityCase{"KiBMultipleAbove16GiB", (20ull << 30) + 1024},
                                           CapacityCase{"OneTiB", 1ull << 40},
                                           CapacityCase{"LargestSectorCount", 0xFFFFFFFFull * 512}),
                         [](const ::testing::TestParamInfo<CapacityCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DriveProfile, SizesTakeEverySuffixAndRefuseOverflow) {
    // Both overflow rows stand for 2^64, one more than 64 bits hold: 16777216T is 2^24 times 2^40,
    // so its digits alone fit and the overflow comes from applying the suffix.
    const struct {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"4096", true, 4096},
        {"64K", true, 64ull << 10},
        {"256m", true, 256ull << 20},
        {"2G", true, 2ull << 30},
        {"1T", true, 1ull << 40},
        {"17179869696", true, 17179869696ull},
        {"16777216T", false, 0},
        {"18446744073709551616", false, 0},
        {"2X", false, 0},
        {"", false, 0},
        {"T", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(parseSize(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(DriveProfile, CapacityBeyondA32BitSectorCountIsRefused) {
    DriveProfile p = defaultDriveProfile();
    p.capacityBytes = 0xFFFFFFFFull * 512;
    EXPECT_EQ(p.validate(), "");
    p.capacityBytes = 0x100000000ull * 512; // one sector more than a 32-bit count holds
    EXPECT_NE(p.validate().find("capacity"), std::string::npos) << p.validate();
}

TEST(DriveProfile, SwitchesReadOnAndOffAsYesAndNo) {
    DriveProfile p;
    std::string error;
    ASSERT_TRUE(DriveProfile::fromText("serial = 0123456789ABCDEF\nhid = off\n", p, error)) << error;
    EXPECT_FALSE(p.hid);
    // The same profile object is read into again, so "on" has to set the switch back and not
    // merely leave a default in place.
    ASSERT_TRUE(DriveProfile::fromText("serial = 0123456789ABCDEF\nhid = on\n", p, error)) << error;
    EXPECT_TRUE(p.hid);
}

// The key list qmsim's "drive set" checks against is the one the reader and writer use.
TEST(DriveProfile, KeyListMatchesTheProfileText) {
    DriveProfile p = defaultDriveProfile();
    // The texts are compared with foreign set, where the profile text holds each key of the list.
    p.foreign = true;
    std::istringstream text(p.toText());
    std::string line;
    std::vector<std::string> written;
    while (std::getline(text, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The key ends at the first space, so "serial = X" gives "serial".
        written.push_back(line.substr(0, line.find(' ')));
    }
    // Comparing the vectors checks the order as well, and a key written twice would fail too.
    EXPECT_EQ(written, DriveProfile::keys());
}
