// Switching the drive's configuration mode through the Twin API on an XP SP2 machine with raw
// device access, over a reconnection carrier that stands in for the real one (what it is given,
// its refusal): the mode change with one report, the plain switch that removes the Privacy Zone
// and formats, and the refusals. Reopening the drive runs with the toolkit started.
#include "ChildProcess.h"
#include "DeviceHandle.h"
#include "DiscoverySupport.h"
#include "DriveVolume.h"
#include "SDK.h"
#include "StatusCallback.h"
#include "ToolkitMachine.h"
#include "TransparentReconnectionsManager.h"
#include "Twin.h"
#include "TwinImpl.h"
#include "SDKInitFlags.h"
#include "WinEvent.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qmsim::privateCommand;
using qmtest::runQmsim;
using qmtest::runTool;
using zyktest::RecordingListener;

// Shared by the created drive and the descriptor built in plug, which must name the same drive.
constexpr const char* kSerial = "5E55104A11CE0032";
// An upper limit only: a wait ends as soon as a report arrives.
constexpr int kWaitMs = 3600000; // machine time

// Every report, with a wait for the first.
class Reports : public zyk::CStatusCallback {
public:
    // Success is stored as 0 next to the error codes, so a list holding just 0 means exactly one
    // report, and that a good one.
    void onDone() override { add(0); }
    void onError(ZYKStatus code, const char*) override { add(code); }
    bool waitReport() { return m_event.wait(kWaitMs); }
    // Returns a copy made under the lock, as a report may come in from another thread while the
    // test compares.
    std::vector<ZYKStatus> codes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_codes;
    }

private:
    void add(ZYKStatus code) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_codes.push_back(code);
        }
        // The event is set after the code has been stored and the lock released, so a woken test
        // finds the report in the list.
        m_event.set();
    }
    std::mutex m_lock;
    std::vector<ZYKStatus> m_codes;
    zyk::CWinEvent m_event{true, false};
};

class ConfigureSecureBase : public zyktest::ToolkitMachineTest {
protected:
    // A 256 MiB drive of "4.30" with a 16 MiB CD area in the mode, optionally with a 64 MiB
    // zone, made but not plugged.
    void makeDrive(uint32_t mode, bool zone) {
        ASSERT_EQ(0,
                  runQmsim(std::string("drive create z --firmware 4.30 --capacity 256M --cd 16M --serial ") +
                           kSerial)
                      .status);
        // The zone is made with the command line tool, which takes the password from standard
        // input through a temporary file.
        if (zone) {
            std::filesystem::path file = machine().root() / "zone-password";
            std::ofstream(file) << "s3cret\n";
            qmtest::ToolResult r =
                runTool(std::string(QMSIM_BINARY) + " drive zone z 64M < '" + file.string() + "'");
            // Removed before the status is checked, so a failed run does not leave the password
            // behind.
            std::filesystem::remove(file);
            ASSERT_EQ(0, r.status) << r.output;
        }
        // The mode is written while the drive is still unplugged, so the toolkit first meets the
        // drive already in that mode.
        qmtest::ToolResult r = runQmsim("drive state z config_mode=" + std::to_string(mode));
        ASSERT_EQ(0, r.status) << r.output;
    }
    // Valid after the drive has been plugged. Command counts, faults and state checks all go
    // through the pointer set here.
    void findFirmware() {
        m_fw = machine().pluggedFirmware("z");
        ASSERT_TRUE(m_fw);
    }
    // Counts one private command since the log was last cleared, which is why the tests clear it
    // right before the call they examine.
    size_t sent(uint16_t code) { return m_fw->commandLog().count(privateCommand(code)); }
    std::string stateRow(const std::string& key) { return zyktest::driveStateRow("z", key); }
    // The Public Zone's first partition as the image holds it now.
    qmtest::DriveVolume publicVolume() {
        // Reads the partition table straight from the image file, so the result shows what was
        // really written and not what the toolkit believes.
        qmtest::DriveVolume v;
        v.name = "z";
        v.image = (machine().folder().drivesDir() / "z" / "flash.img").string();
        std::ifstream in(v.image, std::ios::binary);
        unsigned char mbr[512] = {};
        in.read(reinterpret_cast<char*>(mbr), sizeof mbr);
        // Joins four bytes, lowest first: 00 08 00 00 gives 0x800 = 2048. Each byte is widened to
        // unsigned before shifting, because a high byte shifted by 24 would not fit a signed int.
        auto le32 = [&](int at) {
            return uint32_t(mbr[at]) | uint32_t(mbr[at + 1]) << 8 | uint32_t(mbr[at + 2]) << 16 |
                   uint32_t(mbr[at + 3]) << 24;
        };
        // The first partition entry of an MBR begins at 0x1BE. Its start sector is at offset 8 and
        // its sector count at offset 12.
        v.partitionStart = le32(0x1BE + 8);
        v.partitionSectors = le32(0x1BE + 12);
        return v;
    }

