// Twin pairing through the toolkit's Twin API over a simulated drive on an XP SP2 machine:
// twin data asked for in a secure session, a trusted login with them from a fresh object, the
// twinned flag against logouts made elsewhere, refusals, and the twin state of generation 5.
#include "ChildProcess.h"
#include "DepositImpl.h"
#include "DeviceHandle.h"
#include "SectorIO.h"
#include "ToolkitMachine.h"
#include "TwinImpl.h"
#include "VersionFactory.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qmtest::runQmsim;
using qmtest::runTool;

// Used both when the drive is created and in the descriptor, which must name the same drive.
constexpr const char* kSerial = "5E55104A11CE0002";
constexpr const char* kPassword = "s3cret";
// A MiB holds 2048 sectors of 512 bytes, so the zone of 64 MiB has 131072 sectors.
constexpr uint32_t kZoneSectors = 64u * 2048;

using Id = std::array<unsigned char, 14>;
using TwinData = std::array<unsigned char, 64>;

// An identity is exactly 14 bytes with no terminating zero, which is why it is spelled out as
// characters and not written as a string.
const Id kHome = {'H', 'O', 'M', 'E', '-', 'P', 'C', '-', 'A', 'C', 'C', 'T', '0', '1'};
const Id kOther = {'O', 'F', 'F', 'I', 'C', 'E', '-', 'P', 'C', 'A', 'C', 'C', 'T', '2'};

// Brings a password to the fixed 16 bytes the Twin API reads: a shorter one is padded with zeros,
// a longer one is cut. "s3cret" becomes its 6 characters and 10 zero bytes.
std::array<unsigned char, 16> block(const std::string& password) {
    std::array<unsigned char, 16> b{};
    std::copy(password.begin(), password.begin() + std::min<size_t>(16, password.size()), b.begin());
    return b;
}

class TwinPairingTest : public zyktest::ToolkitMachineTest {
protected:
    // A 256 MiB drive with a CD area and a 64 MiB zone, in the given configuration mode, its
    // removable unit on E:.
    void makeZoneDrive(const std::string& firmware, uint32_t mode) {
        // The drive is created, given its zone and set to its mode before it is plugged, so the
        // machine meets it in its final state.
        ASSERT_EQ(0, runQmsim("drive create z --firmware " + firmware +
                              " --capacity 256M --cd 16M --serial " + kSerial)
                         .status);
        qmtest::ToolResult r = zone("64M", kPassword);
        ASSERT_EQ(0, r.status) << r.output;
        r = runQmsim("drive state z config_mode=" + std::to_string(mode));
        ASSERT_EQ(0, r.status) << r.output;
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        // The firmware is looked up among the plugged drives, so this has to come after the plug.
        refreshFirmware();
        // Built by hand because no discovery runs in these tests. The version must be that of the
        // created drive, as the toolkit decides by it what the drive supports.
        zyk::CDeviceParams p = zyktest::removableParams(kSerial, zyk::CVersion(firmware.c_str()), 'E');
        m_impl = std::make_unique<zyk::CZYKImpl>(p);
    }
    // Makes the zone with the command line tool, which reads the password from standard input. A
    // temporary file and a shell redirection supply it, and the quotes keep a path with spaces in
    // one piece.
    qmtest::ToolResult zone(const std::string& size, const std::string& password) {
        std::filesystem::path file = machine().root() / "zone-password";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the tool reads it.
        std::ofstream(file) << password << "\n";
        qmtest::ToolResult r =
            runTool(std::string(QMSIM_BINARY) + " drive zone z " + size + " < '" + file.string() + "'");
        std::filesystem::remove(file);
        return r;
    }
    void refreshFirmware() {
        m_fw = machine().pluggedFirmware("z");
        ASSERT_TRUE(m_fw);
    }
    // Lists the private commands since the log was last cleared, in the order they were sent.
    // Plain SCSI traffic is left out, so the exact comparisons below are not disturbed by it.
    std::vector<uint16_t> codes() {
        std::vector<uint16_t> out;
        for (const auto& e : m_fw->commandLog().entries())
            if (e.id.kind == qmsim::CommandKind::Private)
                out.push_back(e.id.code);
        return out;
    }
    long sent(uint16_t code) {
        std::vector<uint16_t> all = codes();
        return std::count(all.begin(), all.end(), code);
    }
    std::string stateRow(const std::string& key) { return zyktest::driveStateRow("z", key); }
    // Asks the drive afresh for the size it shows now, through a handle and a descriptor copy of
    // its own. The tests use it to tell which zone is visible: 65536 KB, or 67108864 bytes, means
    // the Privacy Zone. A failed open gives 0.
    uint64_t capacity() {
        zyk::CDeviceParams params = m_impl->snapshot();
        zyk::CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (handle.open(0, -1) == INVALID_HANDLE_VALUE)
            return 0;
        zyk::CSectorIO* io = zyk::CVersionFactory::Instance()->getSectorIO();
        return io ? uint64_t(io->capacityKB(handle)) * 1024 : 0;
    }
    // The Twin API takes bare pointers without lengths. The array types fix the sizes at 16, 14
    // and 64 bytes, so a buffer of the wrong size does not compile.
    ZYKStatus twinData(zyk::CTwinImpl& twin, const Id& id, TwinData& out,
                       const std::string& password = kPassword) {
        auto b = block(password);
        return twin.getTwinData(b.data(), id.data(), out.data());
    }

