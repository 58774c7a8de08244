// The CD API's sizes and refusals over a simulated drive on an XP SP2 machine: the size rounding
// of older firmware and of generation 5, the limits, configurations the drive or the arguments
// refuse before anything changes, and the secure CD area's commands.
#include "CDImpl.h"
#include "ChildProcess.h"
#include "LocalHandle.h"
#include "PrivateCommands.h"
#include "SecureSession.h"
#include "RecordingCallback.h"
#include "StatusCallback.h"
#include "ToolkitMachine.h"
#include "WinEvent.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using qmtest::runQmsim;

// Creates a simulated drive with qmsim, plugs it in and calls CCDImpl on it, then checks the
// returned status against the private commands the drive's firmware logged. makeDrive has to come
// first in a test: it fills m_fw, m_impl and m_cd and empties the command log, so later counts
// cover just the calls under test. The parameterised suites feed tables of sizes or drive states
// through the same fixture. Most refusals are checked from both sides, by the status returned and
// by the command missing from the log.
constexpr const char* kSerial = "5E55104A11CE0C0F";
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;

// Reports come within ten minutes (machine time).
class ReportingCallback : public zyktest::RecordingCallback {
public:
    ReportingCallback() : RecordingCallback(600000) {}
};

// Initialised by position, so callers depend on the order firmware, capacity, CD size, state;
// makeDrive({}) takes the defaults. The strings go into the qmsim command lines as they stand.
struct DriveSetup {
    std::string firmware = "4.30";
    std::string capacity = "256M";
    std::string cd = "16M";
    std::string state = "config_mode=3 config_flags=65280";
};

class CdConfigureTest : public zyktest::ToolkitMachineTest {
protected:
    // Serial, firmware version and letter are given both to qmsim and to the CDeviceParams, so
    // m_impl describes the very drive that was plugged in.
    void makeDrive(const DriveSetup& setup) {
        ASSERT_EQ(0, runQmsim("drive create z --firmware " + setup.firmware + " --capacity " +
                              setup.capacity + " --cd " + setup.cd + " --serial " + kSerial)
                         .status);
        ASSERT_EQ(0, runQmsim("drive state z " + setup.state).status);
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        m_fw = machine().pluggedFirmware("z");
        ASSERT_TRUE(m_fw);
        zyk::CDeviceParams p = zyktest::removableParams(kSerial, zyk::CVersion(setup.firmware.c_str()), 'E');
        m_impl = std::make_unique<zyk::CZYKImpl>(p);
        m_cd = std::make_unique<zyk::CCDImpl>(m_impl.get());
        // Drops whatever plugging in and the two constructors sent, so that sent() and
        // privateCodes() start from nothing.
        m_fw->commandLog().clear();
    }
    // Keeps the order of the log, which the tests comparing a whole sequence rely on, and leaves
    // out commands of other kinds.
    std::vector<uint16_t> privateCodes() const {
        std::vector<uint16_t> codes;
        for (const auto& e : m_fw->commandLog().entries())
            if (e.id.kind == qmsim::CommandKind::Private)
                codes.push_back(e.id.code);
        return codes;
    }
    long sent(uint16_t code) const {
        long n = 0;
        for (uint16_t c : privateCodes())
            n += c == code;
        return n;
    }
    // A key the firmware does not list gives "?", which keeps it apart from a row with an empty
    // value.
    std::string stateRow(const std::string& key) const {
        for (const auto& [k, v] : m_fw->stateRows())
            if (k == key)
                return v;
        return "?";
    }

    std::shared_ptr<qmsim::DriveFirmware> m_fw;
    std::unique_ptr<zyk::CZYKImpl> m_impl;
    // Built on a bare pointer to the object m_impl owns; declared after m_impl, it is destroyed
    // before it.
    std::unique_ptr<zyk::CCDImpl> m_cd;
};

// Shared by two suites that read it differently: RoundOnOlderFirmware compares rounded only on
// ZYK_OK, while RoundByTheDrive compares it in every row, so the 0 in its refused rows is a real
// expectation.
struct RoundCase {
    const char* name;
    uint64_t size;
    ZYKStatus status;
    uint64_t rounded; // checked when the status is 0
};

class RoundOnOlderFirmware : public CdConfigureTest, public ::testing::WithParamInterface<RoundCase> {};

