// The device-operations object over simulated drives: arrival and removal messages, login and
// logout, zone configuration with its size bounds, retries and progress, attempt counters,
// trust tokens, drive-stored settings, the autorun entry, the lost-zone recovery with its
// confirmation dialog, and the failure value of every operation without a drive.
#include "XWOpDriveFixture.h"

#include "AppOperations.h"
#include "AutorunParser.h"
#include "CaseNames.h"
#include "EventuallyTrue.h"
#include "PrivateCommands.h"
#include "TrustToken.h"
#include "XWOp.h"

#include "mfc/afxwin.h"
#include "qmplatform/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// plug() sets this password on the zones it makes, so a test that logs in with it relies on plug()
// having been called with its default zone argument, or on configuring the zone itself.
constexpr const char* kPassword = "s3cret";
// 64 MiB, that is 67,108,864 bytes or 131,072 sectors. It fits a DWORD, so the zone sizes derived
// from it below can be cast without losing bits.
constexpr uint64_t kCapacity = 64ull << 20;
// Converts between the drive's sector counts and the byte sizes the object takes: the usual 16 MiB
// zone is (16 << 20) / 512 = 32,768 sectors.
constexpr uint32_t kSector = 512;

const qmsim::CommandId kLoginCommand = qmsim::privateCommand(0x0042);

// The program's object is process-wide; each test makes its own.
class TestXWOp : public CXWOp {
public:
    TestXWOp() = default;
};

// A CWnd over a recorder's window, for the operations that take a window pointer.
class WindowRef {
public:
    // The window still belongs to the recorder. The handle is only lent to the CWnd and is taken
    // back in the destructor, so that the dying CWnd holds no window it could destroy.
    explicit WindowRef(HWND hwnd) { m_wnd.Attach(hwnd); }
    ~WindowRef() { m_wnd.Detach(); }
    CWnd* get() { return &m_wnd; }

private:
    CWnd m_wnd;
};

// Joins three observers of one simulated drive: the object under test, a recorder window that
// receives what the object posts, and a second listener that tells the test when an arrival or
// removal has been processed. The drive's own state, read through stateRow(), serves as an
// independent check on what the object answers.
class XWOpTest : public xwoptest::AppMachineTest {
protected:
    // The base comes first because it starts the toolkit that the listeners register with, and the
    // recorder precedes the object because its window handle is handed to StartListening().
    void SetUp() override {
        AppMachineTest::SetUp();
        m_recorder = std::make_unique<xwoptest::MessageRecorder>();
        m_op = std::make_unique<TestXWOp>();
        // The object first: the poll thread calls the listeners in this order, so once the
        // recording listener heard of a drive the object has handled it too.
        ASSERT_TRUE(m_op->StartListening(m_recorder->hwnd()));
        m_listener.startListening();
    }
    // Undoes SetUp() backwards. The object stops listening and is gone before the recorder's
    // window is, since it posts to that window, and the toolkit is shut down last. The null check
    // is there because gtest runs TearDown() even when SetUp() broke off early.
    void TearDown() override {
        if (m_op)
            m_op->StopListening();
        m_op.reset();
        m_listener.stopListening();
        m_recorder.reset();
        AppMachineTest::TearDown();
    }

    // Makes, optionally zones, and plugs a drive on `letter`; waits until the object was told.
    void plug(const std::string& name, const std::string& serial, const std::string& firmware, char letter,
              bool zone = true) {
        makeDrive(name, xwoptest::driveProfile(serial, firmware, kCapacity));
        // The count is taken before plugging. With one drive already reported it is 1, and the
        // wait is for the second arrival; read after the plug, it could already include the new
        // drive and the wait would be for one that does not come. A failed ASSERT in here leaves
        // only this helper, and the test body carries on.
        size_t before = m_listener.count(0);
        ASSERT_FALSE(qmtest::plugDrive(name, letter).empty());
        ASSERT_TRUE(m_listener.waitFor(0, before + 1));
        // The zone is made the way the program makes it: both sides formatted.
        if (zone) {
            // ConfigureZone() takes no drive name and works on the drive the object keeps, which
            // is the first one. A drive plugged beside another therefore has to be passed zone =
            // false, or the first drive would be configured again.
            ASSERT_EQ(m_op->ConfigureZone(kPassword, "", DWORD(16u << 20), nullptr, FALSE), 0);
        }
    }
    // Returns only after the listener heard of the removal (kind 1). The object is registered
    // ahead of that listener, so by then it has dealt with the removal as well and can be checked
    // without a further wait.
    void unplug(const std::string& name) {
        size_t before = m_listener.count(1);
        ASSERT_EQ(qmtest::unplugDrive(name), 0u);
        ASSERT_TRUE(m_listener.waitFor(1, before + 1));
    }
    // The single quotes keep a rule that contains blanks together as one argument, so the rule
    // itself must not contain a single quote.
    void fault(const std::string& name, const std::string& rule) {
        qmtest::ToolResult r = qmtest::runQmsim("drive fault " + name + " '" + rule + "'");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // Makes answered() count from this moment. The drive must be plugged, since the log belongs to
    // its running firmware and there is none to fetch otherwise.
    void clearLog(const std::string& name) {
        auto fw = firmware(name);
        ASSERT_TRUE(fw);
        fw->commandLog().clear();
    }
    // Reads the simulated drive's own record instead of asking the object, so the two can be
    // compared. 0 means no zone. A row that is not a number makes stoul throw, which gtest reports
    // as a failure.
    uint32_t zoneSectors(const std::string& name) {
        return uint32_t(std::stoul(stateRow(name, "zone_sectors")));
    }

    // Held by pointer so that SetUp() can create these two after the machine and the toolkit are
    // running, and TearDown() can destroy them before those stop.
    std::unique_ptr<xwoptest::MessageRecorder> m_recorder;
    std::unique_ptr<TestXWOp> m_op;
    zyktest::RecordingListener m_listener;
};

// --- arrival and removal ---------------------------------------------------------------------

TEST_F(XWOpTest, TheFirstDriveIsKeptAndAnnouncedWithItsLetter) {
    plug("a", "5E55104A11CE0A01", "4.52", 'E');
    // The object posts to a window on another thread, so the message may still be in the queue
    // when plug() returns. The test waits for the first one and only then checks that there is
    // exactly one.
    ASSERT_TRUE(m_recorder->waitFor(WM_USER + 21, 1));
    std::vector<xwoptest::Posted> arrived = m_recorder->of(WM_USER + 21);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].wParam, WPARAM('E'));
    EXPECT_EQ(arrived[0].lParam, 0);
    EXPECT_NE(m_op->GetDevice(), zyk::CZYK());
    EXPECT_EQ(m_op->GetDriveLetter(), 'E');
    EXPECT_STREQ(m_op->GetSerialNumber(), "5E55104A11CE0A01");
    EXPECT_STREQ(m_op->GetFirmwareVersion(), "4.52");
    EXPECT_EQ(m_op->GetCapacity(), kCapacity);
    EXPECT_TRUE(m_op->IsZoneEnabled());
    EXPECT_TRUE(m_op->IsNewerZoneSupported());
    EXPECT_FALSE(m_op->IsPlainUsbDrive()) << "the family's own names";
}