    std::shared_ptr<qmsim::DriveFirmware> m_fw;
    // The Twin and Deposit objects in the tests are built on this pointer. They are locals of the
    // test bodies and so are gone before the fixture releases it.
    std::unique_ptr<zyk::CZYKImpl> m_impl;
};

class TwinModeTest : public TwinPairingTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TwinModeTest, TwinDataComeFromASessionAndOpenTheZoneFromAFreshObject) {
    makeZoneDrive("4.30", GetParam());
    zyk::CTwinImpl asking(m_impl.get());
    TwinData home{}, again{}, other{};
    m_fw->commandLog().clear();
    ASSERT_EQ(twinData(asking, kHome, home), ZYK_OK);
    // The whole sequence is compared, so an added, missing or reordered private command fails the
    // test.
    const std::vector<uint16_t> expected{0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106,
                                         0x0107, 0x0108, 0x0352, 0x0300, 0x0303, 0x0109};
    EXPECT_EQ(codes(), expected);
    ASSERT_EQ(twinData(asking, kHome, again), ZYK_OK);
    EXPECT_EQ(home, again) << "the same identity gives the same data";
    ASSERT_EQ(twinData(asking, kOther, other), ZYK_OK);
    EXPECT_NE(home, other);
    // Two equal blocks of zeros would have passed the comparison of repeated calls; this rules out
    // an output that was never filled.
    EXPECT_NE(home, TwinData{});
    EXPECT_EQ(stateRow("session"), "none");

    // A fresh object, as in a new process: the trusted login opens the zone.
    zyk::CTwinImpl trusted(m_impl.get());
    // This object has made no trusted login yet, so there is nothing for it to undo.
    EXPECT_EQ(trusted.unregisterTwin(), ZYK_WRONG_STATE);
    ASSERT_EQ(trusted.registerTwin(kHome.data(), home.data()), ZYK_OK);
    EXPECT_TRUE(trusted.isTwinned());
    // The password was not given this time. The size of 131072 sectors shows that the twin data
    // alone opened the zone.
    EXPECT_EQ(capacity(), uint64_t(kZoneSectors) * 512);

    // Still showing the zone: refused after one 0x0040, nothing else sent.
    m_fw->commandLog().clear();
    EXPECT_EQ(trusted.registerTwin(kHome.data(), home.data()), ZYK_WRONG_STATE);
    EXPECT_EQ(codes(), std::vector<uint16_t>{0x0040});

    // A logout through the Deposit API: the next trusted login works again.
    zyk::CDepositImpl deposit(m_impl.get());
    // This logout goes past the Twin object, which still had its own login on record. The next
    // registerTwin succeeds all the same, so it must go by what the drive shows and not by its own
    // memory.
    ASSERT_EQ(deposit.exitSafePartition(false), ZYK_OK);
    EXPECT_NE(capacity(), uint64_t(kZoneSectors) * 512);
    ASSERT_EQ(trusted.registerTwin(kHome.data(), home.data()), ZYK_OK);
    EXPECT_EQ(capacity(), uint64_t(kZoneSectors) * 512);

    ASSERT_EQ(trusted.unregisterTwin(), ZYK_OK);
    EXPECT_FALSE(trusted.isTwinned());
    // The public part is what the zone leaves over: 524288 - 131072 = 393216 sectors, or 192 MiB.
    EXPECT_EQ(capacity(), uint64_t(256u * 2048 - kZoneSectors) * 512);
    EXPECT_EQ(trusted.unregisterTwin(), ZYK_WRONG_STATE);
}