    std::shared_ptr<qmsim::DriveFirmware> m_fw;
};

// The toolkit started: the real transparent reconnection, heard by a listener.
class ConfigureSecureRoadTest : public ConfigureSecureBase {
protected:
    // Slow enough that the reconnection's time-outs (machine time) outlast a busy host.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.timeScale = "1/4";
        return o;
    }
    void SetUp() override {
        ConfigureSecureBase::SetUp();
        // No first-installation churn: the drive first heard stays the one that is plugged.
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        // Detection is repeated after the profile was edited and before the toolkit starts, so the
        // toolkit runs on decisions made for the machine as it is now.
        zyktest::adoptMachine(0);
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
        // Listening begins before any test plugs its drive, so the connect report cannot be
        // missed.
        m_listener.startListening();
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: the listener first, then the toolkit, and the
        // machine they work on last.
        m_listener.stopListening();
        zyk::ZYKSDKFini();
        ConfigureSecureBase::TearDown();
    }
    // Plugs the drive and waits until the toolkit reports it; its Twin API.
    zyk::CTwinImpl* plugAndFind() {
        // Null stands for a failed plug as well as for a report that did not come in time. The
        // test asserts the pointer before going on.
        if (runQmsim("plug z --letter E").status != 0 || !m_listener.waitFor(0, 1))
            return nullptr;
        findFirmware();
        zyk::CZYKImpl* impl = m_listener.heard().front().device;
        // The API object comes from the device, and the tests do not delete it.
        return impl != nullptr ? dynamic_cast<zyk::CTwinImpl*>(impl->getAPI(zyk::CTwinImpl::API_NAME))
                               : nullptr;
    }

    RecordingListener m_listener;
};

TEST_F(ConfigureSecureRoadTest, ReopenDeviceOfARemovableDiskConfirmsOnAThreadOfItsOwn) {
    makeDrive(2, false);
    zyk::CTwinImpl* twin = plugAndFind();
    ASSERT_NE(twin, nullptr);
    m_fw->commandLog().clear();
    Reports reports;
    bool handedOn = false;
    // The returned status only says that the work was accepted. The outcome arrives through the
    // callback, hence the wait before the codes are compared.
    ASSERT_EQ(twin->reopenDevice(&reports, &handedOn), ZYK_OK);
    EXPECT_TRUE(handedOn);
    ASSERT_TRUE(reports.waitReport());
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{0});
    EXPECT_EQ(sent(0x0048), 0u) << "a removable disk needs no reconnection";
    // Without a callback there is no one to report to, and the returned status is the whole
    // answer.
    EXPECT_EQ(twin->reopenDevice(nullptr), ZYK_OK);
}

// A reconnection carrier that records what it is given; accepts or refuses.
std::atomic<int> g_reconnects{0};
// These are atomic because the asynchronous and waiting forms run the operation, and with it the
// registrar, on a thread other than the test's.
std::atomic<bool> g_accept{true};
std::atomic<bool> g_sync{false};
std::atomic<bool> g_commandFlag{false};
std::atomic<zyk::CStatusCallback*> g_callback{nullptr};

// Takes the place of the real carrier: it notes its arguments, reconnects nothing and gives the
// answer the test has set.
bool recordingRegistrar(zyk::CZYKImpl&, zyk::CDeviceHandle* handle, DWORD, bool commandFlag,
                        zyk::CStatusCallback* callback, bool sync) {
    // The handle is handed over for good, so it is deleted here whether the reconnection is then
    // accepted or refused.
    delete handle;
    ++g_reconnects;
    g_sync = sync;
    g_commandFlag = commandFlag;
    g_callback = callback;
    return g_accept.load();
}

