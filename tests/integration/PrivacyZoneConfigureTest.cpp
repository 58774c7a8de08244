// Creating, resizing and removing the Privacy Zone, its sizes, hint, password change and
// attempt counters, through the toolkit's Privacy Zone facade over a simulated drive on an XP
// SP2 machine; the file systems it writes are checked with fsck.fat and mtools.
#include "ChildProcess.h"
#include "Deposit.h"
#include "DepositConfig.h"
#include "DepositImpl.h"
#include "SDK.h"
#include "SDKUtils.h"
#include "StatusCallback.h"
#include "DiscoverySupport.h"
#include "Logger.h"
#include "ToolkitMachine.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "source/access/ZYKProtocol.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "sim/machine/Mtools.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qmtest::runQmsim;
using qmtest::runTool;

// The serial number is used for the simulated drive and for the toolkit's device parameters, which
// have to name the same drive.
constexpr const char* kSerial = "5E55104A11CE0020";
constexpr uint64_t kMiB = 1024 * 1024;

// Status reports, counted, with a wait for the first one.
class Reports : public zyk::CStatusCallback {
public:
    // Success is kept as code 0, so the tests compare one list of codes for both callbacks. A
    // missing message becomes "?", because a std::string must not be built from a null pointer.
    void onDone() override { add(0, ""); }
    void onError(ZYKStatus code, const char* message) override { add(code, message ? message : "?"); }
    bool waitForOne() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition is tested under the lock before the wait starts, so a report that came
        // early is not missed. After three minutes without a report the answer is false.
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
        // Notified while the lock is held: a waiting test cannot return, and so cannot destroy
        // this object, before the callback is through with the condition variable.
        m_cv.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<ZYKStatus> m_codes;
    std::string m_text;
};

