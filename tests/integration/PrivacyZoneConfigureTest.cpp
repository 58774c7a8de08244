// Creating, resizing and removing the Privacy Zone, its sizes, hint, password change and
// attempt counters, through the toolkit's Privacy Zone facade over a simulated drive on an XP
// SP2 machine; the file systems it writes are checked with fsck.fat and mtools.
#include "ChildProcess.h"
#include "Deposit.h"
#include "DepositConfig.h"
#include "DepositImpl.h"
#include "StatusCallback.h"
#include "ToolkitMachine.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "source/access/ZYKProtocol.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qmtest::runQmsim;
using qmtest::runTool;

constexpr const char* kSerial = "5E55104A11CE0020";
constexpr uint64_t kMiB = 1024 * 1024;

// Status reports, counted, with a wait for the first one.
class Reports : public zyk::CStatusCallback {
public:
    void onDone() override { add(0, ""); }
    void onError(ZYKStatus code, const char* message) override { add(code, message ? message : "?"); }
    bool waitForOne() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::minutes(3), [this] { return !m_codes.empty(); });
    }
    std::vector<ZYKStatus> codes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_codes;
    }
    std::string lastText() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }

private:
    void add(ZYKStatus code, const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_codes.push_back(code);
        m_text = text;
        m_cv.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<ZYKStatus> m_codes;
    std::string m_text;
};

class Progress : public zyk::CProgressCallback {
public:
    void progress(int percent) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_values.push_back(percent);
    }
    std::vector<int> values() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_values;
    }

private:
    std::mutex m_lock;
    std::vector<int> m_values;
};

class PrivacyZoneConfigureTest : public zyktest::ToolkitMachineTest {
protected:
    void makeDrive(const std::string& firmware, uint32_t mode, const std::string& capacity = "256M") {
        ASSERT_EQ(0, runQmsim("drive create z --firmware " + firmware + " --capacity " + capacity +
                              " --cd 16M --serial " + kSerial)
                         .status);
        ASSERT_EQ(0, runQmsim("drive state z config_mode=" + std::to_string(mode)).status);
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        std::shared_ptr<qmsim::HidEndpoint> hid;
        machine().server()->service().bus().pluggedDrive("z", &m_fw, &hid);
        ASSERT_TRUE(m_fw);
        zyk::CDeviceParams p;
        p.setSerialNumber(kSerial);
        p.m_firmwareVersion = zyk::CVersion(firmware.c_str());
        p.m_nDriveMask = 1u << ('E' - 'A');
        p.m_nState = 0;
        p.m_nKind = 0;
        p.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
        m_impl = std::make_unique<zyk::CZYKImpl>(p);
        m_device.attach(m_impl.get());
        m_deposit = zyk::CDeposit(m_device);
    }
    zyk::CRemovableDepositConfig record(uint64_t size, const char* password, const char* hint) {
        zyk::CRemovableDepositConfig r;
        r.setSize(DWORD(size));
        r.setPassword(password);
        r.setHint(hint);
        r.setSecureLabel("SECRET");
        r.setPublicLabel("PUBLIC");
        return r;
    }
    // configureAsync, waiting for its report: the result and the reports.
    ZYKStatus configure(const zyk::CDepositConfig& r, Reports& reports, Progress* progress = nullptr) {
        ZYKStatus started = m_deposit.configureAsync(r, progress, &reports, true);
        if (started != ZYK_OK)
            return started;
        EXPECT_TRUE(reports.waitForOne());
        std::vector<ZYKStatus> codes = reports.codes();
        return codes.empty() ? -1 : codes.front();
    }
    long sent(uint16_t code) { return long(m_fw->commandLog().count(qmsim::privateCommand(code))); }
    const qmsim::CommandLogEntry* last(uint16_t code) {
        m_entries = m_fw->commandLog().entries();
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
            if (it->id == qmsim::privateCommand(code))
                return &*it;
        return nullptr;
    }
    std::string image() { return (machine().folder().drivesDir() / "z" / "flash.img").string(); }
    // The first partition of the zone starting at `zoneFirst` sectors: its start and length.
    bool partition(uint64_t zoneFirst, uint64_t& start, uint64_t& count) {
        std::ifstream in(image(), std::ios::binary);
        unsigned char entry[16] = {};
        in.seekg(std::streamoff(zoneFirst * 512 + 446));
        if (!in.read(reinterpret_cast<char*>(entry), sizeof entry))
            return false;
        auto le = [&](int at) {
            return uint64_t(entry[at]) | uint64_t(entry[at + 1]) << 8 | uint64_t(entry[at + 2]) << 16 |
                   uint64_t(entry[at + 3]) << 24;
        };
        start = zoneFirst + le(8);
        count = le(12);
        return count != 0;
    }
    // fsck.fat -n of the zone's partition, copied out; and mdir's listing of it.
    void expectCleanZone(uint64_t zoneFirst, const std::string& label) {
        uint64_t start = 0, count = 0;
        ASSERT_TRUE(partition(zoneFirst, start, count)) << "zone at " << zoneFirst;
        std::filesystem::path copy = machine().root() / "zone.img";
        qmtest::ToolResult r = runTool(
            "dd if='" + image() + "' of='" + copy.string() + "' bs=512 skip=" + std::to_string(start) +
            " count=" + std::to_string(count) + " status=none && fsck.fat -n '" + copy.string() + "' 2>&1");
        EXPECT_EQ(0, r.status) << r.output;
        r = runTool("MTOOLS_SKIP_CHECK=1 mdir -i '" + copy.string() + "' :: 2>&1");
        EXPECT_EQ(0, r.status) << r.output;
        if (!label.empty()) {
            EXPECT_NE(r.output.find(label), std::string::npos) << r.output;
        }
        std::filesystem::remove(copy);
    }
    uint64_t totalSectors() { return m_fw->profile().totalSectors(); }