class ConfigureSecureTest : public ConfigureSecureBase {
protected:
    void SetUp() override {
        ConfigureSecureBase::SetUp();
        // These globals outlive a single test, so counts and a refusal left by the one before must
        // be reset.
        g_reconnects = 0;
        g_accept = true;
        g_callback = nullptr;
        zyk::CZYKImpl::setReconnectRegistrar(&recordingRegistrar);
    }
    void TearDown() override {
        // The registrar is process-wide too. It is cleared so that tests of other fixtures do not
        // run into the recorder.
        zyk::CZYKImpl::setReconnectRegistrar(nullptr);
        ConfigureSecureBase::TearDown();
    }
    // No discovery runs in this fixture, so the device object and its Twin API are built here from
    // a descriptor made by hand.
    void plug() {
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        findFirmware();
        zyk::CDeviceParams p = zyktest::removableParams(kSerial, zyk::CVersion("4.30"), 'E');
        m_impl = std::make_unique<zyk::CZYKImpl>(p);
        m_twin = std::make_unique<zyk::CTwinImpl>(m_impl.get());
    }

    std::unique_ptr<zyk::CZYKImpl> m_impl;
    // Built on the raw pointer of m_impl. Members are destroyed in reverse order, so declaring it
    // second makes it go first.
    std::unique_ptr<zyk::CTwinImpl> m_twin;
};

TEST_F(ConfigureSecureTest, TheReconnectionRunsToItsEndWithoutACallbackOfItsOwn) {
    makeDrive(2, false);
    plug();
    Reports reports;
    ASSERT_EQ(m_twin->configureSecure(true, false, &reports), ZYK_OK);
    EXPECT_EQ(g_reconnects.load(), 1);
    EXPECT_TRUE(g_sync.load());
    EXPECT_TRUE(g_commandFlag.load());
    // Had the caller's callback been passed on, the reconnection could have reported as well and
    // made it two reports. The count above shows that this null was really received and is not the
    // value left by SetUp.
    EXPECT_EQ(g_callback.load(), nullptr);
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{0});
}

TEST_F(ConfigureSecureTest, ARefusedReconnectionIsOneErrorReport) {
    makeDrive(2, false);
    plug();
    g_accept = false;
    Reports reports;
    // The error is returned and reported once, with the same code in both places.
    EXPECT_EQ(m_twin->configureSecure(true, false, &reports), ZYK_COMM_FAILURE);
    EXPECT_EQ(g_reconnects.load(), 1);
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{ZYK_COMM_FAILURE});
}

TEST_F(ConfigureSecureTest, RemovableOnlyDriveSendsNothingAndReconnects) {
    makeDrive(3, false);
    plug();
    m_fw->commandLog().clear();
    Reports reports;
    EXPECT_EQ(m_twin->configureSecure(true, false, &reports), ZYK_OK);
    // In mode 3 the mode command is left out, yet the drive is still reconnected and success
    // reported.
    EXPECT_EQ(sent(0x0361), 0u);
    EXPECT_EQ(g_reconnects.load(), 1);
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{0});
}

// The returned and the reported status are kept apart because they can differ: a drive already in
// the wanted mode returns ZYK_OK_ALREADY but reports plain success.
struct RefusalCase {
    const char* name;
    uint32_t mode;
    bool secure;
    const char* rule; // a drive fault, or empty
    bool protect;     // the Public Zone write-protected first
    ZYKStatus expected;
    ZYKStatus reported; // the one report: 0 for onDone
};

class ConfigureSecureRefusalTest : public ConfigureSecureTest,
                                   public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConfigureSecureRefusalTest, RefusesWithOneReportAndNoReconnection) {
    const RefusalCase& c = GetParam();
    makeDrive(c.mode, false);
    plug();
    if (c.protect) {
        // Done through the toolkit and before the log is cleared, so its commands are not taken
        // for those of the switch.
        ASSERT_EQ(m_impl->configureWriteProtection(true, nullptr, true, false), ZYK_OK);
    }
    // An empty rule means that the case needs no fault. The fault is set after plugging, so the
    // commands of the plug cannot use it up.
    if (*c.rule != 0) {
        std::string error;
        ASSERT_TRUE(m_fw->faults().apply(c.rule, error)) << error;
    }
    m_fw->commandLog().clear();
    Reports reports;
    EXPECT_EQ(m_twin->configureSecure(c.secure, false, &reports), c.expected);
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{c.reported});
    EXPECT_EQ(g_reconnects.load(), 0);
    // Whatever the reason for turning back, the drive must still be in the mode it started in.
    EXPECT_EQ(m_fw->state().configMode, c.mode);
}

