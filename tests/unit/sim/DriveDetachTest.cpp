// The drive bus carrying out a detach the firmware asked for: the drive leaves on the bus's
// timer and comes back after its re-attach time; the USB device nodes and their eject.
#include "sim/drive/DriveStore.h"
#include "sim/machine/DriveBus.h"
#include "sim/machine/PlugRegistry.h"
#include "sim/machine/WinCodes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace qmsim {
namespace {

constexpr uint32_t hklm = win::kHkeyLocalMachine;
// Real time a test waits at most for what the machine clock makes take milliseconds.
constexpr auto kPatience = std::chrono::seconds(30);

// The tests act on the bus from their own thread, while detaches and returns come from its timer.
// The observer set up here records each change under m_lock and signals m_changed, so a test can
// wait for a number of changes instead of sleeping.
class DriveDetachTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = qmtest::makeTempDir("qmdetach");
        m_folder = std::make_unique<MachineFolder>(m_root);
        // Delays given to the bus are machine time, so at this scale a detach delay of 60000
        // passes in 60 of the same units of real time.
        m_profile.timeScaleText = "1/1000";
        m_profile.installChurn = false;
        std::string error;
        ASSERT_TRUE(m_folder->create(m_profile, &error)) << error;
        // The callback reads m_profile when it is called, so a test that replaces the member after
        // SetUp changes what the bus gets from then on.
        m_bus = std::make_unique<DriveBus>(*m_folder, m_registry, [this] { return m_profile; });
        ASSERT_TRUE(m_bus->load(&error)) << error;
        // The observer calls back into the bus, and does so before it takes m_lock, so that it
        // never holds that lock while it waits for an answer from drives().
        m_bus->addObserver([this](const BusChange& c) {
            bool plugged = false;
            for (const auto& d : m_bus->drives())
                plugged = plugged || (d.name == c.drive && d.plugged);
            std::lock_guard<std::mutex> g(m_lock);
            m_changes.push_back(c);
            m_pluggedAtChange.push_back(plugged);
            m_changed.notify_all();
        });
    }
    void TearDown() override {
        // The bus must go first. Its observer uses m_lock, m_changed and the two vectors, which
        // are declared after m_bus and would otherwise be destroyed before it, and its drives have
        // their files in the folder removed next.
        m_bus.reset();
        std::filesystem::remove_all(m_root);
    }

    // Makes a drive of 16 MiB with a 4 MiB CD area, which gives it two units, a disk and a CD-ROM.
    // The edit runs last and so can override these sizes. A failed assertion in here ends the
    // helper but not the test that called it.
    void makeDrive(const std::string& name, const std::string& serial,
                   const std::function<void(DriveProfile&)>& edit = {}) {
        DriveProfile p = defaultDriveProfile();
        p.serial = serial;
        p.capacityBytes = 16ull << 20;
        p.cdAreaBytes = 4ull << 20;
        if (edit)
            edit(p);
        std::string error;
        ASSERT_TRUE(createDriveFolder((m_folder->drivesDir() / name).string(), p, error)) << error;
    }
    void editProfile(const std::string& name, const std::function<void(DriveProfile&)>& edit) {
        auto p = m_bus->driveProfile(name, nullptr);
        ASSERT_TRUE(p);
        edit(*p);
        std::string error;
        ASSERT_TRUE(writeFileAtomically(joinPath((m_folder->drivesDir() / name).string(), PROFILE_FILE),
                                        p->toText(), error))
            << error;
    }
    // With letter 0 the test names no letter and leaves the choice to the bus. The check is an
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::vector<BusUnit> plug(const std::string& name, char letter = 0) {
        std::vector<BusUnit> units;
        std::string error;
        EXPECT_EQ(m_bus->plug(name, letter, &units, &error), win::kSuccess) << error;
        return units;
    }
    // Waits until `count` changes were announced since the fixture began; false on timeout.
    bool waitForChanges(size_t count) {
        // The count includes the arrivals of the test's own plugs: one plug, one detach and one
        // return make three. The predicate also covers changes that were announced before the wait
        // began.
        std::unique_lock<std::mutex> lk(m_lock);
        return m_changed.wait_for(lk, kPatience, [&] { return m_changes.size() >= count; });
    }
    size_t changeCount() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_changes.size();
    }
    // Returns a copy taken at the moment of the call, so a test has to ask again after each step.
    // An unknown name fails the test without stopping it and gives an empty entry.
    BusDrive entry(const std::string& name) {
        for (const auto& d : m_bus->drives())
            if (d.name == name)
                return d;
        ADD_FAILURE() << "no drive " << name;
        return {};
    }
    // Joins the letters in unit order, so a drive with its units on G: and H: gives "GH".
    std::string letters(const std::vector<BusUnit>& units) {
        std::string s;
        for (const auto& u : units)
            s += u.letter;
        return s;
    }

    std::filesystem::path m_root;
    Profile m_profile = *namedProfile("xp-sp2");
    RegistryStore m_registry;
    std::unique_ptr<MachineFolder> m_folder;
    std::unique_ptr<DriveBus> m_bus;
    // Guards m_changes and m_pluggedAtChange, which the observer fills while a test may be reading
    // them.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<BusChange> m_changes;
    // Entry i tells whether the drive of m_changes[i] was on the bus when that change was
    // announced. Both vectors grow under one lock, so their indexes match.
    std::vector<bool> m_pluggedAtChange;
};