    std::shared_ptr<qmsim::DriveFirmware> m_fw;
    std::unique_ptr<zyk::CZYKImpl> m_impl;
    zyk::CZYK m_device;
    zyk::CDeposit m_deposit;
    std::vector<qmsim::CommandLogEntry> m_entries;
};

struct CreateCase {
    const char* name;
    const char* firmware;
    uint32_t mode;
    size_t zoneLength;    // 0x0041's data length
    bool enciphered;      // zone commands travel in a session
    bool publicFormatted; // mode 1 formats the Privacy Zone alone
};

class CreateZoneTest : public PrivacyZoneConfigureTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateZoneTest, CreatesBothZonesWithLabelsHintAndPassword) {
    const CreateCase& c = GetParam();
    makeDrive(c.firmware, c.mode);
    uint64_t size = 0;
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    ASSERT_GT(size, 0u);
    m_fw->commandLog().clear();
    Reports reports;
    Progress progress;
    zyk::CRemovableDepositConfig r = record(size, "s3cret", "my hint");
    ASSERT_EQ(configure(r, reports, &progress), ZYK_OK);
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{0});

    const qmsim::CommandLogEntry* zone = last(0x0041);
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->dataLength, c.zoneLength);
    EXPECT_EQ(zone->deciphered, c.enciphered);
    EXPECT_EQ(sent(0x0042), 2);
    for (const auto& e : m_fw->commandLog().entries()) {
        if (e.id == qmsim::privateCommand(0x0042)) {
            EXPECT_EQ(e.deciphered, c.enciphered);
        }
    }

    std::vector<int> values = progress.values();
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "progress never falls";
    EXPECT_GE(values.front(), 0);
    EXPECT_LE(values.back(), 100);
    if (c.publicFormatted) {
        // The Privacy Zone's format reports 0 to 49, the Public Zone's 50 to 100.
        EXPECT_LE(values.front(), 49);
        EXPECT_GE(values.back(), 50);
    } else {
        EXPECT_GT(values.back(), 49) << "the Privacy Zone alone reports 0 to 100";
    }

    const uint64_t secureSectors = size / 512;
    expectCleanZone(totalSectors() - secureSectors, "SECRET");
    if (c.publicFormatted)
        expectCleanZone(0, "PUBLIC");

    uint64_t publicBytes = 0, secureBytes = 0;
    ASSERT_EQ(m_deposit.getZoneSizes(publicBytes, secureBytes), ZYK_OK);
    EXPECT_EQ(secureBytes, size);
    EXPECT_EQ(publicBytes, (totalSectors() - secureSectors) * 512);
    EXPECT_EQ(m_fw->visibleZone().sectors * uint64_t(512), publicBytes);
    char hint[33] = {};
    EXPECT_EQ(m_deposit.getHint(hint), ZYK_OK);
    EXPECT_STREQ(hint, "my hint");
    EXPECT_EQ(m_deposit.enterSafePartition("wrong", false), ZYK_COMM_FAILURE);
    ASSERT_EQ(m_deposit.enterSafePartition("s3cret", false), ZYK_OK);
    EXPECT_EQ(m_fw->visibleZone().sectors * uint64_t(512), secureBytes);
    EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
}