// Keeps the percentages in the order they arrive, which lets the tests check that progress does
// not fall and which zone's range it belongs to. The list is locked because a configuration runs
// asynchronously to the test that reads it.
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
    // The drive's mode is set while it is still unplugged. After the plug the test holds two views
    // of one drive: m_fw, the simulated firmware with its command log and faults, and m_deposit,
    // the toolkit's facade. The device object is built straight from parameters here, without
    // discovery.
    void makeDrive(const std::string& firmware, uint32_t mode, const std::string& capacity = "256M") {
        ASSERT_EQ(0, runQmsim("drive create z --firmware " + firmware + " --capacity " + capacity +
                              " --cd 16M --serial " + kSerial)
                         .status);
        ASSERT_EQ(0, runQmsim("drive state z config_mode=" + std::to_string(mode)).status);
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        m_fw = machine().pluggedFirmware("z");
        ASSERT_TRUE(m_fw);
        zyk::CDeviceParams p = zyktest::removableParams(kSerial, zyk::CVersion(firmware.c_str()), 'E');
        m_impl = std::make_unique<zyk::CZYKImpl>(p);
        m_device.attach(m_impl.get());
        m_deposit = zyk::CDeposit(m_device);
    }
    // The size is cut to 32 bits, so it has to stay below 4 GiB. The two labels are the ones
    // expectCleanZone later looks for in the directory listing.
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
        // A call that does not start gives its code at once, without a wait. Otherwise the first
        // reported code is the result, or -1 when no report came in time. The tests read
        // reports.codes() as well, to see that there was just one report.
        ZYKStatus started = m_deposit.configureAsync(r, progress, &reports, true);
        if (started != ZYK_OK)
            return started;
        EXPECT_TRUE(reports.waitForOne());
        std::vector<ZYKStatus> codes = reports.codes();
        return codes.empty() ? -1 : codes.front();
    }
    // Counts since the log was last cleared. A test that does not clear it sees the commands of
    // earlier configurations too.
    long sent(uint16_t code) { return long(m_fw->commandLog().count(qmsim::privateCommand(code))); }
    const qmsim::CommandLogEntry* last(uint16_t code) {
        // The entries are copied into a member so that the pointer given out stays valid after the
        // return. The next call replaces the copy, so an earlier pointer must not be used after
        // it.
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
        // The zone begins with a master boot record, whose partition table starts at byte 446 with
        // entries of 16 bytes. Bytes 8 to 11 of an entry hold the first sector and bytes 12 to 15
        // the length, both little-endian.
        in.seekg(std::streamoff(zoneFirst * 512 + 446));
        if (!in.read(reinterpret_cast<char*>(entry), sizeof entry))
            return false;
        // Each byte is widened before it is shifted, so a high top byte does not run into the sign
        // bit of an int. The bytes 3F 00 00 00 give 63.
        auto le = [&](int at) {
            return uint64_t(entry[at]) | uint64_t(entry[at + 1]) << 8 | uint64_t(entry[at + 2]) << 16 |
                   uint64_t(entry[at + 3]) << 24;
        };
        // The start in the table is relative to the zone, so the zone's own first sector is added
        // to get a place in the whole image: 63 in a zone at 1000 gives 1063. An entry of length
        // zero counts as no partition.
        start = zoneFirst + le(8);
        count = le(12);
        return count != 0;
    }
    // fsck.fat -n of the zone's partition, copied out; and mdir's listing of it.
    void expectCleanZone(uint64_t zoneFirst, const std::string& label) {
        uint64_t start = 0, count = 0;
        ASSERT_TRUE(partition(zoneFirst, start, count)) << "zone at " << zoneFirst;
        std::filesystem::path copy = machine().root() / "zone.img";
        // dd copies the partition's sectors alone, so that the tools find the file system at byte
        // 0. The && keeps fsck from checking a failed copy, and -n makes it report without
        // repairing. MTOOLS_SKIP_CHECK relaxes mtools' own checks of the disk's geometry, which
        // fsck does not depend on.
        qmtest::ToolResult r = runTool(
            "dd if='" + image() + "' of='" + copy.string() + "' bs=512 skip=" + std::to_string(start) +
            " count=" + std::to_string(count) + " status=none && fsck.fat -n '" + copy.string() + "' 2>&1");
        EXPECT_EQ(0, r.status) << r.output;
        r = runTool("MTOOLS_SKIP_CHECK=1 mdir -i '" + copy.string() + "' :: 2>&1");
        EXPECT_EQ(0, r.status) << r.output;
        // An empty label skips the comparison; it is used after a removal.
        if (!label.empty()) {
            EXPECT_NE(r.output.find(label), std::string::npos) << r.output;
        }
        std::filesystem::remove(copy);
    }
    uint64_t totalSectors() { return m_fw->profile().totalSectors(); }

    std::shared_ptr<qmsim::DriveFirmware> m_fw;
    // Members are destroyed in reverse order, so m_deposit and m_device go before the device
    // object they refer to.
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
    // The wanted 64 MiB are rounded to a size the drive can split off. The test goes on with the
    // rounded value, since that is what the drive reports afterwards.
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    ASSERT_GT(size, 0u);
    // From here the log holds the configuration's commands alone, which makes the counts below
    // exact.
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
    // One 0x0042 goes into the Privacy Zone for its format and one comes back to the public side.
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
    EXPECT_EQ(values.back(), 100) << "a completed configuration ends at 100";
    if (c.publicFormatted) {
        // The Privacy Zone's format reports 0 to 49, then the Public Zone's 50 to 100.
        const auto second = std::find_if(values.begin(), values.end(), [](int v) { return v >= 50; });
        // The value before the first one of 50 or more must exist and be 49. This shows that the
        // first format ran to its top before the second began, as in 0, ..., 49, 50, ..., 100.
        ASSERT_NE(second, values.begin());
        ASSERT_NE(second, values.end());
        EXPECT_EQ(*(second - 1), 49) << "the Privacy Zone's range ends at its top";
        EXPECT_EQ(std::count(values.begin(), values.end(), 100), 1);
    } else {
        // The last value is left out of the search, since it has already been checked to be 100.
        EXPECT_TRUE(std::none_of(values.begin(), values.end() - 1, [](int v) { return v == 100; }))
            << "the Privacy Zone alone reports 0 to 100, once at the top";
    }

    const uint64_t secureSectors = size / 512;
    // The Privacy Zone lies at the end of the drive, so its first sector is the total less its own
    // sectors. For 64 MiB those are 131072 sectors.
    expectCleanZone(totalSectors() - secureSectors, "SECRET");
    if (c.publicFormatted)
        expectCleanZone(0, "PUBLIC");

    uint64_t publicBytes = 0, secureBytes = 0;
    ASSERT_EQ(m_deposit.getZoneSizes(publicBytes, secureBytes), ZYK_OK);
    EXPECT_EQ(secureBytes, size);
    // The two zones together fill the drive, and the public side is what the drive shows while
    // nobody is logged in.
    EXPECT_EQ(publicBytes, (totalSectors() - secureSectors) * 512);
    EXPECT_EQ(m_fw->visibleZone().sectors * uint64_t(512), publicBytes);
    char hint[33] = {};
    EXPECT_EQ(m_deposit.getHint(hint), ZYK_OK);
    EXPECT_STREQ(hint, "my hint");
    // A refused password comes back as a communication failure and leaves the drive on the public
    // side, so the right password can follow at once. After that login the visible zone has the
    // Privacy Zone's size.
    EXPECT_EQ(m_deposit.enterSafePartition("wrong", false), ZYK_COMM_FAILURE);
    ASSERT_EQ(m_deposit.enterSafePartition("s3cret", false), ZYK_OK);
    EXPECT_EQ(m_fw->visibleZone().sectors * uint64_t(512), secureBytes);
    EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
}