// The cases stop the switch at different points: the protection is on, it cannot be read, the mode
// command 0x0361 fails, or there is nothing to change. An unreadable protection counts as a
// refusal and is not taken for an unprotected drive.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ConfigureSecureRefusalTest,
    ::testing::Values(RefusalCase{"WriteProtected", 2, true, "", true, ZYK_WRITE_PROTECTED,
                                  ZYK_WRITE_PROTECTED},
                      RefusalCase{"ProtectionUnreadable", 2, true, "fail private:0x004A 1", false,
                                  ZYK_COMM_FAILURE, ZYK_COMM_FAILURE},
                      RefusalCase{"ModeChangeRefused", 2, true, "fail private:0x0361 1", false,
                                  ZYK_COMM_FAILURE, ZYK_COMM_FAILURE},
                      RefusalCase{"AlreadyPlain", 2, false, "", false, ZYK_OK_ALREADY, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigureSecureTest, SecureSwitchSetsTheModeKeepsTheSizeAndReconnectsOnce) {
    makeDrive(2, false);
    plug();
    const uint32_t cdSectors = m_fw->state().cdSectors;
    // Without a CD area the later comparison would hold for 0 and 0 and prove nothing.
    ASSERT_GT(cdSectors, 0u);
    m_fw->commandLog().clear();
    Reports reports;
    bool handedOn = false;
    ASSERT_EQ(m_twin->configureSecure(true, false, &reports, &handedOn), ZYK_OK);
    EXPECT_TRUE(handedOn);
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{0});
    EXPECT_EQ(sent(0x0361), 1u);
    EXPECT_EQ(sent(0x0041), 0u) << "the secure switch keeps the zones";
    EXPECT_EQ(m_fw->state().configMode, 1u);
    EXPECT_EQ(m_fw->state().cdSectors, cdSectors) << "the CD area keeps its size";
    // One synchronous reconnection that sends its command and reports to no one.
    EXPECT_EQ(g_reconnects.load(), 1);
    EXPECT_TRUE(g_sync.load());
    EXPECT_TRUE(g_commandFlag.load());
    EXPECT_EQ(g_callback.load(), nullptr);

    // Asked again: already there, one more report and nothing sent.
    m_fw->commandLog().clear();
    Reports again;
    EXPECT_EQ(m_twin->configureSecure(true, false, &again), ZYK_OK_ALREADY);
    EXPECT_EQ(again.codes(), std::vector<ZYKStatus>{0});
    EXPECT_EQ(sent(0x0361), 0u);
    // Still the one from the first switch: a repeated request must not take the drive away and
    // back again.
    EXPECT_EQ(g_reconnects.load(), 1);
}

TEST_F(ConfigureSecureTest, FormatWithACallbackIsAFormatFailureReportedOnce) {
    makeDrive(2, false);
    plug();
    m_fw->commandLog().clear();
    Reports reports;
    // The asynchronous form: the one report arrives on its thread.
    bool handedOn = false;
    // ZYK_OK means that the work has been handed to its thread. The failure of the format is known
    // only from the report.
    ASSERT_EQ(m_twin->configureSecureAsync(true, true, &reports, &handedOn), ZYK_OK);
    EXPECT_TRUE(handedOn);
    ASSERT_TRUE(reports.waitReport());
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{ZYK_FORMAT_FAILURE});
    EXPECT_EQ(m_fw->state().configMode, 1u) << "the switch itself was made";
    EXPECT_EQ(g_reconnects.load(), 1);
    // SCSI command 0x2A is WRITE (10). A count of 0 shows that the format was turned down before
    // it touched a sector.
    EXPECT_EQ(m_fw->commandLog().count(qmsim::scsiCommand(0x2A)), 0u) << "nothing formatted";
}