INSTANTIATE_TEST_SUITE_P(Drives, CreateZoneTest,
                         ::testing::Values(CreateCase{"ModeThree", "4.30", 3, 32, false, true},
                                           CreateCase{"ModeOne", "4.30", 1, 32, true, false},
                                           CreateCase{"OlderFirmware", "4.20", 3, 20, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrivacyZoneConfigureTest, RemoveLeavesOnePublicZoneAndAnEmptyHint) {
    makeDrive("4.30", 3);
    uint64_t size = 0;
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    Reports created;
    ASSERT_EQ(configure(record(size, "s3cret", "hint"), created), ZYK_OK);
    m_fw->commandLog().clear();
    Reports reports;
    Progress progress;
    ASSERT_EQ(m_deposit.removeAsync(&progress, &reports, true), ZYK_OK);
    ASSERT_TRUE(reports.waitForOne());
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{0});
    EXPECT_EQ(sent(0x0042), 0);
    ASSERT_EQ(sent(0x0041), 1);
    std::vector<int> values = progress.values();
    ASSERT_FALSE(values.empty());
    EXPECT_GE(values.front(), 50) << "only the Public Zone's range";
    EXPECT_LE(values.back(), 100);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    uint64_t publicBytes = 0, secureBytes = 1;
    ASSERT_EQ(m_deposit.getZoneSizes(publicBytes, secureBytes), ZYK_OK);
    EXPECT_EQ(secureBytes, 0u);
    EXPECT_EQ(publicBytes, totalSectors() * 512);
    expectCleanZone(0, "");
    char hint[33] = "x";
    EXPECT_EQ(m_deposit.getHint(hint), ZYK_OK);
    EXPECT_STREQ(hint, "");
}

TEST_F(PrivacyZoneConfigureTest, PasswordChangeAndAttemptCounters) {
    makeDrive("4.30", 1);
    uint64_t size = 0;
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    Reports created;
    ASSERT_EQ(configure(record(size, "old", "old hint"), created), ZYK_OK);

    m_fw->commandLog().clear();
    for (const char* bad : {"", "12345678901234567"})
        EXPECT_EQ(m_deposit.changePassword("old", bad, "h"), ZYK_WRONG_PARAMETERS) << bad;
    EXPECT_EQ(m_deposit.changePassword("12345678901234567", "new", "h"), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_fw->commandLog().entries().size(), 0u) << "nothing sent for a refused password";

    uint32_t maximum = 0, used = 9;
    ASSERT_EQ(m_deposit.getPasswordAttempts(maximum, used), ZYK_OK);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(m_deposit.changePassword("wrong", "new", "h"), ZYK_COMM_FAILURE);
    ASSERT_EQ(m_deposit.getPasswordAttempts(maximum, used), ZYK_OK);
    EXPECT_EQ(maximum, 5u);
    EXPECT_EQ(used, 1u);

    ASSERT_EQ(m_deposit.changePassword("old", "new", "new hint"), ZYK_OK);
    const qmsim::CommandLogEntry* change = last(0x004B);
    ASSERT_NE(change, nullptr);
    EXPECT_TRUE(change->deciphered);
    EXPECT_EQ(change->dataLength, 48u);
    ASSERT_EQ(m_deposit.getPasswordAttempts(maximum, used), ZYK_OK);
    EXPECT_EQ(used, 0u);
    char hint[33] = {};
    EXPECT_EQ(m_deposit.getHint(hint), ZYK_OK);
    EXPECT_STREQ(hint, "new hint");
    EXPECT_EQ(m_deposit.enterSafePartition("old", false), ZYK_COMM_FAILURE);
    EXPECT_EQ(m_deposit.enterSafePartition("new", false), ZYK_OK);
    EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
}

TEST_F(PrivacyZoneConfigureTest, OlderFirmwareSendsTheShortPasswordChange) {
    makeDrive("4.20", 3);
    uint64_t size = 0;
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    Reports created;
    ASSERT_EQ(configure(record(size, "old", ""), created), ZYK_OK);
    ASSERT_EQ(m_deposit.changePassword("old", "new", ""), ZYK_OK);
    const qmsim::CommandLogEntry* change = last(0x004B);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->dataLength, 40u);
    EXPECT_EQ(m_deposit.enterSafePartition("new", false), ZYK_OK);
    EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
}