// Mode 1 sends the zone commands enciphered and formats one zone; mode 3 sends them plain and
// formats both. Firmware 4.20 gets the shorter 20-byte form of 0x0041.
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
    // Clearing the log leaves out the creation, so one 0x0041 and no 0x0042 belong to the removal:
    // without a Privacy Zone there is no side to switch to.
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
    EXPECT_EQ(values.back(), 100);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // Starts at 1 so that the 0 expected below must have been written by the call. The hint buffer
    // is filled with "x" for the same reason.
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
    // A new password must have 1 to 16 characters: the empty one and the one of 17 are refused.
    // The next check shows that the old password has the same upper limit.
    for (const char* bad : {"", "12345678901234567"})
        EXPECT_EQ(m_deposit.changePassword("old", bad, "h"), ZYK_WRONG_PARAMETERS) << bad;
    EXPECT_EQ(m_deposit.changePassword("12345678901234567", "new", "h"), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_fw->commandLog().entries().size(), 0u) << "nothing sent for a refused password";

    // The 9 is overwritten by the call; a fresh zone has used no attempt. One wrong old password
    // raises the count to 1, and the successful change further down brings it back to 0.
    uint32_t maximum = 0, used = 9;
    ASSERT_EQ(m_deposit.getPasswordAttempts(maximum, used), ZYK_OK);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(m_deposit.changePassword("wrong", "new", "h"), ZYK_COMM_FAILURE);
    ASSERT_EQ(m_deposit.getPasswordAttempts(maximum, used), ZYK_OK);
    EXPECT_EQ(maximum, 5u);
    EXPECT_EQ(used, 1u);

    ASSERT_EQ(m_deposit.changePassword("old", "new", "new hint"), ZYK_OK);
    // In mode 1 the change travels enciphered, and firmware 4.30 takes 48 bytes of data. Firmware
    // 4.20 gets 40 in the next test.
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
    // An empty hint is accepted here, unlike an empty password.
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
    // The allocation unit is given in sectors. Both limits and the rounding below are multiples of
    // it, so the test holds whatever unit the profile has.
    const uint64_t unitBytes = uint64_t(m_fw->profile().allocationUnit) * 512;
    uint64_t minimum = 0, maximum = 0;
    ASSERT_EQ(m_deposit.getMinSecureSize(minimum), ZYK_OK);
    ASSERT_EQ(m_deposit.getMaxSecureSize(maximum), ZYK_OK);
    // Each of the two questions sent its own 0x0413.
    EXPECT_EQ(sent(0x0413), 2);
    EXPECT_EQ(minimum, 4 * unitBytes);
    // The maximum is the drive cut down to whole units, less one unit that stays for the public
    // side. A drive of 10.5 units would give 10 - 1 = 9.
    EXPECT_EQ(maximum, totalSectors() * 512 / unitBytes * unitBytes - unitBytes);

    uint64_t rounded = 7;
    // One sector more than five units is rounded up to six, not to the nearest unit.
    ASSERT_EQ(m_deposit.roundSecureSize(5 * unitBytes + 512, rounded), ZYK_OK);
    EXPECT_EQ(rounded, 6 * unitBytes);
    EXPECT_EQ(sent(0x0414), 1);
    ASSERT_EQ(m_deposit.roundSecureSize(1, rounded), ZYK_OK);
    EXPECT_EQ(rounded, minimum) << "at least the smallest zone";
    // One byte above the maximum is refused before the rounding command is sent, so 0x0414 stays
    // at the two calls before, and the output is set to 0. A size of 0 succeeds and stays 0.
    EXPECT_EQ(m_deposit.roundSecureSize(maximum + 1, rounded), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(rounded, 0u);
    EXPECT_EQ(sent(0x0414), 2) << "no 0x0414 above the maximum";
    EXPECT_EQ(m_deposit.roundSecureSize(0, rounded), ZYK_OK);
    EXPECT_EQ(rounded, 0u);
    // The first size that does not fit 32 bits is refused as well.
    EXPECT_EQ(m_deposit.roundSecureSize(uint64_t(1) << 32, rounded), ZYK_WRONG_PARAMETERS);
}

TEST_F(PrivacyZoneConfigureTest, FourGibibyteDriveKeepsItsSizes) {
    makeDrive("4.30", 3, "4G");
    uint64_t publicBytes = 0, secureBytes = 1;
    ASSERT_EQ(m_deposit.getZoneSizes(publicBytes, secureBytes), ZYK_OK);
    // This is 2 to the power of 32, one more than 32 bits can hold; a size computed in 32 bits
    // would come out as 0.
    EXPECT_EQ(publicBytes, uint64_t(4294967296));
    EXPECT_EQ(secureBytes, 0u);
}