// The kept drive is pulled first, on purpose: its removal posts nothing while the other is still
// there. When the second goes, the message carries 'E', the letter of the kept drive, although the
// drive leaving was on G:.
TEST_F(XWOpTest, AFurtherDriveRepeatsTheFirstLetterAndOnlyTheLastRemovalIsAnnounced) {
    plug("a", "5E55104A11CE0A02", "4.52", 'E', false);
    plug("b", "5E55104A11CE0B02", "4.52", 'G', false);
    ASSERT_TRUE(m_recorder->waitFor(WM_USER + 21, 2));
    std::vector<xwoptest::Posted> arrived = m_recorder->of(WM_USER + 21);
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].wParam, WPARAM('E'));
    EXPECT_EQ(arrived[1].wParam, WPARAM('E')) << "the kept drive's letter";
    EXPECT_STREQ(m_op->GetSerialNumber(), "5E55104A11CE0A02") << "a second drive never replaces the first";

    unplug("a");
    // An absence can only be checked after a sync: its marker is posted behind whatever the object
    // has posted so far, so once the marker is recorded, an earlier removal message would be in
    // the list too.
    m_recorder->sync();
    EXPECT_TRUE(m_recorder->of(WM_USER + 22).empty()) << "one drive is still there";
    unplug("b");
    ASSERT_TRUE(m_recorder->waitFor(WM_USER + 22, 1));
    std::vector<xwoptest::Posted> removed = m_recorder->of(WM_USER + 22);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].wParam, WPARAM('E'));
    EXPECT_EQ(m_op->GetDevice(), zyk::CZYK());
    EXPECT_EQ(m_op->GetDriveLetter(), 0);
    EXPECT_STREQ(m_op->GetSerialNumber(), "");
}

// 2.50 lies just below 2.51, which a later test shows to be accepted. The object treats such a
// drive as if none were plugged, hence the -1 from Login().
TEST_F(XWOpTest, ADriveWithoutThePrivacyZoneFeatureIsNotAnnounced) {
    plug("old", "5E55104A11CE0C01", "2.50", 'E', false);
    m_recorder->sync();
    EXPECT_TRUE(m_recorder->of(WM_USER + 21).empty());
    EXPECT_EQ(m_op->GetDevice(), zyk::CZYK()) << "not kept";
    EXPECT_EQ(m_op->Login(kPassword, nullptr), -1);
}

TEST_F(XWOpTest, ANewDriveAfterTheLastRemovalIsKeptWithItsOwnSerial) {
    plug("a", "5E55104A11CE0A03", "4.52", 'E', false);
    ASSERT_STREQ(m_op->GetSerialNumber(), "5E55104A11CE0A03");
    unplug("a");
    plug("b", "5E55104A11CE0B03", "4.52", 'F', false);
    ASSERT_TRUE(m_recorder->waitFor(WM_USER + 21, 2));
    // The recorder keeps the first drive's message as well, so the new one is at index 1. The
    // ASSERT above ensures that two entries exist before the index is used.
    EXPECT_EQ(m_recorder->of(WM_USER + 21)[1].wParam, WPARAM('F'));
    EXPECT_STREQ(m_op->GetSerialNumber(), "5E55104A11CE0B03") << "its trust file is its own";
}

// --- login and logout ------------------------------------------------------------------------

TEST_F(XWOpTest, LoginAndLogoutSwitchTheDrivesSide) {
    plug("z", "5E55104A11CE0D01", "4.52", 'E');
    EXPECT_TRUE(m_op->IsPrivacyZoneCreated());
    EXPECT_FALSE(m_op->IsLoggedIn());
    // Two sorts of refusal are told apart here. A password the drive rejects gives
    // ZYK_COMM_FAILURE, while the 17-character one and the null pointer further down give
    // ZYK_WRONG_PARAMETERS.
    EXPECT_EQ(m_op->Login("wrong", nullptr), int(ZYK_COMM_FAILURE));
    EXPECT_FALSE(m_op->IsLoggedIn());
    EXPECT_EQ(m_op->Login(kPassword, nullptr), 0);
    EXPECT_TRUE(m_op->IsLoggedIn());
    EXPECT_EQ(stateRow("z", "side"), "private");
    EXPECT_EQ(m_op->Logout(nullptr), 0);
    EXPECT_FALSE(m_op->IsLoggedIn());
    // The facade's own password checks reach the caller unchanged.
    EXPECT_EQ(m_op->Login("0123456789abcdefg", nullptr), int(ZYK_WRONG_PARAMETERS));
    EXPECT_EQ(m_op->Login(nullptr, nullptr), int(ZYK_WRONG_PARAMETERS));
}

