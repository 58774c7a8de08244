// Leaving the bus and coming back, as the firmware asks for it (0x0048, 0x0306), and the units
// the configuration presents at an attach.
#include "DriveTestSupport.h"
#include "CaseNames.h"
#include "sim/drive/StateSettings.h"

using namespace qmsim;
using drivetest::DriveTest;
namespace proto = zyk::protocol;

namespace {

// Lays each value out as four bytes, lowest first: 40 becomes 28 00 00 00, and 40000 (0x9C40)
// becomes 40 9C 00 00. Three values therefore make a 12-byte data phase.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// The values are the 32-bit words of the data phase, in order. The apply member counts only in
// accepted rows, because the test returns before reading it for a refused one.
struct DetachCase {
    const char* name;
    uint16_t code;
    std::vector<uint32_t> values;
    bool accepted;
    bool apply;
};

class DetachCommandTest : public DriveTest, public ::testing::WithParamInterface<DetachCase> {};

TEST_P(DetachCommandTest, OnlyTheKnownValuesDetach) {
    const DetachCase& c = GetParam();
    std::vector<uint8_t> data;
    // words() takes an initializer list, which cannot be made from a vector at run time, so the
    // values are converted one by one and joined in order.
    for (uint32_t v : c.values) {
        auto w = words({v});
        data.insert(data.end(), w.begin(), w.end());
    }
    ScsiResult r = out(vendorCdb(c.code), data);
    // A refused command must leave the drive on the bus, so the event is checked along with the
    // sense. The leave time and the apply flag are not looked at here.
    if (!c.accepted) {
        EXPECT_SENSE(r, sense::InvalidFieldInParameterList);
        EXPECT_EQ(r.busEvent, BusEvent::None);
        return;
    }
    ASSERT_TRUE(r.good()) << senseName(r.sense);
    EXPECT_EQ(r.busEvent, BusEvent::Detach);
    // 40 is the first word of both accepted forms, so one number fits each accepted row.
    EXPECT_EQ(r.leaveAfterMs, 40u);
    EXPECT_EQ(r.applyOnAttach, c.apply);
}

// 0x0048 is accepted with 40, 40000 and a flag of 0 or 1, and the flag comes back as
// applyOnAttach. 0x0306 is accepted with 40 and 4000 and has no flag, so applyOnAttach stays
// false. DetachOtherReturn and SwapOtherReturn give each command the other one's second value,
// which shows that the two are not interchangeable.
INSTANTIATE_TEST_SUITE_P(
    Values, DetachCommandTest,
    ::testing::Values(DetachCase{"DetachFlag0", 0x0048, {40, 40000, 0}, true, false},
                      DetachCase{"DetachFlag1", 0x0048, {40, 40000, 1}, true, true},
                      DetachCase{"DetachFlag2", 0x0048, {40, 40000, 2}, false, false},
                      DetachCase{"DetachOtherLeave", 0x0048, {41, 40000, 0}, false, false},
                      DetachCase{"DetachOtherReturn", 0x0048, {40, 4000, 1}, false, false},
                      DetachCase{"DetachZeroes", 0x0048, {0, 0, 0}, false, false},
                      DetachCase{"Swap", 0x0306, {40, 4000}, true, false},
                      DetachCase{"SwapOtherReturn", 0x0306, {40, 40000}, false, false},
                      DetachCase{"SwapOtherLeave", 0x0306, {0, 4000}, false, false}),
    [](const ::testing::TestParamInfo<DetachCase>& info) { return std::string(info.param.name); });

// 0x0048 needs three words and 0x0306 two. The first request is one word short (8 bytes instead of
// 12) and the second one word long (12 instead of 8). The values themselves are acceptable, so
// only the length can be the reason for the refusal.
TEST_F(DriveTest, DetachCommandsNeedTheirWholeDataPhase) {
    EXPECT_SENSE(out(vendorCdb(0x0048), words({40, 40000})), sense::ParameterListLengthError);
    EXPECT_SENSE(out(vendorCdb(0x0306), words({40, 4000, 0})), sense::ParameterListLengthError);
    EXPECT_SENSE(priv(0x0048, 12).result, sense::DataPhaseError); // the data goes to the drive
}

TEST_F(DriveTest, DetachIsAnsweredOnOlderFirmwareToo) {
    makeDrive(drivetest::testProfile("3.10"));
    ScsiResult r = out(vendorCdb(0x0048), words({40, 40000, 1}));
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.busEvent, BusEvent::Detach);
}