// 256 MiB in allocation units of 1 MiB; firmware 4.30 keeps 7 units aside, so a CD area takes
// what is left of whole units once the public units are cut down to the request plus 6144
// bytes of room.
TEST_P(RoundOnOlderFirmware, RoundsToWholeUnitsOfTheSplit) {
    makeDrive({});
    const RoundCase& c = GetParam();
    // A value no row expects, so a call that returns ZYK_OK without writing its result fails the
    // comparison.
    uint64_t rounded = 12345;
    EXPECT_EQ(m_cd->roundCDSize(c.size, rounded), c.status);
    if (c.status == ZYK_OK) {
        EXPECT_EQ(rounded, c.rounded);
    }
    EXPECT_EQ(sent(0x0415), 0) << "older firmware rounds on the host";
}

// With 256 units, 8 MiB plus 6144 bytes leaves 247 whole public units, so the CD takes 9. A
// request of 9 MiB - 6144 fills those 9 exactly; one byte more leaves 246 public units and gives
// 10. At 248 MiB there are 7 public units left, just enough for the 7 spare ones; at 249 MiB only
// 6 remain and the split is refused.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundOnOlderFirmware,
                         ::testing::Values(RoundCase{"Zero", 0, ZYK_OK, 0},
                                           // Too small for the 7 units the firmware keeps aside.
                                           RoundCase{"OneMebibyte", MiB, ZYK_WRONG_PARAMETERS, 0},
                                           RoundCase{"EightMebibytes", 8 * MiB, ZYK_OK, 9 * MiB},
                                           RoundCase{"JustFitsNineUnits", 9 * MiB - 6144, ZYK_OK, 9 * MiB},
                                           RoundCase{"OneByteMoreTakesTen", 9 * MiB - 6143, ZYK_OK, 10 * MiB},
                                           RoundCase{"HundredMebibytes", 100 * MiB, ZYK_OK, 101 * MiB},
                                           RoundCase{"LargestThatFits", 248 * MiB, ZYK_OK, 249 * MiB},
                                           // The spare units would be more than the public part: no split.
                                           RoundCase{"NoRoomLeft", 249 * MiB, ZYK_WRONG_PARAMETERS, 0},
                                           RoundCase{"WholeDrive", 256 * MiB, ZYK_WRONG_PARAMETERS, 0},
                                           RoundCase{"AboveTheDrive", 300 * MiB, ZYK_WRONG_PARAMETERS, 0},
                                           RoundCase{"Above4GiB", 5 * GiB, ZYK_WRONG_PARAMETERS, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class RoundByTheDrive : public CdConfigureTest, public ::testing::WithParamInterface<RoundCase> {};

TEST_P(RoundByTheDrive, TakesTheDrivesRoundingWithinItsLimits) {
    // Firmware 5.00 moves the rounding from the host to the drive; the CD area of 16M is the upper
    // limit the table's last rows test.
    makeDrive({"5.00", "256M", "16M", "config_mode=2 config_flags=65280"});
    const RoundCase& c = GetParam();
    uint64_t rounded = 12345;
    EXPECT_EQ(m_cd->roundCDSize(c.size, rounded), c.status);
    EXPECT_EQ(rounded, c.rounded) << "0 unless the drive's answer fits";
    // One query is expected for each row, including size 0 and the sizes that end up refused.
    EXPECT_EQ(sent(0x0415), 1);
}

// Sizes reach the drive in 512-byte sectors with a partial sector dropped: MiB + 511 is still 2048
// sectors and stays at 1 MiB, while MiB + 512 is 2049 sectors and goes up to the next step, 2 MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundByTheDrive,
                         ::testing::Values(RoundCase{"Zero", 0, ZYK_OK, 0},
                                           RoundCase{"BelowTheSmallest", 512, ZYK_WRONG_PARAMETERS, 0},
                                           RoundCase{"OneStep", MiB, ZYK_OK, MiB},
                                           RoundCase{"OneSectorAboveAStep", MiB + 512, ZYK_OK, 2 * MiB},
                                           RoundCase{"PartOfASector", MiB + 511, ZYK_OK, MiB},
                                           RoundCase{"WholeArea", 16 * MiB, ZYK_OK, 16 * MiB},
                                           RoundCase{"AboveTheArea", 16 * MiB + 512, ZYK_WRONG_PARAMETERS,
                                                     0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdConfigureTest, DrivesRoundingIsCheckedAndNeverWraps) {
    makeDrive({"5.00", "256M", "16M", "config_mode=2 config_flags=65280"});
    // Starts at non-zero, so the 0 expected below shows that a refused call clears the result.
    uint64_t rounded = 1;
    // 2^41 bytes are 2^32 sectors: no 32-bit count says that.
    EXPECT_EQ(m_cd->roundCDSize(1ull << 41, rounded), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(rounded, 0u);
    // Cut to 32 bits the count would be 0, a size the drive accepts, so the refusal has to happen
    // on the host before anything is sent.
    EXPECT_EQ(sent(0x0415), 0);
    // An answer whose word 1 lies below the request is not taken.
    std::string error;
    // Zeroes bytes 4 to 7 of the answer to one 0x0415 command; the count of 1 leaves the next
    // answer untouched.
    ASSERT_TRUE(m_fw->faults().apply("corrupt private:0x0415 1 4=0 5=0 6=0 7=0", error)) << error;
    EXPECT_EQ(m_cd->roundCDSize(4 * MiB, rounded), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(rounded, 0u);
    // The same request succeeds once the fault is used up, so the earlier refusal came from the
    // altered answer and left nothing behind.
    EXPECT_EQ(m_cd->roundCDSize(4 * MiB, rounded), ZYK_OK);
    EXPECT_EQ(rounded, 4 * MiB);
}

TEST_F(CdConfigureTest, LargeDriveReportsItsSizesExactly) {
    // Sizes of 5 and 6 GiB do not fit in 32 bits as bytes, so a narrow multiplication anywhere on
    // the way would show here.
    makeDrive({"5.00", "16G", "6G", "config_mode=2 cd_size=5G config_flags=65280"});
    uint64_t size = 0;
    EXPECT_EQ(m_cd->getMaxCDSize(size), ZYK_OK);
    EXPECT_EQ(size, 6 * GiB);
    EXPECT_EQ(m_cd->getCDSize(size), ZYK_OK);
    EXPECT_EQ(size, 5 * GiB);
    EXPECT_EQ(m_cd->getMinCDSize(size), ZYK_OK);
    EXPECT_EQ(size, MiB);
    // The odd byte is less than a sector and is dropped, so the result is 5 GiB and not one step
    // more.
    EXPECT_EQ(m_cd->roundCDSize(5 * GiB + 1, size), ZYK_OK);
    EXPECT_EQ(size, 5 * GiB);
}

TEST_F(CdConfigureTest, LimitsNeedGenerationFive) {
    makeDrive({});
    uint64_t size = 7;
    EXPECT_EQ(m_cd->getMinCDSize(size), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(m_cd->getMaxCDSize(size), ZYK_NOT_SUPPORTED);
    // Unlike a refused roundCDSize, which gives 0, the unsupported limit calls leave the caller's
    // value alone.
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(sent(0x0413), 0);
}

// A size of 0 asks for the removable-only configuration, which the drive's flags allow or refuse
// separately from a CD configuration.
struct RefusalCase {
    const char* name;
    const char* state;
    uint64_t size;
    ZYKStatus status;
    const char* text; // the callback's message; null: the callback hears nothing
};

class ConfigureRefusals : public CdConfigureTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refused before the drive changes: no 0x0361, the configuration as it was, the callback told
// only of the drive's refusals.
TEST_P(ConfigureRefusals, NothingChanges) {
    const RefusalCase& c = GetParam();
    makeDrive({"4.30", "256M", "16M", c.state});
    const std::string modeBefore = stateRow("config_mode");
    // Both passes use the same drive; the second is meaningful because the first must have changed
    // nothing.
    for (bool withCallback : {false, true}) {
        SCOPED_TRACE(withCallback ? "with a callback" : "without a callback");
        ReportingCallback callback;
        // Starts as the opposite of what is expected without a callback and for a reported
        // refusal, so in those cases the check proves that configureCD wrote it.
        bool handedOn = !withCallback;
        EXPECT_EQ(
            m_cd->configureCD(c.size, false, nullptr, nullptr, withCallback ? &callback : nullptr, &handedOn),
            c.status);
        if (withCallback && c.text != nullptr) {
            EXPECT_TRUE(handedOn);
            // Has to come before the status and message are read: the report arrives on another
            // thread, as the last check of this branch confirms.
            ASSERT_TRUE(callback.waitReport());
            EXPECT_EQ(callback.status.load(), int(c.status));
            EXPECT_EQ(callback.message, c.text);
            EXPECT_NE(callback.thread.load(), GetCurrentThreadId());
        } else {
            EXPECT_FALSE(handedOn);
            EXPECT_EQ(callback.reports.load(), 0);
        }
    }
    // Counted after both passes, so neither of them may have sent the command.
    EXPECT_EQ(sent(0x0361), 0);
    EXPECT_EQ(sent(0x0048), 0);
    EXPECT_EQ(stateRow("config_mode"), modeBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureRefusals,
    ::testing::Values(RefusalCase{"CdNotAllowed", "config_mode=3 config_flags=0", 8 * MiB, ZYK_CONFIG_ERROR,
                                  "CD configuration is not allowed for this device"},
                      RefusalCase{"RemovableOnlyNotAllowed", "config_mode=2 config_flags=65536", 0,
                                  ZYK_CONFIG_ERROR,
                                  "Removable only configuration is not allowed for this device"},
                      RefusalCase{"SectorsBeyond32Bits", "config_mode=3 config_flags=65280", 1ull << 41,
                                  ZYK_WRONG_PARAMETERS, nullptr},
                      RefusalCase{"SecureAreaWithoutKeys", "config_mode=3 config_flags=65280 cd_open=0",
                                  8 * MiB, ZYK_WRONG_PARAMETERS, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdConfigureTest, SecureAreaWithoutKeysSendsNothingAfterTheQuery) {
    // cd_open=0 together with the null keys passed below is what gets refused, and it takes the
    // drive's answer to 0x0360 to find that out.
    makeDrive({"4.30", "256M", "16M", "config_mode=2 config_flags=65280 cd_open=0"});
    EXPECT_EQ(m_cd->configureRemovableOnly(nullptr, nullptr, nullptr), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(privateCodes(), std::vector<uint16_t>{0x0360});
}

TEST_F(CdConfigureTest, WriteProtectedDiskRefusesAnyConfiguration) {
    makeDrive({});
    {
        // The handle object lives in this block alone, so it is gone before configureCD runs.
        zyk::CLocalHandle local(*m_impl);
        ASSERT_TRUE(local.open());
        zyk::CPrivateCommand0049 protect(true, false);
        ASSERT_TRUE(zyk::runPrivateCommand(local.handle(), protect));
    }
    EXPECT_EQ(m_cd->configureCD(8 * MiB, false, nullptr, nullptr, nullptr), ZYK_WRITE_PROTECTED);
    EXPECT_EQ(sent(0x0361), 0);
}

TEST_F(CdConfigureTest, SecureCdCommandsRunInASessionOfTheirOwn) {
    makeDrive({"4.30", "256M", "16M", "config_mode=2 config_flags=65280"});
    // Serves here as the source of a matching modulus and private exponent; each half is first
    // left out in turn.
    zyk::CSecureSession keys(m_impl.get());
    ASSERT_TRUE(keys.hasHostKeys());
    EXPECT_EQ(m_cd->sendSecureCDCommands(nullptr, keys.hostPrivateExponent()), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_cd->sendSecureCDCommands(keys.hostModulus(), nullptr), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_cd->sendSecureCDCommands(keys.hostModulus(), keys.hostPrivateExponent()), ZYK_WRONG_STATE)
        << "an open CD area";
    EXPECT_EQ(sent(0x0351), 0);

    ASSERT_EQ(0, runQmsim("drive state z cd_open=0").status);
    // Removes the 0x0360 and other traffic of the refused calls, so the list below describes a
    // single successful call.
    m_fw->commandLog().clear();
    EXPECT_EQ(m_cd->sendSecureCDCommands(keys.hostModulus(), keys.hostPrivateExponent()), ZYK_OK);
    // The whole sequence is compared, so an extra, missing or reordered command fails. 0x0351 has
    // to fall after 0x0101 to 0x0108 and before 0x0109, which comes last.
    const std::vector<uint16_t> expected = {0x0360, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105,
                                            0x0106, 0x0107, 0x0108, 0x0BB8, 0x0351, 0x0109};
    EXPECT_EQ(privateCodes(), expected);
}

} // namespace