TEST_F(PrivacyZoneConfigureTest, GenerationFiveSizesComeFromTheFirmware) {
    makeDrive("5.00", 3);
    const uint64_t unitBytes = uint64_t(m_fw->profile().allocationUnit) * 512;
    uint64_t minimum = 0, maximum = 0;
    ASSERT_EQ(m_deposit.getMinSecureSize(minimum), ZYK_OK);
    ASSERT_EQ(m_deposit.getMaxSecureSize(maximum), ZYK_OK);
    EXPECT_EQ(sent(0x0413), 2);
    EXPECT_EQ(minimum, 4 * unitBytes);
    EXPECT_EQ(maximum, totalSectors() * 512 / unitBytes * unitBytes - unitBytes);

    uint64_t rounded = 7;
    ASSERT_EQ(m_deposit.roundSecureSize(5 * unitBytes + 512, rounded), ZYK_OK);
    EXPECT_EQ(rounded, 6 * unitBytes);
    EXPECT_EQ(sent(0x0414), 1);
    ASSERT_EQ(m_deposit.roundSecureSize(1, rounded), ZYK_OK);
    EXPECT_EQ(rounded, minimum) << "at least the smallest zone";
    EXPECT_EQ(m_deposit.roundSecureSize(maximum + 1, rounded), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(rounded, 0u);
    EXPECT_EQ(sent(0x0414), 2) << "no 0x0414 above the maximum";
    EXPECT_EQ(m_deposit.roundSecureSize(0, rounded), ZYK_OK);
    EXPECT_EQ(rounded, 0u);
    EXPECT_EQ(m_deposit.roundSecureSize(uint64_t(1) << 32, rounded), ZYK_WRONG_PARAMETERS);
}

TEST_F(PrivacyZoneConfigureTest, FourGibibyteDriveKeepsItsSizes) {
    makeDrive("4.30", 3, "4G");
    uint64_t publicBytes = 0, secureBytes = 1;
    ASSERT_EQ(m_deposit.getZoneSizes(publicBytes, secureBytes), ZYK_OK);
    EXPECT_EQ(publicBytes, uint64_t(4294967296));
    EXPECT_EQ(secureBytes, 0u);
}

TEST_F(PrivacyZoneConfigureTest, SixteenGibibyteGenerationFiveDriveReportsItsMaximum) {
    makeDrive("5.00", 3, "16G");
    const uint64_t unitBytes = uint64_t(m_fw->profile().allocationUnit) * 512;
    uint64_t maximum = 0;
    ASSERT_EQ(m_deposit.getMaxSecureSize(maximum), ZYK_OK);
    EXPECT_EQ(maximum, totalSectors() * 512 / unitBytes * unitBytes - unitBytes);
    EXPECT_GT(maximum, uint64_t(1) << 32);
}

TEST_F(PrivacyZoneConfigureTest, RefusalsSendNothingAndReportOnce) {
    makeDrive("4.30", 3);
    const uint64_t unitBytes = uint64_t(m_fw->profile().allocationUnit) * 512;
    m_fw->commandLog().clear();
    struct Refusal {
        const char* name;
        zyk::CDepositConfig record;
        ZYKStatus code;
    } refusals[] = {
        {"wrong type", zyk::CDepositConfig("REMOVABLEX"), ZYK_WRONG_PARAMETERS},
        {"empty password", record(4 * unitBytes, "", "h"), ZYK_WRONG_PARAMETERS},
    };
    refusals[0].record.setSize(DWORD(4 * unitBytes));
    refusals[0].record.setPassword("pw");
    for (Refusal& r : refusals) {
        Reports reports;
        EXPECT_EQ(configure(r.record, reports), r.code) << r.name;
        EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{r.code}) << r.name;
        EXPECT_EQ(sent(0x0041), 0) << r.name;
        EXPECT_EQ(sent(0x004A), 0) << r.name << ": the drive is not touched";
    }

    // Below one unit: 100 before 0x0041, the zone (none) untouched.
    Reports small;
    EXPECT_EQ(configure(record(unitBytes - 512, "pw", "h"), small), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(sent(0x0041), 0);

    // A write-protected drive: 302 before any change.
    std::string error;
    ASSERT_TRUE(m_fw->changeState(
        [](qmsim::DriveState& st, std::string&) {
            st.protectWords[0] |= zyk::protocol::WRITE_PROTECT_BIT;
            return true;
        },
        error))
        << error;
    Reports protectedDrive;
    EXPECT_EQ(configure(record(4 * unitBytes, "pw", "h"), protectedDrive), ZYK_WRITE_PROTECTED);
    EXPECT_EQ(protectedDrive.codes(), std::vector<ZYKStatus>{ZYK_WRITE_PROTECTED});
    EXPECT_EQ(sent(0x0041), 0);
    ASSERT_TRUE(m_fw->changeState(
        [](qmsim::DriveState& st, std::string&) {
            st.protectWords[0] &= ~zyk::protocol::WRITE_PROTECT_BIT;
            return true;
        },
        error));

    // The asynchronous forms need their callback.
    zyk::CRemovableDepositConfig r = record(4 * unitBytes, "pw", "h");
    bool handedOn = true;
    EXPECT_EQ(m_deposit.configureAsync(r, nullptr, nullptr, true, &handedOn), ZYK_WRONG_PARAMETERS);
    EXPECT_FALSE(handedOn);
    EXPECT_EQ(m_deposit.removeAsync(nullptr, nullptr, true, &handedOn), ZYK_WRONG_PARAMETERS);
    EXPECT_FALSE(handedOn);
}

TEST_F(PrivacyZoneConfigureTest, DriveStatesThatRefuseAConfiguration) {
    makeDrive("4.30", 3);
    uint64_t size = 0;
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    Reports created;
    ASSERT_EQ(configure(record(size, "s3cret", "h"), created), ZYK_OK);

    ASSERT_EQ(m_deposit.enterSafePartition("s3cret", false), ZYK_OK);
    Reports loggedIn;
    EXPECT_EQ(configure(record(size, "other", "h"), loggedIn), ZYK_WRONG_STATE);
    EXPECT_EQ(loggedIn.codes(), std::vector<ZYKStatus>{ZYK_WRONG_STATE});
    ASSERT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);

    std::string error;
    ASSERT_TRUE(m_fw->faults().apply("corrupt private:0x0040 2 16=0 17=0 18=0 19=0", error)) << error;
    Reports unitZero;
    EXPECT_EQ(configure(record(size, "other", "h"), unitZero), ZYK_COMM_FAILURE);
    EXPECT_EQ(sent(0x0041), 1) << "only the first configuration's";

    // The hint cannot be stored: the formats stand, 204 with its text.
    ASSERT_TRUE(m_fw->faults().apply("fail private:0x0130 1 persistent", error)) << error;
    Reports hint;
    EXPECT_EQ(configure(record(size, "other", "h2"), hint), ZYK_HINT_FAILURE);
    EXPECT_EQ(hint.codes(), std::vector<ZYKStatus>{ZYK_HINT_FAILURE});
    EXPECT_EQ(hint.lastText(), "failed to set hint");
    m_fw->faults().clear();

    ASSERT_TRUE(m_fw->faults().apply("fail-writes " + std::to_string(totalSectors() - size / 512) + " " +
                                         std::to_string(size / 512),
                                     error))
        << error;
    Reports format;
    EXPECT_EQ(configure(record(size, "other", "h"), format), ZYK_FORMAT_FAILURE);
    EXPECT_EQ(format.codes(), std::vector<ZYKStatus>{ZYK_FORMAT_FAILURE});
    bool in = true;
    ASSERT_EQ(m_deposit.isLoggedIn(in), ZYK_OK);
    EXPECT_FALSE(in) << "back on the public side";
    m_fw->faults().clear();
}

