// Login to and logout of the Privacy Zone through the toolkit's Deposit API over a simulated
// drive on an XP SP2 machine: the secure command path of mode 1, the clear path of the other
// modes and older firmware, counters and lock, refusals, every command of a login failing in
// turn, concurrent sessions, and what ends up in the machine's files.
#include "ChildProcess.h"
#include "DepositImpl.h"
#include "DeviceHandle.h"
#include "PrivateCommands.h"
#include "RootListing.h"
#include "SecureSession.h"
#include "SecureSessionHandle.h"
#include "PrivateCommand0BB8.h"
#include "SectorIO.h"
#include "ToolkitMachine.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmtest::runQmsim;
using qmtest::runTool;

constexpr const char* kSerial = "5E55104A11CE0001";
constexpr const char* kPassword = "s3cret";
// Both sizes count 512-byte sectors, 2048 to the MiB, and have to agree with the 256M and 64M that
// makeZoneDrive passes to qmsim. The zone lies at the end of the drive: 524288 - 131072 puts its
// first sector at 393216.
constexpr uint32_t kTotalSectors = 256u * 2048;
constexpr uint32_t kZoneSectors = 64u * 2048;

// Builds the fixed 16-byte form that enterSafePartition takes: the password's bytes, then zeros.
// "s3cret" fills six bytes and leaves ten zero; anything past the sixteenth character is cut off
// silently, so length checks are tested through makePasswordBlock instead.
std::vector<BYTE> block(const std::string& password) {
    std::vector<BYTE> b(16, 0);
    std::copy(password.begin(), password.begin() + std::min<size_t>(16, password.size()), b.begin());
    return b;
}

using zyktest::listRoot;

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// One private command as the drive logged it. `good` is true only for the SCSI status GOOD, and
// `deciphered` tells whether the command reached the drive enciphered, which is how the tests tell
// the secure path from the clear one.
struct Entry {
    uint16_t code;
    bool good;
    bool deciphered;
};