TEST_F(XWOpTest, ALoginTheDriveDoesNotFollowIsAFailure) {
    plug("z", "5E55104A11CE0D02", "4.52", 'E');
    // The drive answers the switch but reports afterwards that it still shows the public side.
    clearLog("z");
    ASSERT_EQ(m_op->Login(kPassword, nullptr), 0);
    // A rehearsal login shows how many 0x0040 answers a good login takes, and that number goes
    // into the fault rule, so the test does not depend on a fixed count. It is read before
    // Logout(), whose own commands could otherwise be added to it.
    const size_t statesInLogin = answered("z", qmsim::privateCommand(0x0040));
    ASSERT_EQ(m_op->Logout(nullptr), 0);
    fault("z", "corrupt private:0x0040 " + std::to_string(statesInLogin) + " 12=0 13=0 14=0 15=0");
    EXPECT_EQ(m_op->Login(kPassword, nullptr), int(ZYK_ERROR_OCCURED));
}

// -1 stands for having no drive at all and differs from the toolkit's codes, so a caller can tell
// it from a login that the drive refused.
TEST_F(XWOpTest, LoginWithTheDriveGoneAnswersMinusOne) {
    plug("z", "5E55104A11CE0D03", "4.52", 'E');
    unplug("z");
    EXPECT_EQ(m_op->Login(kPassword, nullptr), -1);
    EXPECT_EQ(m_op->Logout(nullptr), -1);
}

TEST_F(XWOpTest, PasswordChangeTakesEffect) {
    plug("z", "5E55104A11CE0D04", "4.52", 'E');
    EXPECT_NE(m_op->ChangePassword("wrong", "n3w", "the new hint"), 0);
    // This succeeds with the original password, which also proves that the failed attempt above
    // left it in force. The hint is replaced in the same call.
    ASSERT_EQ(m_op->ChangePassword(kPassword, "n3w", "the new hint"), 0);
    EXPECT_STREQ(m_op->GetPasswordHint(), "the new hint");
    EXPECT_EQ(m_op->Login(kPassword, nullptr), int(ZYK_COMM_FAILURE));
    EXPECT_EQ(m_op->Login("n3w", nullptr), 0);
    EXPECT_EQ(m_op->Logout(nullptr), 0);
}

// --- attempts and firmware -------------------------------------------------------------------

TEST_F(XWOpTest, RemainingAttemptsFollowTheDrivesCounters) {
    plug("z", "5E55104A11CE0E01", "4.52", 'E');
    EXPECT_EQ(m_op->GetRemainingAttempts(), 5);
    EXPECT_EQ(m_op->Login("wrong", nullptr), int(ZYK_COMM_FAILURE));
    // The result is what is left of five: one wrong password leaves 4. The counter is then set to
    // 5 in the simulator, which leaves 0 without sending further wrong passwords.
    EXPECT_EQ(m_op->GetRemainingAttempts(), 4);
    ASSERT_EQ(qmtest::runQmsim("drive state z failed_attempts=5").status, 0);
    EXPECT_EQ(m_op->GetRemainingAttempts(), 0) << "the zone is locked";
}

TEST_F(XWOpTest, RemainingAttemptsWithoutTheTwinCountersAnswerMinusTwo) {
    // 2.51 has the Privacy Zone but not the twin's counters.
    plug("z", "5E55104A11CE0E02", "2.51", 'E', false);
    // -2 is also the answer when no drive is kept. Waiting for the announcement proves that this
    // drive was accepted, so the -2 below comes from the missing counters.
    ASSERT_TRUE(m_recorder->waitFor(WM_USER + 21, 1));
    EXPECT_EQ(m_op->GetRemainingAttempts(), -2);
    EXPECT_FALSE(m_op->IsNewerZoneSupported());
}

struct FirmwareCase {
    const char* firmware;
    bool atLeast43;
};

// The fixture is already a gtest Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class XWOpFirmwareTest : public XWOpTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(XWOpFirmwareTest, FirmwareFourThreeOrLater) {
    plug("f", "5E55104A11CE0F01", GetParam().firmware, 'E', false);
    EXPECT_STREQ(m_op->GetFirmwareVersion(), GetParam().firmware);
    EXPECT_EQ(m_op->IsFirmwareAtLeast43(), GetParam().atLeast43);
}

// 4.30 sits on the boundary and 4.20 just below it. 5.00 has a higher major number but a minor
// part below 30, so a comparison that demanded both parts to be large enough would wrongly turn it
// down.
INSTANTIATE_TEST_SUITE_P(Versions, XWOpFirmwareTest,
                         ::testing::Values(FirmwareCase{"4.30", true}, FirmwareCase{"5.00", true},
                                           FirmwareCase{"4.20", false}, FirmwareCase{"2.51", false}),
                         [](const ::testing::TestParamInfo<FirmwareCase>& info) {
                             // gtest accepts only letters, digits and underscores in the names of
                             // test cases, so the dot of a version has to be converted.
                             return qmtest::caseName(info.param.firmware);
                         });

// --- zone configuration ----------------------------------------------------------------------