TEST_F(PrivacyZoneConfigureTest, RecordDeletedAfterStartChangesNothing) {
    makeDrive("4.30", 3);
    uint64_t size = 0;
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    Reports reports;
    {
        auto r = std::make_unique<zyk::CRemovableDepositConfig>(record(size, "s3cret", "kept hint"));
        ASSERT_EQ(m_deposit.configureAsync(*r, nullptr, &reports, true), ZYK_OK);
    }
    ASSERT_TRUE(reports.waitForOne());
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{0});
    char hint[33] = {};
    EXPECT_EQ(m_deposit.getHint(hint), ZYK_OK);
    EXPECT_STREQ(hint, "kept hint");
    EXPECT_EQ(m_deposit.enterSafePartition("s3cret", false), ZYK_OK);
    EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
}

TEST_F(PrivacyZoneConfigureTest, LoginAndSecondConfigurationWaitForARunningOne) {
    makeDrive("4.30", 3);
    uint64_t size = 0;
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    Reports created;
    ASSERT_EQ(configure(record(size, "s3cret", "h"), created), ZYK_OK);
    // Hold the first configuration in its format: the 0x0042 back to the Public Zone waits.
    std::string error;
    ASSERT_TRUE(m_fw->faults().apply("delay private:0x0042 2 3000", error)) << error;
    Reports first;
    zyk::CRemovableDepositConfig r = record(size, "next", "h");
    ASSERT_EQ(m_deposit.configureAsync(r, nullptr, &first, true), ZYK_OK);
    // Wait until the first one is past its split.
    for (int i = 0; i < 2000 && sent(0x0041) < 2; ++i)
        Sleep(10);
    ASSERT_GE(sent(0x0041), 2);
    Reports second;
    zyk::CRemovableDepositConfig other = record(size, "other", "h");
    EXPECT_EQ(configure(other, second), ZYK_WRONG_STATE);
    EXPECT_EQ(second.codes(), std::vector<ZYKStatus>{ZYK_WRONG_STATE});
    EXPECT_EQ(m_deposit.enterSafePartition("next", false), ZYK_WRONG_STATE);
    ASSERT_TRUE(first.waitForOne());
    EXPECT_EQ(first.codes(), std::vector<ZYKStatus>{0});
    EXPECT_EQ(m_deposit.enterSafePartition("next", false), ZYK_OK);
    EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
}

} // namespace