// The configuration decides the units when the drive attaches: a CD-ROM unit exactly in modes 1
// and 2; 0x0360 reports a change at once.
TEST_F(DriveTest, CdUnitFollowsTheModeAtTheNextAttach) {
    std::vector<uint8_t> inquiry = {proto::OP_INQUIRY, 0, 0, 0, 36, 0};
    ASSERT_TRUE(m_drive->hasCdUnit()) << "a drive with a CD area leaves the factory in mode 2";
    EXPECT_EQ(le32(priv(0x0360, 32).data, 0), proto::CONFIG_CD);
    // The last argument picks the unit. Byte 0 of INQUIRY data holds a qualifier in its top three
    // bits and the device type in the low five, so 0x05 is a present unit (qualifier 0) of type 5,
    // a CD-ROM.
    EXPECT_EQ(in(inquiry, 36, 1).data[0], 0x05) << "a CD-ROM on unit 1";

    struct Step {
        const char* setting;
        uint32_t reported;
        // The steps build on each other, starting from mode 2: mode 3 takes the CD unit away, mode
        // 1 brings it back and mode 2 keeps it. Only the first two can show that the units wait
        // for the attach, so the order matters.
        bool cdUnit;
    } steps[] = {{"config_mode=3", 3, false}, {"config_mode=1", 1, true}, {"config_mode=2", 2, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.setting);
        // Taken before the change, because it is compared after the change and before the reopen.
        bool before = m_drive->hasCdUnit();
        std::string error;
        // The settings are applied inside changeState, through the same applyStateSettings that
        // the table test below checks. A refusal puts its reason into why.
        ASSERT_TRUE(m_drive->changeState(
            [&](DriveState& s, std::string& why) {
                return applyStateSettings(m_drive->profile(), s, {step.setting}, why);
            },
            error))
            << error;
        EXPECT_EQ(le32(priv(0x0360, 32).data, 0), step.reported) << "reported at once";
        EXPECT_EQ(m_drive->hasCdUnit(), before) << "the units wait for the attach";
        // The reopen stands for leaving the bus and attaching again. From here the unit must match
        // the mode set above.
        reopen();
        // Checked in two ways: by the drive's own answer here, and by what a host sees on unit 1
        // below. The absent unit's 0x7F is qualifier 3 (3 << 5 = 0x60) with type 0x1F.
        EXPECT_EQ(m_drive->hasCdUnit(), step.cdUnit);
        // INQUIRY names no unit at LUN 1 with qualifier 3; other commands are refused there.
        EXPECT_EQ(in(inquiry, 36, 1).data[0], step.cdUnit ? 0x05 : 0x7F);
        auto capacity = in({proto::OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 1);
        if (step.cdUnit) {
            EXPECT_TRUE(capacity.result.good());
        } else {
            EXPECT_SENSE(capacity.result, sense::LunNotSupported);
        }
    }
}

TEST(DriveCreation, ModeFollowsTheCdArea) {
    drivetest::TempFolder folder;
    // Without a given mode, creation picks 2 when there is a CD area and 3 when there is none. The
    // whole area is configured at first: 8 MiB is 8388608 bytes, or 16384 sectors of 512.
    struct Row {
        const char* name;
        uint64_t cdBytes;
        uint32_t mode;
        uint32_t cdSectors;
    } rows[] = {{"withcd", 8ull << 20, 2, 16384}, {"nocd", 0, 3, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriveProfile p = drivetest::testProfile();
        p.cdAreaBytes = row.cdBytes;
        std::string error, text;
        std::string path = folder.path() + "/" + row.name;
        ASSERT_TRUE(createDriveFolder(path, p, error)) << error;
        // The state is read back through the folder just written, so this checks what creation
        // stored and not only what it computed.
        auto fw = DriveFirmware::open(path, error);
        ASSERT_TRUE(fw) << error;
        EXPECT_EQ(fw->state().configMode, row.mode);
        EXPECT_EQ(fw->state().cdSectors, row.cdSectors);
        EXPECT_EQ(fw->hasCdUnit(), row.cdBytes > 0);
    }
}

TEST(StateSettings, TableChecksValuesAgainstTheProfileAndAppliesAllOrNothing) {
    DriveProfile withCd = drivetest::testProfile();
    withCd.cdAreaBytes = 8ull << 20;
    DriveProfile noCd = withCd;
    noCd.cdAreaBytes = 0;
    // Refused rows expect mode 9 and 0 sectors, the values the state starts with. WholeArea also
    // expects mode 9, because a setting that is not named stays as it was. Sizes are given in
    // bytes or with a suffix but kept in sectors: 4M is 4194304 / 512 = 8192.
    struct Row {
        const char* name;
        const DriveProfile* profile;
        std::vector<std::string> words;
        bool ok;
        uint32_t mode;
        uint32_t cdSectors;
        const char* errorPart;
    } rows[] = {
        {"ModeAndSize", &withCd, {"config_mode=1", "cd_size=4M"}, true, 1, 8192, ""},
        {"RemovableOnlyWithoutCd", &noCd, {"config_mode=3"}, true, 3, 0, ""},
        {"WholeArea", &withCd, {"cd_size=8M"}, true, 9, 16384, ""},
        {"CdModeWithoutCd", &noCd, {"config_mode=2"}, false, 9, 0, "needs a CD area"},
        {"ModeOutOfRange", &withCd, {"config_mode=4"}, false, 9, 0, "config_mode must be"},
        {"ModeNotANumber", &withCd, {"config_mode=two"}, false, 9, 0, "config_mode must be"},
        {"SizeTooLarge", &withCd, {"cd_size=9M"}, false, 9, 0, "larger than"},
        {"SizeNotSectors", &withCd, {"cd_size=1000"}, false, 9, 0, "multiple of 512"},
        {"UnknownKey", &withCd, {"mode=2"}, false, 9, 0, "unknown key 'mode'"},
        {"NoEquals", &withCd, {"config_mode"}, false, 9, 0, "expected KEY=VALUE"},
        {"SecondBadKeepsFirstOut", &withCd, {"config_mode=1", "cd_size=x"}, false, 9, 0, "cd_size"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriveState state;
        state.configMode = 9; // marks "untouched"
        std::string error;
        // SecondBadKeepsFirstOut is the row for all or nothing: config_mode=1 is valid alone, yet
        // the mode must still be 9 after cd_size=x fails.
        EXPECT_EQ(applyStateSettings(*row.profile, state, row.words, error), row.ok) << error;
        EXPECT_EQ(state.configMode, row.mode);
        EXPECT_EQ(state.cdSectors, row.cdSectors);
        EXPECT_NE(error.find(row.errorPart), std::string::npos) << error;
    }
    // The text shows the size in bytes, although the state counts sectors: 100 * 512 = 51200. The
    // mode comes first, and each setting ends its own line.
    DriveState shown;
    shown.configMode = 2;
    shown.cdSectors = 100;
    EXPECT_EQ(stateSettingsText(shown), "config_mode = 2\ncd_size = 51200\n");
}

} // namespace