TEST_F(DriveDetachTest, DetachedDriveLeavesOnTheTimerAndComesBackOnItsLetters) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    auto units = plug("a", 'G');
    // The first unit takes the letter asked for and the second the next one.
    ASSERT_EQ(letters(units), "GH");
    uint64_t plugId = entry("a").plugId;
    std::string error;
    ASSERT_EQ(m_bus->scheduleDetach("a", 40, false, &error), win::kSuccess) << error;
    // The three changes are the arrival of the plug (index 0), the removal by the timer (1) and
    // the return (2).
    ASSERT_TRUE(waitForChanges(3)) << "the drive did not come back";

    std::lock_guard<std::mutex> g(m_lock);
    ASSERT_EQ(m_changes.size(), 3u);
    EXPECT_EQ(m_changes[1].kind, BusChange::Removal);
    EXPECT_FALSE(m_pluggedAtChange[1]) << "off the bus before its removal is announced";
    EXPECT_EQ(letters(m_changes[1].units), "GH");
    EXPECT_EQ(m_changes[2].kind, BusChange::Arrival);
    EXPECT_TRUE(m_pluggedAtChange[2]) << "on the bus before its arrival is announced";
    EXPECT_TRUE(m_changes[2].hidFirst) << "a returning drive shows its HID interface first";
    EXPECT_FALSE(m_changes[0].hidFirst) << "a plug keeps volumes first";
    EXPECT_EQ(letters(m_changes[2].units), "GH");
    BusDrive back = entry("a");
    EXPECT_TRUE(back.plugged);
    EXPECT_NE(back.plugId, plugId) << "a new plug: old handles fail";
}

TEST_F(DriveDetachTest, ReturnOnNewLettersTakesTheNextFreeOnesAboveTheOld) {
    makeDrive("a", "AAAAAAAAAAAAAAAA", [](DriveProfile& p) { p.reattachNewLetters = true; });
    // Without a CD area "b" has a single unit and takes G: alone, which leaves H: free.
    makeDrive("b", "BBBBBBBBBBBBBBBB", [](DriveProfile& p) { p.cdAreaBytes = 0; });
    plug("a", 'E');
    plug("b", 'G'); // G is taken: the CD-ROM F: of "a" moves to H:
    std::string error;
    ASSERT_EQ(m_bus->scheduleDetach("a", 40, false, &error), win::kSuccess);
    // Two plugs, the removal and the return make four changes, so the return is at index 3.
    ASSERT_TRUE(waitForChanges(4));
    std::lock_guard<std::mutex> g(m_lock);
    // The old letters were E: and F:. The search goes on above them, passes G:, which "b" holds,
    // and ends at H: and I:.
    EXPECT_EQ(letters(m_changes[3].units), "HI");
}