TEST_F(ConfigureSecureTest, PlainSwitchWithoutCallbackRemovesTheZoneAndFormatsCleanly) {
    makeDrive(1, true);
    // Makes sure that there is a zone to remove, or the check for its absence below would mean
    // nothing.
    ASSERT_NE(stateRow("zone_sectors"), "0");
    plug();
    m_fw->commandLog().clear();
    // Here the format is carried out, in contrast to the test above, because no callback is given.
    // The returned status covers the whole operation.
    ASSERT_EQ(m_twin->configureSecure(false, true, nullptr), ZYK_OK);
    EXPECT_EQ(m_fw->state().configMode, 2u);
    EXPECT_EQ(stateRow("zone_sectors"), "0") << "the Privacy Zone is gone";
    EXPECT_EQ(sent(0x0041), 1u);
    EXPECT_EQ(g_reconnects.load(), 1);
    EXPECT_GE(sent(0x0043), 1u) << "the new file system is pulsed in";
    qmtest::DriveVolume volume = publicVolume();
    // The end of the partition must be the end of the disk. On 524288 sectors, a partition
    // starting at 2048 would have to be 522240 long; one that still left room for the old zone
    // would end short of it.
    EXPECT_EQ(volume.partitionStart + volume.partitionSectors, m_fw->profile().totalSectors())
        << "the file system spans the whole disk";
    std::string output;
    EXPECT_EQ(volume.fsck(&output), 0) << output;
}

TEST_F(ConfigureSecureTest, ARefusedZoneRemovalIsOneReportAndNoReconnection) {
    makeDrive(1, true);
    plug();
    std::string error;
    // Command 0x0041 removes the zone. With it failing, the switch ends before the reconnection
    // and the zone is still there afterwards.
    ASSERT_TRUE(m_fw->faults().apply("fail private:0x0041 1", error)) << error;
    Reports reports;
    EXPECT_EQ(m_twin->configureSecure(false, true, &reports), ZYK_COMM_FAILURE);
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{ZYK_COMM_FAILURE});
    EXPECT_EQ(g_reconnects.load(), 0);
    EXPECT_NE(stateRow("zone_sectors"), "0");
}

struct WaitingCase {
    const char* name;
    uint32_t mode;
    bool secure;
    bool format;
    ZYKStatus expected; // the status the facade's waiting form returns: the one report's
};

class ConfigureSecureWaitingTest : public ConfigureSecureTest,
                                   public ::testing::WithParamInterface<WaitingCase> {};

// With init flag 0x400 the facade runs the operation on a thread of its own and returns what it
// reported: a second report or none at all would show here as a wrong status or a hang.
TEST_P(ConfigureSecureWaitingTest, FacadeReturnsTheOneReport) {
    const WaitingCase& c = GetParam();
    makeDrive(c.mode, false);
    plug();
    // Set after the drive has been plugged and just before the facade is used, as the flag changes
    // how the facade runs the call and not how the device is found.
    zyktest::adoptMachine(zyk::INIT_FLAG_ASYNC);
    zyk::CZYK device;
    // The facade is attached to the device object directly, which takes the place of finding it
    // through discovery.
    device.attach(m_impl.get());
    zyk::CTwin twin(device);
    EXPECT_EQ(twin.configureSecure(c.secure, c.format), c.expected);
    // Holds for the failed format too: the switch has been made by then and is not taken back.
    EXPECT_EQ(m_fw->state().configMode, c.secure ? 1u : 2u);
}

// A drive already in the mode gives ZYK_OK here and not ZYK_OK_ALREADY, because the facade passes
// on the report, which is plain success.
INSTANTIATE_TEST_SUITE_P(Waiting, ConfigureSecureWaitingTest,
                         ::testing::Values(WaitingCase{"Switch", 2, true, false, ZYK_OK},
                                           WaitingCase{"AlreadyThere", 1, true, false, ZYK_OK},
                                           WaitingCase{"FormatAsked", 2, true, true, ZYK_FORMAT_FAILURE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigureSecureTest, AsynchronousFormNeedsACallback) {
    makeDrive(2, false);
    plug();
    // Starts as true, so the false afterwards must have been written by the refused call.
    bool handedOn = true;
    // With no callback the outcome could reach no one, so the call is refused before a thread is
    // started or the drive reconnected.
    EXPECT_EQ(m_twin->configureSecureAsync(true, false, nullptr, &handedOn), ZYK_WRONG_PARAMETERS);
    EXPECT_FALSE(handedOn);
    EXPECT_EQ(g_reconnects.load(), 0);
}

} // namespace