// A test has to call makeZoneDrive before any other helper that touches the drive: m_fw, m_impl
// and m_deposit stay empty until it has run to its end. Helpers that use ASSERT return void,
// because a failed ASSERT leaves the function with a plain return.
class PrivacyZoneLoginTest : public zyktest::ToolkitMachineTest {
protected:
    // A 256 MiB drive with a CD area and a 64 MiB zone made by qmsim, a file in each zone,
    // plugged with its removable unit on E:.
    void makeZoneDrive(const std::string& firmware, uint32_t mode) {
        // The order matters. The drive must exist before it gets a zone, the zone must be there
        // before a file can be copied into it, and both copies write straight into the image file,
        // so they are done before the drive is plugged. The mode is also set before the plug.
        ASSERT_EQ(0, runQmsim("drive create z --firmware " + firmware +
                              " --capacity 256M --cd 16M --serial " + kSerial)
                         .status);
        qmtest::ToolResult r = zone("64M", kPassword);
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_EQ(r.output.find(kPassword), std::string::npos);
        putFile(0, "public.txt");
        putFile(kTotalSectors - kZoneSectors, "private.txt");
        r = runQmsim("drive state z config_mode=" + std::to_string(mode));
        ASSERT_EQ(0, r.status) << r.output;
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        // The firmware object is asked for only after the plug, since it belongs to the plugged
        // drive.
        m_fw = firmware_();
        ASSERT_TRUE(m_fw);
        m_impl = std::make_unique<zyk::CZYKImpl>(descriptor(firmware));
        m_deposit = std::make_unique<zyk::CDepositImpl>(m_impl.get());
    }
    // Makes, remakes or, with size "0", removes the zone. The password goes in through standard
    // input, so it is not on the command line, and the file that carries it is deleted at once;
    // PasswordAppearsInNoFileOfTheMachine scans this same folder and would find it otherwise.
    qmtest::ToolResult zone(const std::string& size, const std::string& password) {
        std::filesystem::path file = machine().root() / "zone-password";
        std::ofstream(file) << password << "\n";
        qmtest::ToolResult r =
            runTool(std::string(QMSIM_BINARY) + " drive zone z " + size + " < '" + file.string() + "'");
        std::filesystem::remove(file);
        return r;
    }
    void putFile(uint64_t zoneFirst, const std::string& name) {
        std::filesystem::path local = machine().root() / name;
        std::ofstream(local) << "contents of " << name << "\n";
        std::string image = (machine().folder().drivesDir() / "z" / "flash.img").string();
        // mcopy wants the byte offset of the file system, which starts 2048 sectors into its zone.
        // For the public zone that is 2048 * 512 = 1048576; for the private one it is (393216 +
        // 2048) * 512 = 202375168.
        uint64_t offset = (zoneFirst + 2048) * 512;
        qmtest::ToolResult r =
            runTool("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "@@" + std::to_string(offset) + "' '" +
                    local.string() + "' ::" + name + " 2>&1");
        ASSERT_EQ(0, r.status) << r.output;
        std::filesystem::remove(local);
    }
    std::shared_ptr<qmsim::DriveFirmware> firmware_() { return machine().pluggedFirmware("z"); }
    static zyk::CDeviceParams descriptor(const std::string& firmware) {
        return zyktest::removableParams(kSerial, zyk::CVersion(firmware.c_str()), 'E');
    }
    // Keeps only the private commands, in the order logged, so the ordinary SCSI traffic of
    // mounting and listing a volume does not disturb the sequences the tests compare. The log
    // keeps growing until a test clears it, so a test clears it just before the step it wants to
    // watch.
    std::vector<Entry> privateLog() {
        std::vector<Entry> out;
        for (const auto& e : m_fw->commandLog().entries())
            if (e.id.kind == qmsim::CommandKind::Private)
                out.push_back({e.id.code, e.status == qmsim::SCSI_STATUS_GOOD, e.deciphered});
        return out;
    }
    std::vector<uint16_t> codes() {
        std::vector<uint16_t> out;
        for (const Entry& e : privateLog())
            out.push_back(e.code);
        return out;
    }
    // How often the drive answered `code` since its log was cleared.
    long sent(uint16_t code) {
        std::vector<uint16_t> all = codes();
        return std::count(all.begin(), all.end(), code);
    }
    std::string stateRow(const std::string& key) { return zyktest::driveStateRow("z", key); }
    ZYKStatus login(const std::string& password = kPassword, bool lock = true) {
        std::vector<BYTE> b = block(password);
        return m_deposit->enterSafePartition(b.data(), lock);
    }
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A failing
    // query is therefore reported and the caller still gets an answer, false unless the call
    // changed it.
    bool loggedIn() {
        bool in = false;
        EXPECT_EQ(m_deposit->isLoggedIn(in), ZYK_OK);
        return in;
    }
    // Opens a fresh handle on each call, so the size is the one the drive reports now and not one
    // from before a switch. The result is in bytes, and 0 stands for a failed open or a missing
    // sector interface. The cast comes before the multiplication so that it is done in 64 bits.
    uint64_t capacity() {
        zyk::CDeviceParams params = m_impl->snapshot();
        zyk::CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (handle.open(0, -1) == INVALID_HANDLE_VALUE)
            return 0;
        zyk::CSectorIO* io = zyk::CVersionFactory::Instance()->getSectorIO();
        return io ? uint64_t(io->capacityKB(handle)) * 1024 : 0;
    }

    std::shared_ptr<qmsim::DriveFirmware> m_fw;
    // m_deposit is built on a raw pointer to this object. Members are destroyed in reverse order
    // of declaration, so m_deposit goes first; keep the two in this order.
    std::unique_ptr<zyk::CZYKImpl> m_impl;
    std::unique_ptr<zyk::CDepositImpl> m_deposit;
};