TEST_F(DriveDetachTest, NeverReturningDriveStaysDetachedUntilPluggedAndAppliesOnlyWhenAsked) {
    makeDrive("a", "AAAAAAAAAAAAAAAA", [](DriveProfile& p) {
        p.firmware = "4.2";
        p.reattachNever = true;
    });
    plug("a", 'G');
    std::string error;
    // A protection set below 4.3 waits for an attach that applies it.
    auto fw = [&] {
        // Asks the bus on each call, because the firmware object fetched before a detach need not
        // be the one in use after the next plug. The drive must be plugged at that moment.
        std::shared_ptr<DriveFirmware> f;
        std::shared_ptr<HidEndpoint> h;
        EXPECT_TRUE(m_bus->pluggedDrive("a", &f, &h));
        return f;
    };
    ASSERT_TRUE(fw()->changeState(
        [](DriveState& s, std::string&) {
            s.protectPending = 1;
            s.pendingProtectWords[0] = 2;
            return true;
        },
        error));
    // The flag is false, so the detach does not ask for the waiting protection to be applied; the
    // plug further down does that by itself.
    ASSERT_EQ(m_bus->scheduleDetach("a", 40, false, &error), win::kSuccess);
    // The plug and the removal are the two changes. With reattachNever set, a third could come
    // only from another plug.
    ASSERT_TRUE(waitForChanges(2));
    EXPECT_EQ(entry("a").away, DriveAway::Detached);
    EXPECT_FALSE(entry("a").plugged);
    EXPECT_EQ(changeCount(), 2u) << "no return is scheduled";

    plug("a");
    EXPECT_EQ(entry("a").away, DriveAway::None);
    EXPECT_EQ(fw()->state().protectWords[0], 2u) << "a plug applies what waits";
    EXPECT_EQ(fw()->state().protectPending, 0u);
}

TEST_F(DriveDetachTest, ReturnWithFlagAppliesWaitingSettingsAndWithoutKeepsThemWaiting) {
    // Each round uses a drive of its own, so the second starts without the protection left waiting
    // by the first. The first drive stays on the bus, which is why changes are counted from
    // `before`.
    for (bool apply : {false, true}) {
        SCOPED_TRACE(apply ? "flag 1" : "flag 0");
        const std::string name = apply ? "b" : "a";
        makeDrive(name, apply ? "BBBBBBBBBBBBBBBB" : "AAAAAAAAAAAAAAAA",
                  [](DriveProfile& p) { p.firmware = "4.2"; });
        plug(name);
        std::shared_ptr<DriveFirmware> f;
        std::shared_ptr<HidEndpoint> h;
        ASSERT_TRUE(m_bus->pluggedDrive(name, &f, &h));
        std::string error;
        ASSERT_TRUE(f->changeState(
            [](DriveState& s, std::string&) {
                s.protectPending = 1;
                s.pendingProtectWords[0] = 2;
                return true;
            },
            error));
        size_t before = changeCount();
        ASSERT_EQ(m_bus->scheduleDetach(name, 40, apply, &error), win::kSuccess);
        ASSERT_TRUE(waitForChanges(before + 2));
        // Fetches the firmware again, since the state to check is that of the returned drive and
        // not of the one that left.
        ASSERT_TRUE(m_bus->pluggedDrive(name, &f, &h));
        // With the flag the waiting 2 becomes the live word and the pending mark drops to 0.
        // Without it the live word stays 0 and the mark stays 1.
        EXPECT_EQ(f->state().protectWords[0], apply ? 2u : 0u);
        EXPECT_EQ(f->state().protectPending, apply ? 0u : 1u);
    }
}

TEST_F(DriveDetachTest, UnitSetFollowsTheConfigurationAtTheReturn) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    ASSERT_EQ(plug("a").size(), 2u);
    std::shared_ptr<DriveFirmware> f;
    std::shared_ptr<HidEndpoint> h;
    ASSERT_TRUE(m_bus->pluggedDrive("a", &f, &h));
    std::string error;
    ASSERT_TRUE(f->changeState(
        [](DriveState& s, std::string&) {
            // Only the stored state changes here. The bus keeps showing two units until the drive
            // attaches again, and then shows the single removable one.
            s.configMode = 3;
            return true;
        },
        error));
    EXPECT_EQ(entry("a").units.size(), 2u) << "the units wait for the attach";
    ASSERT_EQ(m_bus->scheduleDetach("a", 40, false, &error), win::kSuccess);
    ASSERT_TRUE(waitForChanges(3));
    auto units = entry("a").units;
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].kind, UnitKind::Removable);
}