namespace {

struct SweepCase {
    const char* name;
    uint32_t mode;
};

class FaultSweepTest : public PrivacyZoneConfigureTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    bool opens(const char* password) {
        if (m_deposit.enterSafePartition(password, false) != ZYK_OK)
            return false;
        EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
        return true;
    }
};

} // namespace

TEST_P(FaultSweepTest, EveryFailedChangeLeavesTheOldOrTheNewZone) {
    makeDrive("4.30", GetParam().mode, "32M");
    const uint64_t unitBytes = uint64_t(m_fw->profile().allocationUnit) * 512;
    const uint64_t oldSize = 8 * unitBytes, newSize = 12 * unitBytes;
    bool hitNone = false;
    for (unsigned k = 1; k < 2000 && !hitNone; ++k) {
        SCOPED_TRACE("fail-change " + std::to_string(k));
        Reports setUp;
        ASSERT_EQ(configure(record(oldSize, "old", "old hint"), setUp), ZYK_OK);
        std::string error;
        ASSERT_TRUE(m_fw->faults().apply("fail-change " + std::to_string(k), error)) << error;
        m_fw->commandLog().clear();
        Reports reports;
        ZYKStatus result = configure(record(newSize, "new", "new hint"), reports);
        bool hit = false;
        for (const auto& e : m_fw->commandLog().entries())
            hit = hit || e.changeFailed;
        m_fw->faults().clear();
        hitNone = !hit;
        EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{result}) << "one report, the result";
        if (hit) {
            EXPECT_TRUE(result == ZYK_COMM_FAILURE || result == ZYK_FORMAT_FAILURE ||
                        result == ZYK_HINT_FAILURE)
                << result;
        } else {
            EXPECT_EQ(result, ZYK_OK);
        }
        bool in = true;
        ASSERT_EQ(m_deposit.isLoggedIn(in), ZYK_OK);
        if (in) {
            EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
        }
        ASSERT_EQ(m_deposit.isLoggedIn(in), ZYK_OK);
        EXPECT_FALSE(in) << "one logout brings back the public side";
        uint64_t publicBytes = 0, secureBytes = 0;
        ASSERT_EQ(m_deposit.getZoneSizes(publicBytes, secureBytes), ZYK_OK);
        ASSERT_TRUE(secureBytes == oldSize || secureBytes == newSize) << secureBytes;
        const bool isNew = secureBytes == newSize;
        EXPECT_EQ(opens(isNew ? "new" : "old"), true) << "the split's own password opens";
        EXPECT_EQ(opens(isNew ? "old" : "new"), false) << "never a mix";
        EXPECT_EQ(m_fw->state().locked, 0u);
        char hint[33] = {};
        ASSERT_EQ(m_deposit.getHint(hint), ZYK_OK);
        EXPECT_TRUE(std::string(hint) == "old hint" || std::string(hint) == "new hint") << hint;
        if (result == ZYK_OK) {
            expectCleanZone(totalSectors() - newSize / 512, "SECRET");
            if (GetParam().mode != 1)
                expectCleanZone(0, "PUBLIC");
        }
    }
    EXPECT_TRUE(hitNone) << "a run without fault was reached";
    Reports last;
    ASSERT_EQ(configure(record(newSize, "new", "new hint"), last), ZYK_OK);
    expectCleanZone(totalSectors() - newSize / 512, "SECRET");
    if (GetParam().mode != 1)
        expectCleanZone(0, "PUBLIC");
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultSweepTest,
                         ::testing::Values(SweepCase{"ModeThree", 3}, SweepCase{"ModeOne", 1}),
                         [](const auto& info) { return std::string(info.param.name); });