TEST_F(PrivacyZoneLoginTest, LoginAndLogoutInModeOneGoThroughASecureSession) {
    makeZoneDrive("4.30", 1);
    EXPECT_TRUE(has(listRoot('E'), "public.txt"));
    m_fw->commandLog().clear();
    ASSERT_EQ(login(), ZYK_OK);
    // The zone status is asked twice and the configuration once, then come the eight handshake
    // steps 0x0101 to 0x0108, the start 0x0352, the switch 0x0042 and the close 0x0109. The whole
    // vector is compared, so an extra, lost or reordered command fails the test.
    std::vector<uint16_t> expected{0x0040, 0x0040, 0x0360, 0x0101, 0x0102, 0x0103, 0x0104,
                                   0x0105, 0x0106, 0x0107, 0x0108, 0x0352, 0x0042, 0x0109};
    EXPECT_EQ(codes(), expected);
    for (const Entry& e : privateLog()) {
        EXPECT_TRUE(e.good) << e.code;
        // Only the switch, which carries the password, may arrive enciphered; the handshake, the
        // start and even the close travel in clear.
        EXPECT_EQ(e.deciphered, e.code == 0x0042) << e.code;
    }
    // After the switch the drive reports the zone alone as its capacity: 131072 * 512 = 67108864
    // bytes, not the 256 MiB of the whole drive.
    EXPECT_EQ(capacity(), uint64_t(kZoneSectors) * 512);
    auto names = listRoot('E');
    EXPECT_TRUE(has(names, "private.txt"));
    EXPECT_FALSE(has(names, "public.txt"));
    EXPECT_TRUE(loggedIn());
    EXPECT_EQ(stateRow("session"), "none");

    // A repeated login succeeds without a second switch, because the zone is already where the
    // caller wants it. The same holds for the repeated logout further down.
    m_fw->commandLog().clear();
    EXPECT_EQ(login(), ZYK_OK) << "already logged in";
    EXPECT_EQ(sent(0x0042), 0);

    EXPECT_EQ(m_deposit->exitSafePartition(true), ZYK_OK);
    EXPECT_FALSE(loggedIn());
    names = listRoot('E');
    EXPECT_TRUE(has(names, "public.txt"));
    EXPECT_FALSE(has(names, "private.txt"));
    m_fw->commandLog().clear();
    EXPECT_EQ(m_deposit->exitSafePartition(false), ZYK_OK) << "already logged out";
    EXPECT_EQ(sent(0x0042), 0);
}

// `asksConfiguration` says whether a login sends 0x0360. The 4.20 row has mode 1, yet it expects
// neither that query nor a session: on that firmware the login goes in clear without looking at
// the mode.
struct PathCase {
    const char* name;
    const char* firmware;
    uint32_t mode;
    bool asksConfiguration;
};

class ClearPathTest : public PrivacyZoneLoginTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ClearPathTest, SwitchTravelsInClearWithoutSession) {
    makeZoneDrive(GetParam().firmware, GetParam().mode);
    m_fw->commandLog().clear();
    ASSERT_EQ(login(), ZYK_OK);
    std::vector<uint16_t> got = codes();
    EXPECT_EQ(std::count(got.begin(), got.end(), uint16_t(0x0360)), GetParam().asksConfiguration ? 1 : 0);
    // 0x0101 is the first step of a handshake and 0x0352 the start of a session, so a count of
    // zero for both shows that no session was even attempted.
    EXPECT_EQ(std::count(got.begin(), got.end(), uint16_t(0x0101)), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), uint16_t(0x0352)), 0);
    for (const Entry& e : privateLog())
        EXPECT_FALSE(e.deciphered);
    EXPECT_TRUE(has(listRoot('E'), "private.txt"));
    EXPECT_EQ(m_deposit->exitSafePartition(false), ZYK_OK);
    EXPECT_TRUE(has(listRoot('E'), "public.txt"));
}