TEST_F(PrivacyZoneConfigureTest, SixteenGibibyteGenerationFiveDriveReportsItsMaximum) {
    makeDrive("5.00", 3, "16G");
    const uint64_t unitBytes = uint64_t(m_fw->profile().allocationUnit) * 512;
    uint64_t maximum = 0;
    ASSERT_EQ(m_deposit.getMaxSecureSize(maximum), ZYK_OK);
    EXPECT_EQ(maximum, totalSectors() * 512 / unitBytes * unitBytes - unitBytes);
    // Keeps the drive large enough for the test: without a maximum above 4 GiB, a result cut to 32
    // bits would go unnoticed.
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
    // The record of the wrong type gets a usable size and password, so that its type is the one
    // reason left to refuse it.
    refusals[0].record.setSize(DWORD(4 * unitBytes));
    refusals[0].record.setPassword("pw");
    for (Refusal& r : refusals) {
        Reports reports;
        EXPECT_EQ(configure(r.record, reports), r.code) << r.name;
        // A refusal is told twice with the same code, once as the result and once as a single
        // report to the callback.
        EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{r.code}) << r.name;
        EXPECT_EQ(sent(0x0041), 0) << r.name;
        EXPECT_EQ(sent(0x004A), 0) << r.name << ": the drive is not touched";
    }

    // Below one unit: 100 before 0x0041, the zone (none) untouched.
    Reports small;
    // One sector less than a unit leaves no whole unit for a zone.
    EXPECT_EQ(configure(record(unitBytes - 512, "pw", "h"), small), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(sent(0x0041), 0);

    // A write-protected drive: 302 before any change.
    std::string error;
    // The bit is set directly in the drive's state, since there is no command for it in this test.
    // It is taken away again below, so that the last refusals come from the missing callback
    // alone.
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
    // Starts as true, because the call has to set it to false when it refuses and no background
    // work was begun.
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

    // While the drive shows the Privacy Zone a configuration is refused with a wrong state. The
    // logout afterwards puts the drive back so that the next faults are met from the public side.
    ASSERT_EQ(m_deposit.enterSafePartition("s3cret", false), ZYK_OK);
    Reports loggedIn;
    EXPECT_EQ(configure(record(size, "other", "h"), loggedIn), ZYK_WRONG_STATE);
    EXPECT_EQ(loggedIn.codes(), std::vector<ZYKStatus>{ZYK_WRONG_STATE});
    ASSERT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);

    std::string error;
    // The second 0x0040 from here on answers with its bytes 16 to 19 set to zero. The
    // configuration must stop on that before the split: the log was not cleared, so the one 0x0041
    // in it is the setup's.
    ASSERT_TRUE(m_fw->faults().apply("corrupt private:0x0040 2 16=0 17=0 18=0 19=0", error)) << error;
    Reports unitZero;
    EXPECT_EQ(configure(record(size, "other", "h"), unitZero), ZYK_COMM_FAILURE);
    EXPECT_EQ(sent(0x0041), 1) << "only the first configuration's";

    // The hint cannot be stored: the formats stand, 204 with its text.
    ASSERT_TRUE(m_fw->faults().apply("fail private:0x0130 1 persistent", error)) << error;
    // The fault is persistent, so repeating the command does not help. It is cleared after the
    // check, or the next configuration would meet it too.
    Reports hint;
    EXPECT_EQ(configure(record(size, "other", "h2"), hint), ZYK_HINT_FAILURE);
    EXPECT_EQ(hint.codes(), std::vector<ZYKStatus>{ZYK_HINT_FAILURE});
    EXPECT_EQ(hint.lastText(), "failed to set hint");
    m_fw->faults().clear();

    // The failing range is the Privacy Zone itself: it starts at the total less the zone's sectors
    // and has the zone's length. The split is accepted and the format then fails inside the zone,
    // after which the drive must still be brought back to the public side.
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
        // The record lives in a block that ends right after the call, while the configuration may
        // still be running. The hint and the password can come out right afterwards only if the
        // toolkit took its own copy before returning.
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
    // The second 0x0042 is the way back, so the delay holds the first configuration at a point
    // where its split and its password are already on the drive.
    ASSERT_TRUE(m_fw->faults().apply("delay private:0x0042 2 3000", error)) << error;
    Reports first;
    zyk::CRemovableDepositConfig r = record(size, "next", "h");
    ASSERT_EQ(m_deposit.configureAsync(r, nullptr, &first, true), ZYK_OK);
    // Wait until the first one is past its split.
    for (int i = 0; i < 2000 && sent(0x0041) < 2; ++i)
        Sleep(10);
    // The setup sent one 0x0041, so the second one marks the new split. The loop above gives it
    // 2000 steps of 10 ms, about 20 seconds.
    ASSERT_GE(sent(0x0041), 2);
    Reports second;
    zyk::CRemovableDepositConfig other = record(size, "other", "h");
    // The second configuration does not queue behind the first: it is refused at once and tells
    // its own callback. A login with the password that the new split already has is refused too,
    // and works once the first has reported.
    EXPECT_EQ(configure(other, second), ZYK_WRONG_STATE);
    EXPECT_EQ(second.codes(), std::vector<ZYKStatus>{ZYK_WRONG_STATE});
    EXPECT_EQ(m_deposit.enterSafePartition("next", false), ZYK_WRONG_STATE);
    ASSERT_TRUE(first.waitForOne());
    EXPECT_EQ(first.codes(), std::vector<ZYKStatus>{0});
    EXPECT_EQ(m_deposit.enterSafePartition("next", false), ZYK_OK);
    EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
}