// Both configuration modes must give the same command sequence and the same sizes.
INSTANTIATE_TEST_SUITE_P(Modes, TwinModeTest, ::testing::Values(1u, 3u),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

TEST_F(TwinPairingTest, WrongPasswordOtherIdentityAndNewPasswordAreRefused) {
    makeZoneDrive("4.30", 1);
    zyk::CTwinImpl twin(m_impl.get());
    TwinData data{};
    // The drive counts this attempt, and the output array must stay as it was, all zeros.
    EXPECT_EQ(twinData(twin, kHome, data, "wrong"), ZYK_COMM_FAILURE);
    EXPECT_EQ(stateRow("failed_attempts"), "1");
    EXPECT_EQ(data, TwinData{}) << "nothing handed out";

    ASSERT_EQ(twinData(twin, kHome, data), ZYK_OK);
    // A correct password sets the drive's count of failed attempts back to zero.
    EXPECT_EQ(stateRow("failed_attempts"), "0");
    // Twin data are bound to the identity they were issued for, so presenting them under another
    // one is refused.
    EXPECT_EQ(twin.registerTwin(kOther.data(), data.data()), ZYK_COMM_FAILURE);
    EXPECT_FALSE(twin.isTwinned());
    EXPECT_EQ(stateRow("failed_attempts"), "0") << "a refused 0x0304 is not counted";
    TwinData corrupt = data;
    // Flips one bit in the last of the 64 bytes. The change is made on a copy because the intact
    // data are needed again further down.
    corrupt[63] ^= 1;
    EXPECT_EQ(twin.registerTwin(kHome.data(), corrupt.data()), ZYK_COMM_FAILURE);

    // The secret lives in its own private file, never in the state file.
    std::filesystem::path folder = machine().folder().drivesDir() / "z";
    struct stat st {};
    ASSERT_EQ(::stat((folder / "twin-secret.bin").c_str(), &st), 0);
    // The mask removes the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream state(folder / "state.txt");
    std::string text((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("twin"), std::string::npos);

    // A new zone and password: the old twin data die.
    qmtest::ToolResult r = zone("64M", "n3w-pass");
    ASSERT_EQ(0, r.status) << r.output;
    // The zone has its old size again, so the refusal comes from its having been made anew and not
    // from a changed layout.
    EXPECT_EQ(twin.registerTwin(kHome.data(), data.data()), ZYK_COMM_FAILURE);
    TwinData fresh{};
    ASSERT_EQ(twinData(twin, kHome, fresh, "n3w-pass"), ZYK_OK);
    // Same drive and same identity, yet other data: they depend on the zone and password in force
    // when they are issued.
    EXPECT_NE(fresh, data);
    EXPECT_EQ(twin.registerTwin(kHome.data(), fresh.data()), ZYK_OK);
}

TEST_F(TwinPairingTest, CorruptDriveAnswerIsAnAuthenticationFailure) {
    makeZoneDrive("4.30", 1);
    zyk::CTwinImpl twin(m_impl.get());
    TwinData data{};
    m_fw->commandLog().clear();
    // The inner quotes keep the rule together as one argument, since the command passes through a
    // shell.
    ASSERT_EQ(0, runQmsim("drive fault z 'corrupt private:0x0104 1'").status);
    // An answer did arrive but did not hold up, which is reported differently from a command the
    // drive refused.
    EXPECT_EQ(twinData(twin, kHome, data), ZYK_AUTH_FAILURE);
    // In the undisturbed sequence 0x0300 comes after 0x0104, so its absence shows that the
    // exchange was broken off at the bad answer.
    EXPECT_EQ(sent(0x0300), 0);
    EXPECT_EQ(data, TwinData{});
}

TEST_F(TwinPairingTest, TwinStateTellsWhetherTwinDataOpenedTheZone) {
    makeZoneDrive("5.00", 1);
    zyk::CTwinImpl twin(m_impl.get());
    // Starts at a value the drive does not report here, so the 0 that follows must have been
    // written by the call.
    uint32_t state = 99;
    ASSERT_EQ(twin.getTwinState(state), ZYK_OK);
    EXPECT_EQ(state, 0u);
    TwinData data{};
    ASSERT_EQ(twinData(twin, kHome, data), ZYK_OK);
    ASSERT_EQ(twin.registerTwin(kHome.data(), data.data()), ZYK_OK);
    ASSERT_EQ(twin.getTwinState(state), ZYK_OK);
    // Asking for twin data left no mark of its own to test; the state is 1 once registerTwin has
    // opened the zone, and it returns to 0 with unregisterTwin.
    EXPECT_EQ(state, 1u);
    ASSERT_EQ(twin.unregisterTwin(), ZYK_OK);
    ASSERT_EQ(twin.getTwinState(state), ZYK_OK);
    EXPECT_EQ(state, 0u);
}

TEST_F(TwinPairingTest, TwinStateIsNotSupportedBelowGenerationFive) {
    makeZoneDrive("4.30", 1);
    zyk::CTwinImpl twin(m_impl.get());
    uint32_t state = 99;
    m_fw->commandLog().clear();
    // The refusal is decided from the firmware version: the query 0x0422 is never sent, and the
    // caller's variable keeps its 99.
    EXPECT_EQ(twin.getTwinState(state), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(state, 99u);
    EXPECT_EQ(sent(0x0422), 0);
}

} // namespace