TEST_F(XWOpTest, ZoneSizesAreKeptWithinTheDrivesBounds) {
    plug("z", "5E55104A11CE1001", "4.52", 'E', false);
    const uint64_t base = m_op->GetZoneBase();
    // ~0 is the failure value. Letting it through would make the additions below wrap round and
    // give meaningless bounds.
    ASSERT_NE(base, ~0ull);
    // The bounds mirror each other: the smallest zone is the base plus 128 KiB, and the largest
    // leaves that same amount outside the zone. Both go through the object's own rounding, because
    // the size stored on the drive is a rounded one.
    const uint64_t lower = m_op->RoundZoneSize(base + 0x20000);
    const uint64_t upper = m_op->RoundZoneSize(kCapacity - base - 0x20000);
    ASSERT_LT(lower, upper);
    const uint64_t middle = m_op->RoundZoneSize(16ull << 20);
    struct {
        const char* name;
        DWORD requested;
        uint64_t stored;
    } cases[] = {
        {"below the lower bound", DWORD(lower / 2), lower},
        {"in between", DWORD(middle), middle},
        {"above the upper bound", DWORD(kCapacity - 4096), upper},
    };
    // The cases run on one drive without removing the zone in between, so the second and third
    // also show that an existing zone can be resized. The first asks for half the lower bound and
    // gets the bound; the last asks for all but 4096 bytes and is cut down to the upper bound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_op->ConfigureZone(kPassword, "hint", c.requested, nullptr, FALSE), 0);
        EXPECT_EQ(uint64_t(zoneSectors("z")) * kSector, c.stored);
        // The third value starts at 7 so that the 0 expected below proves it was written and not
        // merely left alone.
        uint64_t publicSize = 0, zoneSize = 0, third = 7;
        EXPECT_TRUE(m_op->GetZoneSizes(publicSize, zoneSize, third));
        EXPECT_EQ(zoneSize, c.stored);
        EXPECT_EQ(third, 0u);
        EXPECT_TRUE(m_op->IsPrivacyZoneCreated());
    }
    EXPECT_STREQ(m_op->GetPasswordHint(), "hint");
    EXPECT_EQ(m_op->Login(kPassword, nullptr), 0);
    EXPECT_EQ(m_op->Logout(nullptr), 0);
}

TEST_F(XWOpTest, FormatRemovesTheZoneAndReportsProgress) {
    plug("z", "5E55104A11CE1002", "4.52", 'E');
    ASSERT_TRUE(m_op->IsPrivacyZoneCreated());
    WindowRef progress(m_recorder->hwnd());
    ASSERT_EQ(m_op->FormatDevice(progress.get(), FALSE), 0);
    EXPECT_EQ(zoneSectors("z"), 0u);
    EXPECT_FALSE(m_op->IsPrivacyZoneCreated());
    // The steps are posted to another thread, so FormatDevice() may return while some are still
    // queued. After the sync the list is complete and can be added up; the messages carry
    // increments, which is why a sum is formed.
    m_recorder->sync();
    std::vector<xwoptest::Posted> steps = m_recorder->of(WM_USER + 216);
    ASSERT_FALSE(steps.empty());
    WPARAM total = 0;
    for (const xwoptest::Posted& p : steps) {
        EXPECT_LE(p.wParam, 100u);
        total += p.wParam;
    }
    EXPECT_GT(total, 0u);
    EXPECT_TRUE(m_recorder->of(WM_USER + 217).empty()) << "completion is the call's return";
}