// Windows 98 SE and Me re-read the drive in place after a switch: no reconnection, no volume
// locks; Me waits for the drive where its firmware needs it, 98 SE for the volume's access.
struct Win9xCase {
    const char* name;
    const char* profile;
    const char* firmware;
    uint32_t mode;
    bool publicFormatted;
};

class Win9xZoneTest : public PrivacyZoneConfigureTest, public ::testing::WithParamInterface<Win9xCase> {
protected:
    // The parameter chooses the Windows profile, so the one test body runs on both systems.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = GetParam().profile;
        return o;
    }
    void SetUp() override {
        PrivacyZoneConfigureTest::SetUp();
        // A first plug would otherwise leave and come back once more: the drive heard first is
        // then gone for a moment, and a request in that moment finds no path to open.
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        // Discovery needs the toolkit to be initialized, which the tests with a directly built
        // device object do without. TearDown has the matching ZYKSDKFini.
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        // The order runs against the setup: first no more events, then the facade and the device
        // handle are emptied, then the toolkit is closed, and the machine goes last. The handles
        // must not outlast the toolkit that reported the device.
        m_listener.stopListening();
        m_deposit = zyk::CDeposit();
        m_device = zyk::CZYK();
        zyk::ZYKSDKFini();
        PrivacyZoneConfigureTest::TearDown();
    }
    // The platforms name a drive by what their discovery found (Me by its SCSI address): the
    // drive is plugged and taken as the toolkit reports it.
    void discoverDrive(const std::string& firmware, uint32_t mode) {
        ASSERT_EQ(0, runQmsim("drive create z --firmware " + firmware +
                              " --capacity 256M --cd 16M --serial " + kSerial)
                         .status);
        ASSERT_EQ(0, runQmsim("drive state z config_mode=" + std::to_string(mode)).status);
        // Listening starts before the plug so that the arrival is not missed. The device is taken
        // from the listener's first report, and m_impl stays empty in these tests.
        m_listener.startListening();
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        ASSERT_TRUE(m_listener.waitFor(0, 1)) << "the drive was not reported";
        m_fw = machine().pluggedFirmware("z");
        ASSERT_TRUE(m_fw);
        m_device.attach(m_listener.heard().front().device);
        m_deposit = zyk::CDeposit(m_device);
    }

    zyktest::RecordingListener m_listener;
};

TEST_P(Win9xZoneTest, CreatesAndRemovesTheZone) {
    const Win9xCase& c = GetParam();
    discoverDrive(c.firmware, c.mode);
    ASSERT_TRUE(zyk::CSDKUtils::isPrivilegedAccess()) << "raw access on the 9x family";
    uint64_t size = 0;
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    ASSERT_GT(size, 0u);
    zyktest::CapturingSink log;
    ASSERT_TRUE(zyk::CLogger::Instance()->addSink("win9x-zone", &log));
    // Removes the sink on each way out, including an ASSERT that leaves the test early. It is
    // declared after the sink, so it is destroyed first and the logger is not left with a dead
    // pointer.
    struct SinkGuard {
        ~SinkGuard() { zyk::CLogger::Instance()->removeSink("win9x-zone"); }
    } sinkGuard;
    Reports reports;
    Progress progress;
    ASSERT_EQ(configure(record(size, "s3cret", "9x hint"), reports, &progress), ZYK_OK);
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{0});
    EXPECT_FALSE(log.contains("CTransparentReconnect")) << "the drive is re-read in place";
    EXPECT_FALSE(log.contains("waiting failed"));
    EXPECT_TRUE(log.contains("CDepositImpl::configure - reopen as removable ok"));
    if (c.publicFormatted) {
        // The line is expected where the Public Zone is formatted; in mode 1 its absence is not
        // checked.
        EXPECT_TRUE(log.contains("CDepositImpl::configure - WaitForAccess ok"));
    }
    std::vector<int> values = progress.values();
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 100);

    const uint64_t secureSectors = size / 512;
    expectCleanZone(totalSectors() - secureSectors, "SECRET");
    if (c.publicFormatted)
        expectCleanZone(0, "PUBLIC");
    uint64_t publicBytes = 0, secureBytes = 0;
    ASSERT_EQ(m_deposit.getZoneSizes(publicBytes, secureBytes), ZYK_OK);
    EXPECT_EQ(secureBytes, size);
    EXPECT_EQ(publicBytes, (totalSectors() - secureSectors) * 512);
    // Sector 0 as the first visible sector means the public side, since the Privacy Zone starts
    // further back.
    EXPECT_EQ(m_fw->visibleZone().firstSector, 0u) << "back on the public side";
    char hint[33] = {};
    EXPECT_EQ(m_deposit.getHint(hint), ZYK_OK);
    EXPECT_STREQ(hint, "9x hint");
    ASSERT_EQ(m_deposit.enterSafePartition("s3cret", false), ZYK_OK);
    EXPECT_EQ(m_fw->visibleZone().sectors * uint64_t(512), secureBytes);
    EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);

    Reports removed;
    Progress removal;
    m_fw->commandLog().clear();
    ASSERT_EQ(m_deposit.removeAsync(&removal, &removed, true), ZYK_OK);
    ASSERT_TRUE(removed.waitForOne());
    EXPECT_EQ(removed.codes(), std::vector<ZYKStatus>{0});
    EXPECT_EQ(sent(0x0042), 0);
    ASSERT_EQ(m_deposit.getZoneSizes(publicBytes, secureBytes), ZYK_OK);
    EXPECT_EQ(secureBytes, 0u);
    EXPECT_EQ(publicBytes, totalSectors() * 512);
    // In mode 1 the progress and the public file system are not checked after a removal.
    if (c.publicFormatted) {
        values = removal.values();
        ASSERT_FALSE(values.empty());
        EXPECT_GE(values.front(), 50);
        EXPECT_EQ(values.back(), 100);
        expectCleanZone(0, ""); // a removal's record carries no labels
    }
    EXPECT_EQ(m_deposit.getHint(hint), ZYK_OK);
    EXPECT_STREQ(hint, "");
}