TEST_F(DriveDetachTest, DetachOfADrivePluggedAgainMeanwhileDoesNothing) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    // A drive that does not return makes exactly one change when it is detached, which lets the
    // exact count at the end of the test hold.
    makeDrive("b", "BBBBBBBBBBBBBBBB", [](DriveProfile& p) { p.reattachNever = true; });
    std::string error;
    // A detach is accepted only for a plugged drive, and here "a" has a folder but has not been
    // plugged yet.
    EXPECT_EQ(m_bus->scheduleDetach("a", 40, false, &error), win::kFileNotFound);
    EXPECT_NE(error.find("not plugged"), std::string::npos);
    plug("a");
    plug("b");
    // Long enough (machine time) for the unplug and plug below to come first.
    ASSERT_EQ(m_bus->scheduleDetach("a", 60000, false, &error), win::kSuccess);
    ASSERT_EQ(m_bus->unplug("a", &error), win::kSuccess);
    plug("a"); // a new plug: not the one the command came through
    // Taken after the plugs and the unplug have returned, so that what is counted from here on is
    // the work of the timer.
    size_t count = changeCount();
    // The timer runs jobs in the order they fall due: once "b" has left, the stale job is done.
    ASSERT_EQ(m_bus->scheduleDetach("b", 61000, false, &error), win::kSuccess);
    ASSERT_TRUE(waitForChanges(count + 1));
    std::lock_guard<std::mutex> g(m_lock);
    // One change in all, the removal of "b". If the stale job had acted on "a", its removal would
    // have been announced first and the count would be higher.
    ASSERT_EQ(m_changes.size(), count + 1);
    EXPECT_EQ(m_changes.back().drive, "b");
    EXPECT_TRUE(entry("a").plugged);
}

TEST_F(DriveDetachTest, EveryDriveGetsADriverKeyOfItsOwnKeptOverPlugs) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    makeDrive("b", "BBBBBBBBBBBBBBBB", [](DriveProfile& p) { p.hidProductId = 0x0C71; });
    plug("a");
    plug("b");
    auto nodes = m_bus->deviceNodes();
    // The root hub, one node outside USB and one node for each of the two drives.
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].description, "USB Root Hub");
    EXPECT_TRUE(nodes[0].drive.empty());
    EXPECT_EQ(nodes[1].description.find("USB"), std::string::npos) << "a node outside USB";
    std::map<std::string, DeviceNode> byDrive;
    // Looks nodes up by drive name, so the checks do not depend on the order in which the drives
    // are listed. Nodes that belong to no drive are left out.
    for (const auto& n : nodes)
        if (!n.drive.empty())
            byDrive[n.drive] = n;
    ASSERT_EQ(byDrive.size(), 2u);
    // A driver key is this class key followed by a four-digit number, handed out in the order of
    // first plugging: "a" gets 0001 and "b" gets 0002.
    const std::string guid = "{36fc9e60-c465-11cf-8056-444553540000}\\";
    EXPECT_EQ(byDrive["a"].description, "USB Mass Storage Device");
    EXPECT_EQ(byDrive["a"].driverKey, guid + "0001");
    EXPECT_EQ(byDrive["b"].driverKey, guid + "0002");
    // The instance ID joins vendor ID, product ID and serial, with the IDs as four lower-case hex
    // digits: 0x0C71 becomes 0c71.
    EXPECT_EQ(byDrive["a"].instanceId, "USB\\Vid_0a3f&Pid_0330\\AAAAAAAAAAAAAAAA");
    EXPECT_EQ(byDrive["b"].instanceId, "USB\\Vid_0a3f&Pid_0c71\\BBBBBBBBBBBBBBBB");
    RegistryValue v;
    ASSERT_EQ(
        m_registry.queryValue(
            hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_0a3f&Pid_0c71\\BBBBBBBBBBBBBBBB", "Driver", &v),
        win::kSuccess);
    // The registry keeps the string with its closing NUL, which has to be added by hand because a
    // literal converted to std::string stops before it.
    EXPECT_EQ(v.data, guid + "0002" + std::string(1, '\0'));

    std::string error;
    ASSERT_EQ(m_bus->unplug("a", &error), win::kSuccess);
    ASSERT_EQ(m_bus->unplug("b", &error), win::kSuccess);
    EXPECT_EQ(m_bus->deviceNodes().size(), 2u) << "only present nodes";
    // Plugged in the reverse order on purpose: if keys were numbered anew at each plug, "a" would
    // now get 0002.
    plug("b");
    plug("a");
    for (const auto& n : m_bus->deviceNodes()) {
        if (n.drive == "a") {
            EXPECT_EQ(n.driverKey, guid + "0001") << "the key of its first installation";
        }
    }
}