TEST_F(XWOpTest, AConfigurationWhoseVolumesStayBusyIsTriedFiveTimes) {
    plug("z", "5E55104A11CE1003", "4.52", 'E');
    // A file open on the volume keeps it from being locked.
    HANDLE volume = CreateFileA("E:\\busy.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    zyktest::CapturingSink sink;
    // The return value would be the same after a single try, so the log lines are what shows the
    // five attempts. The logger is given the address of a local object: it has to be removed
    // before that object goes out of scope, and no ASSERT may stand between adding and removing
    // it.
    zyk::CLogger::Instance()->addSink("xwop-test", &sink);
    const int result = m_op->ConfigureZone(kPassword, "", 0, nullptr, TRUE);
    zyk::CLogger::Instance()->removeSink("xwop-test");
    CloseHandle(volume);
    EXPECT_EQ(result, int(ZYK_LOCK_FAILURE));
    EXPECT_EQ(sink.count("unable to umount device"), 5u);
    // The job asked for size 0, which means no zone. Still finding 32,768 sectors shows that the
    // failed attempts stopped before touching the zone.
    EXPECT_EQ(zoneSectors("z"), (16u << 20) / kSector) << "nothing changed";
    // Without the lock flag the same job goes through at once.
    EXPECT_EQ(m_op->ConfigureZone(kPassword, "", 0, nullptr, FALSE), 0);
    EXPECT_EQ(zoneSectors("z"), 0u);
}

// --- trust -----------------------------------------------------------------------------------

TEST_F(XWOpTest, ATrustedComputerLogsInWithoutThePassword) {
    plug("z", "5E55104A11CE1101", "4.52", 'E');
    EXPECT_FALSE(m_op->IsTrusted());
    EXPECT_EQ(m_op->TrustedLogin(), int(ZYK_ERROR_OCCURED)) << "no trust file";
    // A wrong password must leave nothing behind, which the next line checks; otherwise the
    // computer would count as trusted with a token that cannot open the zone.
    EXPECT_FALSE(m_op->CreateTrust("wrong"));
    EXPECT_FALSE(m_op->IsTrusted());
    ASSERT_TRUE(m_op->CreateTrust(kPassword));
    EXPECT_TRUE(m_op->IsTrusted());

    CTrustToken token;
    ASSERT_TRUE(token.SetSerialNumber("5E55104A11CE1101"));
    // Starts zeroed, so a non-zero result shows that Read() delivered content. The token is looked
    // up by serial number alone, independently of the object that stored it.
    BYTE stored[64] = {};
    ASSERT_TRUE(token.Read(stored));
    EXPECT_NE(std::vector<BYTE>(stored, stored + 64), std::vector<BYTE>(64, 0)) << "the drive's token";

    EXPECT_EQ(m_op->TrustedLogin(), 0);
    EXPECT_TRUE(m_op->IsLoggedIn());
    EXPECT_EQ(m_op->Logout(nullptr), 0);

    EXPECT_TRUE(m_op->RemoveTrust());
    EXPECT_FALSE(m_op->IsTrusted());
    EXPECT_EQ(m_op->TrustedLogin(), int(ZYK_ERROR_OCCURED));
}

TEST_F(XWOpTest, TokenArgumentsAreChecked) {
    plug("z", "5E55104A11CE1102", "4.52", 'E');
    // The null checks come first, with buffers still zeroed. RequestToken() then fills both, and
    // the altered token is tried with the genuine id, so its refusal can only be due to the token.
    unsigned char id[14] = {}, token[64] = {};
    EXPECT_EQ(m_op->LoginWithToken(nullptr, token), int(ZYK_ERROR_OCCURED));
    EXPECT_EQ(m_op->LoginWithToken(id, nullptr), int(ZYK_ERROR_OCCURED));
    EXPECT_FALSE(m_op->RequestToken(nullptr, id, token));
    EXPECT_FALSE(m_op->RequestToken(kPassword, nullptr, token));
    EXPECT_FALSE(m_op->RequestToken(kPassword, id, nullptr));
    EXPECT_TRUE(m_op->RequestToken(kPassword, id, token));
    // The temporary vector lives until the whole expression has been evaluated, so the pointer
    // stays valid for the duration of the call.
    EXPECT_NE(m_op->LoginWithToken(id, std::vector<unsigned char>(64, 0x5A).data()), 0) << "a forged token";
    EXPECT_EQ(m_op->LoginWithToken(id, token), 0);
    EXPECT_TRUE(m_op->IsLoggedIn());
    EXPECT_EQ(m_op->Logout(nullptr), 0);
}

// --- drive-stored settings and the autorun entry ---------------------------------------------

TEST_F(XWOpTest, SettingsTravelWithTheDrive) {
    plug("z", "5E55104A11CE1201", "4.52", 'E');
    EXPECT_EQ(m_op->GetLoginConfirmation(), 0u) << "never stored";
    EXPECT_EQ(m_op->GetLogoutConfirmation(), 0u);
    EXPECT_EQ(m_op->GetLanguage(), 0);
    EXPECT_TRUE(m_op->SetLoginConfirmation(1));
    EXPECT_TRUE(m_op->SetLogoutConfirmation(3));
    EXPECT_TRUE(m_op->SetLanguage(0x0407));
    EXPECT_EQ(m_op->GetLoginConfirmation(), 1u);
    EXPECT_EQ(m_op->GetLogoutConfirmation(), 3u);
    EXPECT_EQ(m_op->GetLanguage(), 0x0407);
    // The language is the stored value's low 16 bits.
    EXPECT_TRUE(m_op->SetDeviceInt("Lang", 0x12340409));
    EXPECT_EQ(m_op->GetLanguage(), 0x0409);
    DWORD value = 0;
    EXPECT_FALSE(m_op->GetDeviceInt("NeverStored", value));
    EXPECT_FALSE(m_op->GetDeviceInt(nullptr, value));

    // The values are on the drive: a new object on the same drive reads them.
    // The second listener is replayed the drive after the object.
    TestXWOp other;
    // A null window is enough because only stored values are read here, not messages. The waiter
    // starts after this object, so once it has heard of the drive, the object has it too.
    other.StartListening(nullptr);
    zyktest::RecordingListener waiter;
    waiter.startListening();
    ASSERT_TRUE(waiter.waitFor(0, 1));
    ASSERT_NE(other.GetDevice(), zyk::CZYK());
    EXPECT_EQ(other.GetLogoutConfirmation(), 3u);
    // Both locals are taken off the poll thread's list before they are destroyed, as it would
    // otherwise call into dead objects.
    other.StopListening();
    waiter.stopListening();
}

TEST_F(XWOpTest, TheAutorunEntryNamesTheProgram) {
    plug("z", "5E55104A11CE1202", "4.52", 'E');
    // The path is shared by the whole process, which is why the test clears it again at the end.
    // Only the file name goes into the entry, not the folders, since the parser below reads back
    // just the last part.
    CAppOperations::SetAppPath("C:\\Documents and Settings\\user\\Application Data\\Quillmark+\\Quillmark+.exe");
    EXPECT_FALSE(m_op->IsLauncherPcSet());
    ASSERT_TRUE(m_op->SetLauncherPc(TRUE));
    EXPECT_TRUE(m_op->IsLauncherPcSet());
    CAutorunParser parser("E:");
    parser.SetSection("Launcher PC");
    EXPECT_STREQ(parser.ReadKey(CAutorunParser::KEY_OPEN), "Quillmark+.exe");
    ASSERT_TRUE(parser.WriteKey(CAutorunParser::KEY_OPEN, "QUILLMARK+.EXE"));
    EXPECT_TRUE(m_op->IsLauncherPcSet()) << "case is ignored";
    ASSERT_TRUE(m_op->SetLauncherPc(FALSE));
    EXPECT_FALSE(m_op->IsLauncherPcSet());
    EXPECT_STREQ(parser.ReadKey(CAutorunParser::KEY_OPEN), "");
    CAppOperations::SetAppPath("");
}

// --- lost zone -------------------------------------------------------------------------------

// Answers the recovery dialog from another thread once it shows: both edits filled, then OK,
// or Cancel. When no dialog shows within the bound the test's thread gets a quit message, so
// a modal loop can never hold the test.
class RecoveryAnswerer {
public:
    // Has to be constructed on the thread that will show the dialog, because that thread's id is
    // what the search compares. The strings are captured by value: the thread goes on using them
    // after the constructor's arguments are gone.
    RecoveryAnswerer(std::string first, std::string second, bool ok)
        : m_mainThread(GetCurrentThreadId()) {
        m_thread = std::thread([=, this] { run(first, second, ok); });
    }
    // Joining here is why the tests put the answerer in a block of its own: once the block ends,
    // no late quit message can be posted, and takeQuit() sees the final state of the queue.
    ~RecoveryAnswerer() {
        m_stop = true;
        m_thread.join();
    }
    bool answered() const { return m_answered; }

private:
    // Carries the wanted thread into the callback and the match out of it, through the single
    // LPARAM that EnumWindows() passes along.
    struct Search {
        DWORD thread;
        HWND found;
    };
    // The recovery dialog: a visible top-level window of the test's thread with both edits.
    static BOOL CALLBACK find(HWND hwnd, LPARAM param) {
        Search* search = reinterpret_cast<Search*>(param);
        // EnumWindows() also lists the windows of other threads and programs, so the owner is
        // checked as well as the controls. Visibility matters because the dialog exists before it
        // is shown, and text set too early could be overwritten while it initializes.
        if (GetWindowThreadProcessId(hwnd, nullptr) == search->thread && GetDlgItem(hwnd, 1113) &&
            GetDlgItem(hwnd, 1005) && IsWindowVisible(hwnd)) {
            search->found = hwnd;
            return FALSE;
        }
        return TRUE;
    }
    // Gives up after 3000 rounds of 10 ms, about 30 seconds, and then posts quit code 99. The
    // tests expect -1 or 5, so a dialog that did not appear is recognisable by that number. A
    // search stopped by the destructor posts nothing.
    void run(const std::string& first, const std::string& second, bool ok) {
        for (int i = 0; i < 3000 && !m_stop; ++i) {
            Search search{m_mainThread, nullptr};
            EnumWindows(find, reinterpret_cast<LPARAM>(&search));
            HWND dialog = search.found;
            if (dialog) {
                // Setting the text is synchronous across threads, so both fields are filled before
                // the button message is queued. That one is posted, not sent, so that this thread
                // does not wait for the dialog to finish its work.
                SetDlgItemTextA(dialog, 1113, first.c_str());
                SetDlgItemTextA(dialog, 1005, second.c_str());
                PostMessageA(dialog, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
                m_answered = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!m_stop)
            PostThreadMessageA(m_mainThread, WM_QUIT, 99, 0);
    }

    DWORD m_mainThread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_answered{false};
    std::thread m_thread;
};

// The quit code waiting in this thread's queue; -1 when there is none.
int takeQuit() {
    MSG msg;
    int code = -1;
    // Empties the queue without dispatching anything, so it belongs after the windows concerned
    // are done. Of several quit messages the last code is kept.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT)
            code = int(msg.wParam);
    return code;
}

class XWOpRecoveryTest : public XWOpTest {
protected:
    // A 4.30 drive whose zone the program made and the drive then forgot.
    void plugForgetful() {
        plug("z", "5E55104A11CE1301", "4.30", 'E', false);
        ASSERT_EQ(m_op->ConfigureZone(kPassword, "", DWORD(16u << 20), nullptr, FALSE), 0);
        ASSERT_TRUE(m_op->IsPrivacyZoneCreated());
        // Sent straight to the drive, past the object, which therefore does not learn that the
        // zone is gone. The sector count of 0 confirms that the drive forgot it.
        zyk::CPrivateCommand0041 forget(0);
        ASSERT_EQ(zyk::CDirectCommunication(m_op->GetDevice()).executePrivate(forget), ZYK_OK);
        ASSERT_EQ(zoneSectors("z"), 0u);
        // Drops any quit message left over from the preparation, so that a code found later comes
        // from the recovery itself.
        takeQuit();
    }
};

TEST_F(XWOpRecoveryTest, AConfirmedPasswordBringsTheZoneBack) {
    plugForgetful();
    bool created = false;
    {
        RecoveryAnswerer answerer(kPassword, kPassword, true);
        // The dialog runs inside this call, which does not return until it is answered. The
        // answerer must therefore be running beforehand.
        created = m_op->IsPrivacyZoneCreated();
        EXPECT_TRUE(answerer.answered());
    }
    EXPECT_TRUE(created);
    EXPECT_EQ(takeQuit(), -1);
    EXPECT_EQ(zoneSectors("z"), (16u << 20) / kSector);
    EXPECT_EQ(m_op->Login(kPassword, nullptr), 0);
    EXPECT_EQ(m_op->Logout(nullptr), 0);
}

TEST_F(XWOpRecoveryTest, CancellingTheRecoveryEndsTheProgram) {
    plugForgetful();
    bool created = false;
    {
        RecoveryAnswerer answerer("", "", false);
        created = m_op->IsPrivacyZoneCreated();
        EXPECT_TRUE(answerer.answered());
    }
    // Still true although the zone was not restored, so the return value alone does not tell a
    // cancelled recovery from a successful one. The quit code 5 and the sector count do.
    EXPECT_TRUE(created);
    EXPECT_EQ(takeQuit(), 5);
    EXPECT_EQ(zoneSectors("z"), 0u) << "nothing sent to the drive";
}

TEST_F(XWOpRecoveryTest, AWrongPasswordRestoresAZoneThatDoesNotOpen) {
    // The drive takes whatever password it is given; the user finds out at the next login.
    plugForgetful();
    {
        RecoveryAnswerer answerer("other", "other", true);
        EXPECT_TRUE(m_op->IsPrivacyZoneCreated());
    }
    EXPECT_EQ(takeQuit(), -1);
    EXPECT_EQ(m_op->Login(kPassword, nullptr), int(ZYK_COMM_FAILURE));
    EXPECT_EQ(m_op->Login("other", nullptr), 0);
    EXPECT_EQ(m_op->Logout(nullptr), 0);
}

TEST_F(XWOpTest, ADriveWithoutZoneOrLostZoneShowsNoDialog) {
    plug("z", "5E55104A11CE1302", "4.30", 'E', false);
    // The same firmware as in the recovery tests, but no zone was ever made. No answerer runs
    // here, so a dialog shown by mistake would hold this call.
    EXPECT_FALSE(m_op->IsPrivacyZoneCreated());
    EXPECT_EQ(takeQuit(), -1);
}

// --- windows, write protection, reattach ------------------------------------------------------

using qmtest::eventually;

bool explorerShows(const std::string& location) {
    for (const auto& w : qmplat::listExplorerWindows())
        if (w.location == location)
            return true;
    return false;
}

// On the real clock: the shell needs real time to close its window within the pauses.
class XWOpRealClockTest : public XWOpTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.timeScale = "1";
        return o;
    }
};

TEST_F(XWOpRealClockTest, AnExplorerWindowOnTheDriveIsClosedBeforeTheLogin) {
    plug("z", "5E55104A11CE1501", "4.52", 'E');
    // A drive shown in Explorer cannot be locked, so the login's switch would fail.
    ASSERT_GT(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", "E:\\", nullptr, nullptr, SW_SHOW)), 32u);
    // Explorer opens its window some time after ShellExecute returns. Logging in before it is
    // there would pass without anything having been closed.
    ASSERT_TRUE(eventually([] { return explorerShows("file:///E:/"); }));
    EXPECT_EQ(m_op->Login(kPassword, nullptr), 0);
    EXPECT_TRUE(eventually([] { return !explorerShows("file:///E:/"); }));
    EXPECT_TRUE(m_op->IsLoggedIn());
    EXPECT_EQ(m_op->Logout(nullptr), 0);
    for (const auto& w : qmplat::listExplorerWindows())
        PostMessageA(reinterpret_cast<HWND>(w.hwnd), WM_CLOSE, 0, 0);
}

TEST_F(XWOpTest, TheLoginWindowIsToldOnceAndForgottenAfterAFailure) {
    plug("z", "5E55104A11CE1502", "4.52", 'E');
    WindowRef window(m_recorder->hwnd());
    ASSERT_EQ(m_op->Login(kPassword, window.get()), 0);
    m_op->NotifyLoginWindowA();
    m_op->NotifyLoginWindowB(); // forgotten by the first notice
    ASSERT_EQ(m_op->Logout(window.get()), 0);
    m_op->NotifyLoginWindowB();
    EXPECT_EQ(m_op->Login("wrong", window.get()), int(ZYK_COMM_FAILURE));
    m_op->NotifyLoginWindowA(); // a failed login forgot the window
    // Two notices out of four get through. Login remembers the window, A posts and forgets it, so
    // B finds none. Logout remembers it again and B posts. The failed login clears it, so the last
    // A posts nothing, which leaves one message of each kind.
    m_recorder->sync();
    EXPECT_EQ(m_recorder->of(WM_USER + 26).size(), 1u);
    EXPECT_EQ(m_recorder->of(WM_USER + 27).size(), 1u);
}

TEST_F(XWOpTest, WriteProtectionIsReadAndSwitchedOff) {
    plug("z", "5E55104A11CE1503", "4.52", 'E');
    EXPECT_FALSE(m_op->GetWriteProtection());
    // Switched on through the toolkit handle, behind the object's back, so the next line can only
    // be right if the object asks the drive.
    ASSERT_EQ(m_op->GetDevice().configureWriteProtection(true, false), ZYK_OK);
    EXPECT_TRUE(m_op->GetWriteProtection());
    EXPECT_TRUE(m_op->DisableWriteProtection());
    EXPECT_FALSE(m_op->GetWriteProtection());
}

TEST_F(XWOpTest, ReattachBringsTheDriveBack) {
    plug("z", "5E55104A11CE1504", "4.52", 'E');
    EXPECT_EQ(m_op->Reattach(), 0);
    // Checked without waiting, so Reattach() must not return before the object has taken the drive
    // back in.
    EXPECT_NE(m_op->GetDevice(), zyk::CZYK());
    EXPECT_EQ(m_op->GetDriveLetter(), 'E');
    EXPECT_TRUE(m_op->IsPrivacyZoneCreated());
}

TEST_F(XWOpTest, ConfigurationFlagsFollowTheDrivesMode) {
    // The CD modes need a CD area.
    qmsim::DriveProfile p = xwoptest::driveProfile("5E55104A11CE1505", "4.52", kCapacity);
    // plug() only makes drives without this area, so its steps are repeated by hand below: count,
    // plug, wait.
    p.cdAreaBytes = 8ull << 20;
    makeDrive("z", p);
    size_t before = m_listener.count(0);
    ASSERT_FALSE(qmtest::plugDrive("z", 'E').empty());
    ASSERT_TRUE(m_listener.waitFor(0, before + 1));
    struct {
        int mode;
        bool any;
        bool both;
    } cases[] = {{3, false, false}, {2, true, false}, {1, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The mode changes while the drive stays plugged and no arrival follows, so the object has
        // to read the flags anew for every question.
        qmtest::ToolResult r = qmtest::runQmsim("drive state z config_mode=" + std::to_string(c.mode));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(m_op->HasAnyConfigFlag(), c.any);
        EXPECT_EQ(m_op->HasBothConfigFlags(), c.both);
    }
}

TEST(XWOpInstanceTest, TheProgramsObjectIsOne) {
    CXWOp* first = CXWOp::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CXWOp::Instance(), first);
}

// --- without a drive -------------------------------------------------------------------------

TEST_F(XWOpTest, EveryOperationWithoutADriveAnswersItsFailureValue) {
    EXPECT_EQ(m_op->GetDevice(), zyk::CZYK());
    EXPECT_FALSE(m_op->IsZoneEnabled());
    EXPECT_FALSE(m_op->IsNewerZoneSupported());
    EXPECT_EQ(m_op->Login(kPassword, nullptr), -1);
    EXPECT_EQ(m_op->Logout(nullptr), -1);
    EXPECT_FALSE(m_op->IsLoggedIn());
    EXPECT_STREQ(m_op->GetPasswordHint(), "");
    // Three different values, so that the checks below would notice both an overwritten and a
    // swapped output. A failed call leaves the caller's variables as they were.
    uint64_t publicSize = 11, zoneSize = 12, third = 13;
    EXPECT_FALSE(m_op->GetZoneSizes(publicSize, zoneSize, third));
    EXPECT_EQ(publicSize, 11u);
    EXPECT_EQ(zoneSize, 12u);
    EXPECT_EQ(third, 13u);
    EXPECT_EQ(m_op->GetCapacity(), 0u);
    EXPECT_FALSE(m_op->IsPrivacyZoneCreated());
    EXPECT_EQ(m_op->FormatDevice(nullptr, TRUE), -1);
    EXPECT_EQ(m_op->ConfigureZone(kPassword, "", DWORD(16u << 20), nullptr, TRUE), -1);
    EXPECT_EQ(m_op->ChangePassword(kPassword, "new", ""), int(ZYK_ERROR_OCCURED));
    EXPECT_FALSE(m_op->CloseDeviceWindows());
    EXPECT_STREQ(m_op->GetFirmwareVersion(), "");
    EXPECT_EQ(m_op->GetZoneBase(), ~0ull);
    // Without a base there is nothing to round to, and the size comes back unchanged. A caller
    // cannot tell this from a size that was already round.
    EXPECT_EQ(m_op->RoundZoneSize(12345), 12345u);
    EXPECT_EQ(m_op->GetDriveLetter(), 0);
    EXPECT_STREQ(m_op->GetSerialNumber(), "");
    EXPECT_EQ(m_op->TrustedLogin(), int(ZYK_ERROR_OCCURED));
    EXPECT_FALSE(m_op->IsTrusted());
    EXPECT_FALSE(m_op->CreateTrust(kPassword));
    unsigned char id[14] = {}, token[64] = {};
    EXPECT_EQ(m_op->LoginWithToken(id, token), int(ZYK_ERROR_OCCURED));
    EXPECT_FALSE(m_op->RequestToken(kPassword, id, token));
    EXPECT_TRUE(m_op->IsFirmwareAtLeast43()) << "an unreadable version counts as new";
    EXPECT_FALSE(m_op->HasAnyConfigFlag());
    EXPECT_FALSE(m_op->HasBothConfigFlags());
    EXPECT_FALSE(m_op->PulseIsOne());
    DWORD value = 9;
    EXPECT_FALSE(m_op->SetDeviceInt("Lang", 1));
    EXPECT_FALSE(m_op->GetDeviceInt("Lang", value));
    EXPECT_EQ(value, 9u);
    EXPECT_FALSE(m_op->SetLoginConfirmation(1));
    EXPECT_EQ(m_op->GetLoginConfirmation(), 0u);
    EXPECT_FALSE(m_op->SetLanguage(0x0409));
    EXPECT_EQ(m_op->GetLanguage(), 0);
    EXPECT_FALSE(m_op->SetLauncherPc(TRUE));
    EXPECT_FALSE(m_op->IsLauncherPcSet());
    EXPECT_FALSE(m_op->GetWriteProtection());
    EXPECT_FALSE(m_op->DisableWriteProtection());
    EXPECT_EQ(m_op->Reattach(), int(ZYK_ERROR_OCCURED));
    EXPECT_EQ(m_op->GetRemainingAttempts(), -2) << "a detached handle has no twin";
}

TEST_F(XWOpTest, ProgressAndCompletionGoToTheProgressWindow) {
    WindowRef window(m_recorder->hwnd());
    // Nothing kept yet: nothing posted.
    m_op->progress(5);
    plug("z", "5E55104A11CE1401", "4.52", 'E', false);
    // Passing the window here makes it the progress window, and it stays so after the call
    // returns. That is what lets the direct notifications below reach the recorder.
    ASSERT_EQ(m_op->ConfigureZone(kPassword, "", 0, window.get(), FALSE), 0);
    m_recorder->sync();
    const size_t before = m_recorder->of(WM_USER + 216).size();
    // 0x10007 keeps only its low half, 7. The first onDone() posts but does not forget the window,
    // or the error after it would not arrive. The error does forget it, so the second onDone()
    // posts nothing and the completion count stays at one.
    m_op->progress(0x10007);
    m_op->onDone();
    m_op->onError(202, "busy");
    m_op->onDone();
    m_recorder->sync();
    std::vector<xwoptest::Posted> steps = m_recorder->of(WM_USER + 216);
    ASSERT_EQ(steps.size(), before + 1);
    EXPECT_EQ(steps.back().wParam, 7u) << "the low 16 bits";
    ASSERT_EQ(m_recorder->of(WM_USER + 217).size(), 1u) << "the window is forgotten after an error";
    ASSERT_EQ(m_recorder->of(WM_USER + 218).size(), 1u);
    EXPECT_EQ(m_recorder->of(WM_USER + 218)[0].wParam, 202u);
}

TEST_F(XWOpTest, RawDeviceAccessOfAnAdministrator) {
    EXPECT_TRUE(m_op->HasDeviceAccess());
}

class XWOpNoAccessTest : public XWOpTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.administrator = false;
        return o;
    }
};

TEST_F(XWOpNoAccessTest, AUserWithoutRightsNeedsTheAccessHelper) {
    EXPECT_FALSE(m_op->IsAccessHelperAvailable());
    EXPECT_FALSE(m_op->HasDeviceAccess());
    // The helper appears while the object already exists, so the two checks after this pass only
    // if the earlier negative answers were not remembered.
    machine().editProfile([](qmsim::Profile& p) { p.accessHelper = true; });
    EXPECT_TRUE(m_op->IsAccessHelperAvailable());
    EXPECT_TRUE(m_op->HasDeviceAccess());
}

class XWOpVistaUserTest : public XWOpTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = "vista";
        o.administrator = false;
        return o;
    }
};

TEST_F(XWOpVistaUserTest, VistaCountsAsAccessWithoutAsking) {
    EXPECT_FALSE(m_op->IsAccessHelperAvailable());
    // Neither administrator rights nor the helper can explain this result, since both are absent;
    // the system alone decides it.
    EXPECT_TRUE(m_op->HasDeviceAccess());
}

} // namespace