INSTANTIATE_TEST_SUITE_P(Paths, ClearPathTest,
                         ::testing::Values(PathCase{"ModeThree", "4.30", 3, true},
                                           PathCase{"ModeTwo", "4.30", 2, true},
                                           PathCase{"OlderFirmware", "4.20", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrivacyZoneLoginTest, WrongPasswordsLockTheZoneUntilANewOne) {
    makeZoneDrive("4.30", 1);
    // Each wrong password adds one to the drive's counter, from 1 up to 5, and the fifth locks the
    // zone. From then on the right password gets the same ZYK_COMM_FAILURE as a wrong one.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(login("wrong" + std::to_string(i)), ZYK_COMM_FAILURE);
        EXPECT_EQ(stateRow("failed_attempts"), std::to_string(i));
    }
    EXPECT_EQ(stateRow("locked"), "1");
    EXPECT_EQ(login(), ZYK_COMM_FAILURE);
    ASSERT_EQ(0, runQmsim("replug z").status);
    // The firmware object is fetched anew after the replug, so that m_fw refers to the drive as it
    // is plugged now.
    m_fw = firmware_();
    ASSERT_TRUE(m_fw);
    EXPECT_EQ(login(), ZYK_COMM_FAILURE) << "the lock outlives a replug";
    // Two logins were refused while the zone was locked, and the counter still stands at 5: a
    // locked zone does not count further attempts.
    EXPECT_EQ(stateRow("failed_attempts"), "5");

    // A raw 0x0042 in clear to the mode-1 drive is refused and not counted.
    ASSERT_EQ(0, runQmsim("drive state z failed_attempts=0").status);
    {
        zyk::CDeviceParams params = m_impl->snapshot();
        zyk::CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(handle.open(0, -1), INVALID_HANDLE_VALUE);
        // The password is the right one, so the refusal can only come from the way the command was
        // sent. The counter set to 0 just before makes a wrongly counted attempt visible.
        std::vector<BYTE> b = block(kPassword);
        zyk::CPrivateCommand0042 raw(b.data());
        EXPECT_FALSE(zyk::CVersionFactory::Instance()->getCommandExecutor(handle)->execute(handle, raw));
    }
    EXPECT_EQ(stateRow("failed_attempts"), "0");
    EXPECT_EQ(stateRow("side"), "public");

    // The counter is put back to its limit so that the new zone has something to reset; making a
    // zone has to clear both the lock and the count.
    ASSERT_EQ(0, runQmsim("drive state z failed_attempts=5").status);
    qmtest::ToolResult r = zone("64M", "n3w-one");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(stateRow("locked"), "0");
    EXPECT_EQ(stateRow("failed_attempts"), "0");
    ASSERT_EQ(login("n3w-one"), ZYK_OK);
    EXPECT_FALSE(has(listRoot('E'), "private.txt")) << "the new zone is freshly formatted";
    EXPECT_EQ(m_deposit->exitSafePartition(false), ZYK_OK);
}

TEST_F(PrivacyZoneLoginTest, RefusalsSendNoSwitch) {
    makeZoneDrive("4.30", 1);
    // A password has 1 to 16 characters. The cases sit at the edges: none and 17 are refused, 16
    // is accepted, and a null pointer is refused rather than read.
    BYTE b[16];
    EXPECT_EQ(zyk::CDepositImpl::makePasswordBlock("", b), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(zyk::CDepositImpl::makePasswordBlock(std::string(17, 'x').c_str(), b), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(zyk::CDepositImpl::makePasswordBlock(nullptr, b), ZYK_WRONG_PARAMETERS);
    ASSERT_EQ(zyk::CDepositImpl::makePasswordBlock(std::string(16, 'x').c_str(), b), ZYK_OK);
    m_fw->commandLog().clear();
    // Neither call may send anything: the block is checked before the login asks for the zone's
    // status, so the log has no 0x0040 either.
    EXPECT_EQ(login(""), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_deposit->enterSafePartition(nullptr, false), ZYK_WRONG_PARAMETERS);
    EXPECT_TRUE(codes().empty());

    // A file held open: the volumes cannot be locked.
    HANDLE held = CreateFileA("E:\\public.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(login(kPassword, true), ZYK_LOCK_FAILURE);
    CloseHandle(held);

    ASSERT_EQ(0, zone("0", "").status);
    EXPECT_EQ(login(kPassword, false), ZYK_WRONG_STATE);
    EXPECT_EQ(m_deposit->exitSafePartition(false), ZYK_WRONG_STATE);
    // The test last cleared the log before the first refused login, so this zero covers the bad
    // blocks, the failed lock and the missing zone together.
    EXPECT_EQ(sent(0x0042), 0);
}

// Each row fails one command of a login; the zone is where it was before when the login fails.
struct FaultRow {
    const char* name;
    // The text goes to `drive fault` as it stands. A rule has to be used up by the first login,
    // because the second thread sends the same commands afterwards and must succeed.
    const char* rule;
    ZYKStatus status;
    uint16_t lastSent; // no command after it is sent (0: the whole login)
};

class LoginFaultTest : public PrivacyZoneLoginTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(LoginFaultTest, FailedCommandGivesItsStatusAndSendsNothingLater) {
    makeZoneDrive("4.30", 1);
    m_fw->commandLog().clear();
    ASSERT_EQ(0, runQmsim(std::string("drive fault z '") + GetParam().rule + "'").status);
    EXPECT_EQ(login(kPassword, false), GetParam().status);
    // The log is copied before loggedIn() is called, so that whatever commands that query sends
    // cannot become the last entry.
    std::vector<uint16_t> got = codes();
    if (GetParam().lastSent != 0) {
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), GetParam().lastSent);
        EXPECT_EQ(std::count(got.begin(), got.end(), uint16_t(0x0042)), 0);
    }
    // Only the Close row expects ZYK_OK: by the time the close fails the switch is already done,
    // so the login stands. In each other row the drive must still be on the public side.
    const bool in = GetParam().status == ZYK_OK;
    EXPECT_EQ(loggedIn(), in);
    // Only a close the drive never got leaves its session started; the next handshake ends it.
    if (std::string(GetParam().rule).find("0x0109") == std::string::npos) {
        EXPECT_NE(stateRow("session"), "started");
    }
    // The lock is free: another thread logs in and out.
    std::atomic<ZYKStatus> other{999}, otherOut{999};
    std::thread t([&] {
        zyk::CDepositImpl deposit(m_impl.get());
        std::vector<BYTE> b = block(kPassword);
        other = deposit.enterSafePartition(b.data(), false);
        otherOut = deposit.exitSafePartition(false);
    });
    t.join();
    EXPECT_EQ(other.load(), ZYK_OK);
    EXPECT_EQ(otherOut.load(), ZYK_OK);
    EXPECT_FALSE(loggedIn());
}

// Rows follow the order of a login. Failures before the handshake and of the switch itself give
// ZYK_COMM_FAILURE, those from 0x0101 to 0x0352 ZYK_SESSION_FAILURE. In the corrupt rows the
// command succeeds and only its answer is altered: a changed answer to 0x0101 is noticed three
// commands later, at 0x0104. Switch has lastSent 0 because its 0x0042 does reach the drive, which
// the other rows forbid.
INSTANTIATE_TEST_SUITE_P(
    Commands, LoginFaultTest,
    ::testing::Values(
        FaultRow{"ZoneStatus", "fail private:0x0040 1", ZYK_COMM_FAILURE, 0x0040},
        FaultRow{"Configuration", "fail private:0x0360 1", ZYK_COMM_FAILURE, 0x0360},
        FaultRow{"DriveKey", "fail private:0x0101 1", ZYK_SESSION_FAILURE, 0x0101},
        FaultRow{"HostKey", "fail private:0x0102 1", ZYK_SESSION_FAILURE, 0x0102},
        FaultRow{"HostChallenge", "fail private:0x0103 1", ZYK_SESSION_FAILURE, 0x0103},
        FaultRow{"DriveAnswer", "fail private:0x0104 1", ZYK_SESSION_FAILURE, 0x0104},
        FaultRow{"DriveChallenge", "fail private:0x0105 1", ZYK_SESSION_FAILURE, 0x0105},
        FaultRow{"HostProof", "fail private:0x0106 1", ZYK_SESSION_FAILURE, 0x0106},
        FaultRow{"HostShare", "fail private:0x0107 1", ZYK_SESSION_FAILURE, 0x0107},
        FaultRow{"DriveShare", "fail private:0x0108 1", ZYK_SESSION_FAILURE, 0x0108},
        FaultRow{"Start", "fail private:0x0352 1", ZYK_SESSION_FAILURE, 0x0352},
        FaultRow{"Switch", "fail private:0x0042 1", ZYK_COMM_FAILURE, 0},
        FaultRow{"Close", "fail private:0x0109 1", ZYK_OK, 0},
        FaultRow{"CorruptDriveAnswer", "corrupt private:0x0104 1", ZYK_SESSION_FAILURE, 0x0104},
        FaultRow{"ZeroedDriveKey",
                 "corrupt private:0x0101 1 0=0 1=0 2=0 3=0 4=0 5=0 6=0 7=0 8=0 9=0 10=0 11=0 12=0 "
                 "13=0 14=0 15=0 16=0 17=0 18=0 19=0 20=0 21=0 22=0 23=0 24=0 25=0 26=0 27=0 28=0 29=0 "
                 "30=0 31=0 32=0 33=0 34=0 35=0 36=0 37=0 38=0 39=0 40=0 41=0 42=0 43=0 44=0 45=0 46=0 "
                 "47=0 48=0 49=0 50=0 51=0 52=0 53=0 54=0 55=0 56=0 57=0 58=0 59=0 60=0 61=0 62=0 63=0",
                 ZYK_SESSION_FAILURE, 0x0104}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrivacyZoneLoginTest, ConcurrentSessionsNeverInterleave) {
    makeZoneDrive("4.30", 1);
    m_fw->commandLog().clear();
    // The helper process competes with the two threads below, so the exclusion is tested between
    // processes as well as within one. It gets the password through its input and not as an
    // argument.
    qmtest::ChildProcess child({ZYK_TEST_HELPER, "login-pairs", "E", kSerial, "4.30", "20"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.writeLine(kPassword));
    std::atomic<int> failures{0};
    // Each thread has its own CDepositImpl over the shared m_impl. The comparison binds tighter
    // than +=, so each failed call adds 1; the two threads make 2 * 20 * 2 = 80 calls.
    auto pairs = [&] {
        zyk::CDepositImpl deposit(m_impl.get());
        std::vector<BYTE> b = block(kPassword);
        for (int i = 0; i < 20; ++i) {
            failures += deposit.enterSafePartition(b.data(), false) != ZYK_OK;
            failures += deposit.exitSafePartition(false) != ZYK_OK;
        }
    };
    std::thread a(pairs), b(pairs);
    a.join();
    b.join();
    std::string line;
    ASSERT_TRUE(child.readLine(&line, 600000));
    EXPECT_EQ(line, "failures 0");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(failures.load(), 0);
    // Between a handshake's first step and its close no other handshake starts.
    int sessions = 0;
    bool open = false;
    for (uint16_t code : codes()) {
        if (code == 0x0101) {
            EXPECT_FALSE(open) << "handshakes interleave";
            open = true;
            ++sessions;
        } else if (code == 0x0109) {
            open = false;
        }
    }
    // Every handshake carried exactly one switch (a login or logout that found the zone
    // already where it should be sends neither).
    EXPECT_GT(sessions, 0);
    EXPECT_EQ(sent(0x0042), sessions);
    EXPECT_EQ(sent(0x0109), sessions);
}

TEST_F(PrivacyZoneLoginTest, SessionObjectsOpenRunAndClose) {
    makeZoneDrive("4.30", 1);
    zyk::CDeviceParams params = m_impl->snapshot();
    zyk::CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(handle.open(0, -1), INVALID_HANDLE_VALUE);
    zyk::CSecureSession session(m_impl.get());
    ASSERT_TRUE(session.hasHostKeys());
    EXPECT_EQ(session.sessionSecret(), nullptr);

    // Inactive: eight steps, start, the command, close. The command is a switch to the Public
    // Zone, which the drive takes only deciphered.
    m_fw->commandLog().clear();
    zyk::CPrivateCommand0042 toPublic;
    zyk::CPrivateCommand0352 start;
    // With an inactive session executeSecure does all of it alone: it opens the session, sends the
    // command and closes again, which is why the session is inactive and without a secret
    // afterwards.
    EXPECT_EQ(zyk::executeSecure(toPublic, handle, start, session), ZYK_OK);
    std::vector<uint16_t> expected{0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106,
                                   0x0107, 0x0108, 0x0352, 0x0042, 0x0109};
    EXPECT_EQ(codes(), expected);
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(session.sessionSecret(), nullptr);

    // Active: the command only, and the session stays open.
    {
        // The guard opens the session when it is built and closes it when the block ends; the
        // single 0x0109 checked after the brace is its destructor at work.
        zyk::CSecureSessionGuard guard(&session, handle, start);
        ASSERT_TRUE(guard.isOpen());
        ASSERT_NE(session.sessionSecret(), nullptr);
        BYTE keys[64] = {1};
        // Host keys cannot be replaced while a session is active.
        EXPECT_FALSE(session.setHostKeys(keys, keys));
        m_fw->commandLog().clear();
        zyk::CPrivateCommand0042 again;
        EXPECT_EQ(zyk::executeSecure(again, handle, start, session), ZYK_OK);
        EXPECT_EQ(codes(), std::vector<uint16_t>{0x0042});
        EXPECT_TRUE(privateLog().back().deciphered);
        EXPECT_TRUE(session.isActive());
        // Cleared just before the guard goes, so that the log afterwards holds the close and
        // nothing else.
        m_fw->commandLog().clear();
    }
    EXPECT_EQ(codes(), std::vector<uint16_t>{0x0109});
    EXPECT_EQ(session.sessionSecret(), nullptr);

    struct TypeRow {
        int type;
        uint16_t start;
    };
    // The type given to setKeys chooses the command that starts the session: 1 gives 0x0BB8, 2
    // gives 0x0110 and 0 gives 0x0352. The rows share one session, so each has to close it before
    // the next opens it.
    for (const TypeRow& row : {TypeRow{1, 0x0BB8}, TypeRow{2, 0x0110}, TypeRow{0, 0x0352}}) {
        SCOPED_TRACE(row.type);
        zyk::CSecureSessionHandle holder;
        EXPECT_FALSE(holder.open()) << "no session held";
        EXPECT_FALSE(holder.setKeys(row.type, nullptr, nullptr));
        holder.setSession(&session);
        EXPECT_TRUE(holder.setKeys(row.type, nullptr, nullptr));
        // Built as 0x0352 on purpose: startCommand rewrites it, and its code afterwards shows
        // which start the type selected.
        zyk::CPrivateCommand0352 out;
        holder.startCommand(out);
        EXPECT_EQ(out.code(), row.start);
        m_fw->commandLog().clear();
        ASSERT_TRUE(holder.open());
        EXPECT_TRUE(holder.isActive());
        EXPECT_NE(holder.sessionSecret(), nullptr);
        EXPECT_EQ(codes().back(), row.start);
        EXPECT_TRUE(holder.close());
        EXPECT_FALSE(holder.isActive());
        EXPECT_EQ(holder.sessionSecret(), nullptr);
    }
}

TEST_F(PrivacyZoneLoginTest, OlderFirmwareSessionUsesTheOtherExponent) {
    makeZoneDrive("4.20", 3);
    zyk::CSecureSession session(m_impl.get());
    ASSERT_TRUE(session.hasHostKeys());
    zyk::CPrivateCommand0110 start;
    // run() takes no device handle, unlike executeSecure, and leaves the session open. The drive's
    // own state row is read as well, so that both ends agree that it started and that it closed.
    ASSERT_TRUE(session.run(start));
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(stateRow("session"), "started");
    EXPECT_TRUE(session.close());
    EXPECT_EQ(stateRow("session"), "none");
}

TEST_F(PrivacyZoneLoginTest, PasswordAppearsInNoFileOfTheMachine) {
    makeZoneDrive("4.30", 1);
    ASSERT_EQ(login(), ZYK_OK);
    // While the zone is open the password is not checked, so even a wrong one gives ZYK_OK. The
    // wrong login after the logout does reach the drive, so both passwords have been in use before
    // the files are searched.
    EXPECT_EQ(login("wrong-one"), ZYK_OK) << "already logged in";
    ASSERT_EQ(m_deposit->exitSafePartition(false), ZYK_OK);
    EXPECT_EQ(login("wrong-one"), ZYK_COMM_FAILURE);
    ASSERT_EQ(0, runQmsim("drive log z").status);
    std::string hex;
    // Searches for the password as hex digits too, as a dump would show it: 's' is 0x73 and
    // becomes "73". The unsigned type matters, because a negative char would give a negative index
    // into the digits.
    for (unsigned char c : std::string(kPassword)) {
        static const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    std::string upperHex = hex;
    std::transform(upperHex.begin(), upperHex.end(), upperHex.begin(), ::toupper);
    size_t files = 0;
    // Each file is read whole into memory and searched for the four forms. The drive's flash image
    // is left out, so the test says nothing about its contents.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine().root())) {
        if (!entry.is_regular_file() || entry.path().filename() == "flash.img")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++files;
        for (const std::string& needle : {std::string(kPassword), hex, upperHex, std::string("wrong-one")})
            EXPECT_EQ(text.find(needle), std::string::npos) << entry.path() << " holds " << needle;
    }
    // Guards against a search that passes because it found hardly any files to read.
    EXPECT_GT(files, 3u);
    EXPECT_TRUE(std::filesystem::exists(machine().folder().drivesDir() / "z" / "session-key.txt"));
    // The session key file must be readable and writable by its owner and by no one else. The mask
    // keeps the nine ordinary permission bits and drops special ones such as set-user-ID.
    EXPECT_EQ(
        std::filesystem::status(machine().folder().drivesDir() / "z" / "session-key.txt").permissions() &
            std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