TEST_F(DriveDetachTest, EjectedDriveStaysAwayUntilPlugged) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    makeDrive("b", "BBBBBBBBBBBBBBBB");
    plug("a");
    plug("b");
    size_t count = changeCount();
    std::string error;
    ASSERT_EQ(m_bus->eject("a", &error), win::kSuccess);
    EXPECT_FALSE(entry("a").plugged) << "off the bus when the eject answers";
    EXPECT_EQ(entry("a").away, DriveAway::Ejected);
    EXPECT_TRUE(entry("b").plugged) << "only the named drive goes";
    ASSERT_TRUE(waitForChanges(count + 1));
    {
        std::lock_guard<std::mutex> g(m_lock);
        EXPECT_EQ(m_changes.back().kind, BusChange::Removal);
        EXPECT_EQ(m_changes.back().drive, "a");
    }
    // The drive has already left the bus, so a second eject finds nothing to act on.
    EXPECT_EQ(m_bus->eject("a", &error), win::kFileNotFound);
    // A plug by hand ends the ejected state, just as it ends a detached one.
    plug("a");
    EXPECT_EQ(entry("a").away, DriveAway::None);
}

// Windows Me finds a drive's letters under its SCSI enumeration keys, one per unit.
TEST_F(DriveDetachTest, WindowsMeKeepsEachUnitsLetterUnderItsScsiKey) {
    // This replaces the whole profile, so installChurn has to be cleared again. The time scale is
    // not set again, as nothing here waits for the timer.
    m_profile = *namedProfile("winme");
    m_profile.installChurn = false;
    makeDrive("a", "AAAAAAAAAAAAAAAA", [](DriveProfile& p) {
        p.vendor = "Q-Trn";
        p.product = "Pocketron";
        p.firmware = "4.52";
    });
    plug("a", 'E');
    // The key is built from the drive's profile: vendor and product in upper case ("Q-Trn" becomes
    // Q-TRN), the firmware as revision, the serial, and last the unit number, 0 for the disk and 1
    // for the CD-ROM.
    const std::string base = "Enum\\SCSI\\Q-TRN\\USBSTOR&";
    const std::string tail = "&VEN_Q-TRN&PROD_POCKETRON&REV_4.52&AAAAAAAAAAAAAAAA&";
    struct Row {
        std::string key;
        const char* letter;
    } rows[] = {{base + "DISK" + tail + "0", "E"}, {base + "CDROM" + tail + "1", "F"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        RegistryValue v;
        ASSERT_EQ(m_registry.queryValue(hklm, row.key, "CurrentDriveLetterAssignment", &v), win::kSuccess);
        EXPECT_EQ(v.data, std::string(row.letter) + std::string(1, '\0'));
    }
    std::string error;
    ASSERT_EQ(m_bus->unplug("a", &error), win::kSuccess);
    RegistryValue v;
    EXPECT_NE(m_registry.queryValue(hklm, rows[0].key, "CurrentDriveLetterAssignment", &v), win::kSuccess)
        << "the letter goes with the drive";
    // A failed value query could also mean that the key is gone; opening the key tells the two
    // apart.
    EXPECT_EQ(m_registry.openKey(hklm, rows[0].key), win::kSuccess)
        << "the key stays, as for a drive seen before";
}

} // namespace
} // namespace qmsim