INSTANTIATE_TEST_SUITE_P(Platforms, Win9xZoneTest,
                         ::testing::Values(Win9xCase{"Win98SE", "win98se", "4.30", 3, true},
                                           Win9xCase{"Win98SEOlderFirmware", "win98se", "4.20", 3, true},
                                           Win9xCase{"WinMe", "winme", "4.30", 3, true},
                                           Win9xCase{"WinMeOlderFirmware", "winme", "4.20", 3, true},
                                           Win9xCase{"WinMeModeOne", "winme", "4.30", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows Me waits for the drive after the new split when its firmware needs it: a drive that
// cannot say it is ready ends the configuration there, before any switch.
class WinMeWaitTest : public Win9xZoneTest {};

TEST_P(WinMeWaitTest, FailedReadinessWaitAnswers203Once) {
    const Win9xCase& c = GetParam();
    discoverDrive(c.firmware, c.mode);
    uint64_t size = 0;
    ASSERT_EQ(m_deposit.roundSecureSize(64 * kMiB, size), ZYK_OK);
    std::string error;
    // REQUEST SENSE is how a SCSI drive tells its condition. Failing it for good makes the wait
    // after the split give up, and the configuration ends with a format failure.
    ASSERT_TRUE(m_fw->faults().apply("fail REQUEST_SENSE 1 persistent", error)) << error;
    m_fw->commandLog().clear();
    Reports reports;
    EXPECT_EQ(configure(record(size, "s3cret", "h"), reports), ZYK_FORMAT_FAILURE);
    EXPECT_EQ(reports.codes(), std::vector<ZYKStatus>{ZYK_FORMAT_FAILURE});
    // Cleared before the drive is asked again, since the questions below and the second
    // configuration need it to answer.
    m_fw->faults().clear();
    EXPECT_EQ(sent(0x0041), 1) << "the split was sent before the wait";
    EXPECT_EQ(sent(0x0042), 0) << "nothing after the wait";
    bool in = true;
    ASSERT_EQ(m_deposit.isLoggedIn(in), ZYK_OK);
    EXPECT_FALSE(in);
    // The drive answers again: a new configuration completes.
    Reports again;
    // The split of the failed run is already on the drive, so this also shows that a half-finished
    // configuration does not block the next one.
    EXPECT_EQ(configure(record(size, "s3cret", "h"), again), ZYK_OK);
    expectCleanZone(totalSectors() - size / 512, "SECRET");
}

// Both firmwares are run in mode 3; mode 1 on Me is run by the larger test above.
INSTANTIATE_TEST_SUITE_P(Me, WinMeWaitTest,
                         ::testing::Values(Win9xCase{"OlderFirmware", "winme", "4.20", 3, true},
                                           Win9xCase{"ModeThree", "winme", "4.30", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct SweepCase {
    const char* name;
    uint32_t mode;
    bool publicFormatted; // mode 1 formats the Privacy Zone alone
};

// The leading slash makes these paths from the root of the volume, and shows() puts the same slash
// before each listed name.
constexpr const char* kSecretFile = "/SECRET.TXT";
constexpr const char* kPublicFile = "/PUBLIC.TXT";

class FaultSweepTest : public PrivacyZoneConfigureTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    // Logs out again after a successful login, so the question leaves the drive on the public side
    // and can be asked between other checks.
    bool opens(const char* password) {
        if (m_deposit.enterSafePartition(password, false) != ZYK_OK)
            return false;
        EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
        return true;
    }
    // The file system of the zone starting at `zoneFirst`, as the mtools see it in the image;
    // false when the zone holds no partition.
    bool volumeOf(uint64_t zoneFirst, std::unique_ptr<qmsim::MtoolsVolume>& volume) {
        uint64_t start = 0, count = 0;
        if (!partition(zoneFirst, start, count))
            return false;
        // The volume is opened inside the whole drive image, so its place is given in bytes: the
        // partition's first sector times 512.
        volume = std::make_unique<qmsim::MtoolsVolume>(image(), start * 512);
        return true;
    }
    void putFile(uint64_t zoneFirst, const char* path, const std::string& text) {
        std::unique_ptr<qmsim::MtoolsVolume> volume;
        ASSERT_TRUE(volumeOf(zoneFirst, volume)) << "zone at " << zoneFirst;
        const std::filesystem::path host = machine().root() / "put.txt";
        {
            // The inner block closes the stream, so the text is completely written to the host
            // file before it is copied into the volume.
            std::ofstream out(host, std::ios::binary);
            out << text;
            ASSERT_TRUE(out.good());
        }
        ASSERT_EQ(volume->copyIn(host.string(), path), 0u) << path;
        std::filesystem::remove(host);
    }
    // The file's contents, or "" when the zone or the file is not there.
    std::string fileText(uint64_t zoneFirst, const char* path) {
        std::unique_ptr<qmsim::MtoolsVolume> volume;
        if (!volumeOf(zoneFirst, volume))
            return "";
        const std::filesystem::path host = machine().root() / "got.txt";
        // A file left by an earlier call is removed first; otherwise a failed copy could let old
        // contents pass as the zone's.
        std::filesystem::remove(host);
        if (volume->copyOut(path, host.string()) != 0)
            return "";
        std::ifstream in(host, std::ios::binary);
        // The extra parentheses keep this from being read as the declaration of a function.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(host);
        return text;
    }
    // Whether the zone's file system lists the file.
    bool shows(uint64_t zoneFirst, const char* path) {
        std::unique_ptr<qmsim::MtoolsVolume> volume;
        std::vector<qmsim::FatEntry> entries;
        if (!volumeOf(zoneFirst, volume) || volume->list("/", &entries) != 0)
            return false;
        // The names are compared by the rules for FAT names, not byte for byte.
        for (const auto& e : entries)
            if (qmsim::sameFatName("/" + e.name, path))
                return true;
        return false;
    }
    uint64_t zoneFirst(uint64_t secureBytes) { return totalSectors() - secureBytes / 512; }
};

} // namespace

// From a zone with password "old" and a file in each zone, every change command the new
// configuration sends fails once in turn; each run leaves the old zone or the new one.
TEST_P(FaultSweepTest, EveryFailedChangeLeavesTheOldOrTheNewZone) {
    const SweepCase& c = GetParam();
    // A 32 MiB drive: the sweep makes three configurations and up to five file system checks
    // per run (a 256 MiB drive takes five times as long); the zone sizes are whole units.
    makeDrive("4.30", c.mode, "32M");
    const uint64_t unitBytes = uint64_t(m_fw->profile().allocationUnit) * 512;
    // The two sizes differ so that the reported size alone tells which split the drive has. With
    // 12 and 8 units the new zone also starts four units later than the old one.
    const uint64_t oldSize = 12 * unitBytes, newSize = 8 * unitBytes;
    // The last value of the Privacy Zone's format: 49 when the Public Zone's follows, 100 when it
    // is alone. Finding it in the progress means that this format ran to its end.
    const int safeTop = c.publicFormatted ? 49 : 100;
    // Set by the first run in which the fault met no command. With n changes in a configuration, k
    // = 1 to n each break one, and k = n + 1 runs clean and ends the loop.
    bool hitNone = false;
    unsigned runs = 0, keptOld = 0, failedOnNew = 0, safeCompleted = 0;
    for (unsigned k = 1; k < 2000 && !hitNone; ++k) {
        SCOPED_TRACE("fail-change " + std::to_string(k));
        ++runs;
        Reports setUp;
        // Each run builds the old zone again, so the outcome of one run does not depend on what
        // the run before it left.
        ASSERT_EQ(configure(record(oldSize, "old", "old hint"), setUp), ZYK_OK);
        // The run's number is part of both texts, so contents from an earlier run cannot be taken
        // for this one's.
        const std::string secretText = "old secret " + std::to_string(k);
        const std::string publicText = "old public " + std::to_string(k);
        putFile(zoneFirst(oldSize), kSecretFile, secretText);
        putFile(0, kPublicFile, publicText);
        // An ASSERT inside putFile ends just that helper, so the test has to ask here whether it
        // failed.
        if (HasFatalFailure())
            return;

        std::string error;
        ASSERT_TRUE(m_fw->faults().apply("fail-change " + std::to_string(k), error)) << error;
        // Cleared after the setup, so the search for a failed change and the last 0x0041 both
        // refer to the new configuration.
        m_fw->commandLog().clear();
        Reports reports;
        Progress progress;
        const ZYKStatus result = configure(record(newSize, "new", "new hint"), reports, &progress);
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

        // The drive tells the truth about its side, and one logout brings back the public one.
        bool in = true;
        ASSERT_EQ(m_deposit.isLoggedIn(in), ZYK_OK);
        // The toolkit's answer is compared with the simulated drive's own state, because a failed
        // switch may leave the drive on either side.
        EXPECT_EQ(in, m_fw->state().loggedIn != 0);
        if (in) {
            EXPECT_EQ(m_deposit.exitSafePartition(false), ZYK_OK);
        }
        ASSERT_EQ(m_deposit.isLoggedIn(in), ZYK_OK);
        EXPECT_FALSE(in) << "one logout brings back the public side";
        EXPECT_EQ(m_fw->visibleZone().firstSector, 0u);
        EXPECT_EQ(m_fw->state().locked, 0u) << "not left locked";

        uint64_t publicBytes = 0, secureBytes = 0;
        ASSERT_EQ(m_deposit.getZoneSizes(publicBytes, secureBytes), ZYK_OK);
        ASSERT_TRUE(secureBytes == oldSize || secureBytes == newSize) << secureBytes;
        const bool isNew = secureBytes == newSize;
        keptOld += isNew ? 0 : 1;
        // Counts the runs that failed after the drive had taken the new split.
        failedOnNew += isNew && result != ZYK_OK ? 1 : 0;
        const qmsim::CommandLogEntry* split = last(0x0041);
        ASSERT_NE(split, nullptr);
        // The size found on the drive and the fate of the logged split must agree: a refused
        // 0x0041 keeps the old zone, an accepted one gives the new zone whatever failed later.
        EXPECT_EQ(isNew, !split->changeFailed) << "the split is the one the drive accepted";
        // Exactly one password opens: the split's own.
        EXPECT_TRUE(opens(isNew ? "new" : "old")) << "the split's own password opens";
        EXPECT_FALSE(opens(isNew ? "old" : "new")) << "never a mix";
        if (!isNew) {
            // The fault hit the new split: nothing else was sent, every old file is intact.
            EXPECT_NE(result, ZYK_OK);
            // Nothing may have been written into either zone here, so both files are read back
            // with this run's text.
            EXPECT_EQ(fileText(zoneFirst(oldSize), kSecretFile), secretText);
            EXPECT_EQ(fileText(0, kPublicFile), publicText);
        } else {
            EXPECT_FALSE(shows(zoneFirst(newSize), kSecretFile)) << "the old zone's file under \"new\"";
            if (!c.publicFormatted) {
                // Mode 1 formats the Privacy Zone alone: the Public Zone's files stay.
                EXPECT_EQ(fileText(0, kPublicFile), publicText);
            }
        }

        // Every zone whose format completed (its range reached its top) is clean.
        const std::vector<int> values = progress.values();
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "progress never falls";
        const bool safeDone = std::find(values.begin(), values.end(), safeTop) != values.end();
        const bool publicDone =
            c.publicFormatted && std::find(values.begin(), values.end(), 100) != values.end();
        // The hint is stored after the formats, so a failure there still means that each format
        // this mode runs was completed.
        if (result == ZYK_OK || result == ZYK_HINT_FAILURE) {
            EXPECT_TRUE(safeDone);
            EXPECT_EQ(publicDone, c.publicFormatted);
        }
        if (safeDone) {
            ++safeCompleted;
            expectCleanZone(zoneFirst(newSize), "SECRET");
        }
        if (publicDone) {
            expectCleanZone(0, "PUBLIC");
        }
        char hint[33] = {};
        ASSERT_EQ(m_deposit.getHint(hint), ZYK_OK);
        // After a failure the hint may still be the old one even under the new split, so both are
        // allowed; after success it must be the new one.
        EXPECT_TRUE(std::string(hint) == "old hint" || std::string(hint) == "new hint") << hint;
        if (result == ZYK_OK) {
            EXPECT_STREQ(hint, "new hint");
        }

        // A second configuration without fault completes whatever the run left.
        Reports again;
        // The password and size are the same as in the run just checked, now without a fault. This
        // shows that the states left by a failure can be repaired by configuring again.
        ASSERT_EQ(configure(record(newSize, "new", "new hint"), again), ZYK_OK);
        EXPECT_EQ(again.codes(), std::vector<ZYKStatus>{0});
        expectCleanZone(zoneFirst(newSize), "SECRET");
        if (c.publicFormatted)
            expectCleanZone(0, "PUBLIC");
        EXPECT_FALSE(shows(zoneFirst(newSize), kSecretFile));
        EXPECT_TRUE(opens("new"));
        if (HasFatalFailure())
            return;
    }
    // False would mean that the loop stopped at its limit of 2000 with the fault still hitting a
    // command.
    EXPECT_TRUE(hitNone) << "a run without fault was reached";
    EXPECT_GT(runs, 3u) << "the configuration sends several changes";
    // The sweep met each kind of outcome: the split refused, a failure after the new split,
    // and a Privacy Zone completed before a later failure.
    EXPECT_GT(keptOld, 0u);
    EXPECT_GT(failedOnNew, 0u);
    // The final run without a fault already counts once, so more than one is needed to prove a run
    // that failed after the Privacy Zone was complete.
    EXPECT_GT(safeCompleted, 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultSweepTest,
                         ::testing::Values(SweepCase{"ModeThree", 3, true}, SweepCase{"ModeOne", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });
