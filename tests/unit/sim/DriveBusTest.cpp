// The drive bus over a temporary machine folder and an in-memory registry.
#include "sim/drive/DriveStore.h"
#include "sim/machine/DriveBus.h"
#include "sim/machine/PlugRegistry.h"
#include "sim/machine/WinCodes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

namespace qmsim {
namespace {

// Follows what plugging, unplugging, re-enumerating and reloading do to drive letters, registry
// values, announcements and the right to open a device. The fixture sets up a machine folder and a
// bus over it. makeDrive puts a drive's folder where the bus looks for it, and plug attaches it by
// name, so the two are called in that order. The bus gets its profile through a callback and
// writes to the fixture's registry, so tests change m_profile in place and read the effects back
// with hasValue.
constexpr uint32_t hklm = win::kHkeyLocalMachine;

class DriveBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = qmtest::makeTempDir("qmbus");
        m_folder = std::make_unique<MachineFolder>(m_root);
        std::string error;
        ASSERT_TRUE(m_folder->create(m_profile, &error)) << error;
        // The callback hands over m_profile as it is at the moment of the call, which lets a test
        // switch the Windows version or a flag after the bus has been loaded.
        m_bus = std::make_unique<DriveBus>(*m_folder, m_registry, [this] { return m_profile; });
        ASSERT_TRUE(m_bus->load(&error)) << error;
    }
    void TearDown() override {
        // The bus ends while the folder it works on is still there; the directory is removed after
        // it.
        m_bus.reset();
        std::filesystem::remove_all(m_root);
    }

    // Creates the drive without plugging it. A drive with a CD area has two units and takes two
    // letters; with cdBytes of 0 it has one unit and takes one.
    void makeDrive(const std::string& name, const std::string& serial, uint64_t cdBytes = 64ull << 20) {
        DriveProfile p = defaultDriveProfile();
        p.serial = serial;
        p.capacityBytes = 16ull << 20;
        p.cdAreaBytes = cdBytes;
        std::string error;
        ASSERT_TRUE(createDriveFolder((m_folder->drivesDir() / name).string(), p, error)) << error;
    }

    // Letter 0 leaves the choice to the bus. A refused plug is recorded as a failure but does not
    // stop the test, so callers check the number of units before they index them.
    std::vector<BusUnit> plug(const std::string& name, char letter = 0) {
        std::vector<BusUnit> units;
        std::string error;
        EXPECT_EQ(m_bus->plug(name, letter, &units, &error), win::kSuccess) << error;
        return units;
    }

    // Hands out the stored bytes as they are, terminator included, which is why callers cut texts
    // with c_str(). When the value is missing, data keeps what it held before.
    bool hasValue(uint32_t root, const std::string& path, const std::string& name,
                  std::string* data = nullptr) {
        RegistryValue v;
        if (m_registry.queryValue(root, path, name, &v) != win::kSuccess)
            return false;
        if (data)
            *data = v.data;
        return true;
    }

    // Puts a zero byte after each character, so "D:" becomes 44 00 3A 00. This is right for ASCII
    // only.
    static std::string utf16(const std::string& s) {
        std::string out;
        for (char c : s) {
            out.push_back(c);
            out.push_back('\0');
        }
        return out;
    }

    std::filesystem::path m_root;
    Profile m_profile = *namedProfile("xp-sp2");
    RegistryStore m_registry;
    std::unique_ptr<MachineFolder> m_folder;
    // Declared last and so destroyed first: the bus was built over the folder, the registry and
    // the profile above.
    std::unique_ptr<DriveBus> m_bus;
};

TEST_F(DriveBusTest, UnitsTakeTheLowestFreeLettersFromD) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    // No CD area, so this drive needs a single letter.
    makeDrive("b", "BBBBBBBBBBBBBBBB", 0);
    auto a = plug("a");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].letter, 'D');
    EXPECT_EQ(a[0].kind, UnitKind::Removable);
    EXPECT_EQ(a[1].letter, 'E');
    EXPECT_EQ(a[1].kind, UnitKind::CdRom);
    auto b = plug("b");
    ASSERT_EQ(b.size(), 1u);
    // C is the fixed disk and the first drive holds D and E, which leaves F as the lowest free
    // letter.
    EXPECT_EQ(b[0].letter, 'F');

    auto volumes = m_bus->volumes();
    // Checked before the lookups below, because operator[] on a map would add a letter that is
    // missing.
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes['C'].kind, UnitKind::FixedDisk);
    EXPECT_EQ(volumes['E'].drive, "a");
}

TEST_F(DriveBusTest, GivenLetterAndRefusals) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    makeDrive("b", "BBBBBBBBBBBBBBBB");
    // A lower-case letter is taken as its capital; the CD unit gets the letter after it.
    auto a = plug("a", 'e');
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].letter, 'E');
    EXPECT_EQ(a[1].letter, 'F');

    std::vector<BusUnit> units;
    std::string error;
    // 183 is the Windows code for something that already exists.
    EXPECT_EQ(m_bus->plug("a", 0, &units, &error), 183u) << "plugged twice";
    EXPECT_EQ(m_bus->plug("b", 'C', &units, &error), win::kInvalidParameter);
    // F was not asked for by name but went to the CD unit of the first drive, so it is as taken as
    // C.
    EXPECT_EQ(m_bus->plug("b", 'F', &units, &error), win::kInvalidParameter);
    EXPECT_EQ(m_bus->plug("missing", 0, &units, &error), win::kFileNotFound);
    // A name that holds a path is answered like a drive that does not exist.
    EXPECT_EQ(m_bus->plug("../a", 0, &units, &error), win::kFileNotFound);
    // This drive exists but is not plugged, which counts as not found too.
    EXPECT_EQ(m_bus->unplug("b", &error), win::kFileNotFound);
    // A refused plug leaves nothing behind.
    EXPECT_EQ(m_bus->volumes().size(), 3u);
}

TEST_F(DriveBusTest, NtEntriesAreConsistentAndUnplugRemovesTheMountedValues) {
    makeDrive("a", "0123456789ABCDEF");
    auto units = plug("a");
    std::string data;
    ASSERT_TRUE(hasValue(hklm, "SYSTEM\\MountedDevices", "\\DosDevices\\D:", &data));
    // The prefix ties two entries together: the mounted value of D: contains it, and the
    // ParentIdPrefix of the USBSTOR instance has to be the same text.
    const std::string prefix = parentIdPrefix("0123456789ABCDEF", 0);
    // The mounted value is UTF-16, so the text searched for has to be widened first.
    EXPECT_NE(data.find(utf16("RemovableMedia#" + prefix + "&RM")), std::string::npos);
    ASSERT_TRUE(hasValue(hklm, "SYSTEM\\MountedDevices", "\\DosDevices\\E:", &data));
    EXPECT_EQ(data.find(utf16("&RM")), std::string::npos) << "a CD-ROM is no removable medium";

    std::string instanceKey = "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_Q-Trn&Prod_Pocketron&Rev_4."
                              "52\\0123456789ABCDEF&0";
    ASSERT_TRUE(hasValue(hklm, instanceKey, "ParentIdPrefix", &data));
    // Going through c_str() drops the terminator stored with the text.
    EXPECT_EQ(std::string(data.c_str()), prefix);
    EXPECT_TRUE(hasValue(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_0a3f&Pid_0330\\0123456789ABCDEF",
                         "Driver"));
    ASSERT_TRUE(hasValue(hklm, "SYSTEM\\MountedDevices", "\\DosDevices\\C:", &data));
    // A fixed disk is recorded by a 4-byte disk signature and an 8-byte partition offset, not by a
    // device path.
    EXPECT_EQ(data.size(), 12u);

    std::string error;
    ASSERT_EQ(m_bus->unplug("a", &error), win::kSuccess);
    EXPECT_FALSE(hasValue(hklm, "SYSTEM\\MountedDevices", "\\DosDevices\\D:"));
    EXPECT_FALSE(hasValue(hklm, "SYSTEM\\MountedDevices", "\\DosDevices\\E:"));
    EXPECT_TRUE(hasValue(hklm, "SYSTEM\\MountedDevices", "\\DosDevices\\C:"));
    EXPECT_TRUE(hasValue(hklm, instanceKey, "ParentIdPrefix")) << "a drive seen before stays enumerated";
}

TEST_F(DriveBusTest, Win98EntriesFitTheHardwareKeyOffsets) {
    // Must come before the plug, since the entries written there depend on the Windows version.
    m_profile = *namedProfile("win98");
    makeDrive("a", "0123456789ABCDEF");
    plug("a");
    std::string name;
    ASSERT_EQ(m_registry.enumKey(win::kHkeyDynData, "Config Manager\\Enum", 0, &name), win::kSuccess);
    std::string hardwareKey;
    ASSERT_TRUE(hasValue(win::kHkeyDynData, "Config Manager\\Enum\\" + name, "HardWareKey", &hardwareKey));
    // The terminator has to go, because the text is used below as part of a key path.
    hardwareKey = hardwareKey.c_str();
    // The checks below use fixed offsets: 57 characters of lead, the 17 of the USB id, one
    // separator at 74 and the 16 of the serial from 75 to 90, so 91 is the least length.
    ASSERT_GE(hardwareKey.size(), 91u);
    EXPECT_EQ(hardwareKey.substr(0, 57), "ESDI\\QTRONICSUSB_DISK_________\\USB&VID_0A3F&PID_0330&USB&");
    EXPECT_EQ(hardwareKey.substr(57, 17), "VID_0A3F&PID_0330");
    EXPECT_EQ(hardwareKey.substr(75, 16), "0123456789ABCDEF");
    std::string letter;
    // The value read above is itself a key path below Enum, and following it has to lead to the
    // drive's letter.
    ASSERT_TRUE(hasValue(hklm, "Enum\\" + hardwareKey, "CurrentDriveLetterAssignment", &letter));
    EXPECT_EQ(letter[0], 'D');
    std::string symbolic;
    ASSERT_TRUE(hasValue(hklm, "Enum\\USB\\VID_0A3F&PID_0330\\0123456789ABCDEF", "SymbolicName", &symbolic));
    EXPECT_EQ(std::string(symbolic.c_str()), DriveBus::symbolicName("0123456789ABCDEF"));
    EXPECT_FALSE(hasValue(hklm, "SYSTEM\\MountedDevices", "\\DosDevices\\D:"))
        << "no NT entries on Windows 98";

    std::string error;
    ASSERT_EQ(m_bus->unplug("a", &error), win::kSuccess);
    // With the one drive gone the list has no first entry any more. The letter assignment goes
    // too.
    EXPECT_NE(m_registry.enumKey(win::kHkeyDynData, "Config Manager\\Enum", 0, &name), win::kSuccess);
    EXPECT_FALSE(hasValue(hklm, "Enum\\" + hardwareKey, "CurrentDriveLetterAssignment"));
}

TEST_F(DriveBusTest, DriveTextsCannotStartNewKeys) {
    // The backslash, the space and the control character each turn into one underscore, so the
    // length stays the same.
    EXPECT_EQ(enumKeyText("a\\b c\x01"), "a_b_c_");
    DriveProfile p = defaultDriveProfile();
    p.serial = "0123456789ABCDEF";
    // Unchanged, this backslash would split the key name and open a subkey below it.
    p.vendor = "Ev\\il";
    std::string error;
    ASSERT_TRUE(createDriveFolder((m_folder->drivesDir() / "evil").string(), p, error)) << error;
    plug("evil");
    std::string name;
    // One key for the disk unit and one for the CD unit; the lookup of index 2 after the loop
    // shows that no further key came about.
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(m_registry.enumKey(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR", i, &name),
                  win::kSuccess);
        EXPECT_NE(name.find("&Ven_Ev_il&"), std::string::npos) << name;
    }
    EXPECT_NE(m_registry.enumKey(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR", 2, &name), win::kSuccess);
}

TEST_F(DriveBusTest, ReenumerationKeepsLettersAndEndsThePlug) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    std::vector<BusChange> seen;
    m_bus->addObserver([&](const BusChange& c) { seen.push_back(c); });
    plug("a", 'G');
    seen.clear(); // the first plug's installation churn is another test's
    DeviceBinding before;
    ASSERT_EQ(m_bus->openDevice("G:", false, 1, 1, &before), win::kSuccess);
    EXPECT_EQ(m_bus->unitPresent(before.plugId, before.unit), win::kSuccess);

    std::string error;
    ASSERT_EQ(m_bus->reenumerate("a", &error), win::kSuccess);
    DeviceBinding after;
    ASSERT_EQ(m_bus->openDevice("g:", false, 1, 1, &after), win::kSuccess);
    EXPECT_NE(after.plugId, before.plugId);
    EXPECT_EQ(after.letter, 'G');
    // 55 is the Windows code for a device that no longer exists. The letter is the same as before,
    // but a binding belongs to one plug and does not pass to the next.
    EXPECT_EQ(m_bus->unitPresent(before.plugId, before.unit), 55u);
    // Firmware is looked up by plug id as well, so the old id finds nothing although the same
    // drive is back.
    EXPECT_NE(m_bus->firmware(after.plugId), nullptr);
    EXPECT_EQ(m_bus->firmware(before.plugId), nullptr);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, BusChange::Removal);
    EXPECT_EQ(seen[1].kind, BusChange::Arrival);
    // The arrival names both units in a single change, not one change for each.
    EXPECT_EQ(seen[1].units.size(), 2u);
}

// The removal of a re-enumeration is announced while the drive is away, the arrival once it is
// back; a first plug churns the same way unless the machine says otherwise.
TEST_F(DriveBusTest, EachChangeIsOnTheBusBeforeItIsAnnounced) {
    makeDrive("a", "AAAAAAAAAAAAAAAA", 0);
    std::vector<std::pair<BusChange::Kind, bool>> seen; // kind, and whether the drive was plugged then
    // The observer calls back into the bus while a change is being announced, so the bus must not
    // hold a lock then that drives() would wait for.
    m_bus->addObserver([&](const BusChange& c) {
        bool plugged = false;
        for (const auto& d : m_bus->drives())
            plugged = plugged || (d.name == "a" && d.plugged);
        seen.emplace_back(c.kind, plugged);
    });
    plug("a", 'G');
    std::string error;
    ASSERT_EQ(m_bus->reenumerate("a", &error), win::kSuccess);
    using K = BusChange::Kind;
    // The first three come from the plug: the arrival, then the removal and arrival of the
    // installation churn. The last two come from the re-enumeration.
    std::vector<std::pair<K, bool>> expected = {
        {K::Arrival, true}, {K::Removal, false}, {K::Arrival, true}, {K::Removal, false}, {K::Arrival, true}};
    EXPECT_EQ(seen, expected);
}

// Clients keep answers while the generation stays: every arrival and removal moves it before
// it is announced, and what clients map of it shows the same number and cannot be written.
TEST_F(DriveBusTest, TheGenerationMovesWithEveryArrivalAndRemovalBeforeItIsAnnounced) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    int fd = m_bus->state().clientDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::mmap(nullptr, proto::kBusStateBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED)
        << "a client maps the page read-only";
    // A shared mapping stays valid after its descriptor is closed, and so the page can still be
    // read once the bus is gone.
    void* mapped = ::mmap(nullptr, proto::kBusStateBytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto* page = static_cast<const BusStatePage*>(mapped);

    std::vector<uint64_t> announcedAt;
    // Reads the number from the mapped page, as a client would that looks at it on hearing of the
    // change.
    m_bus->addObserver([&](const BusChange&) { announcedAt.push_back(page->generation.load()); });
    uint64_t last = m_bus->state().generation();
    EXPECT_EQ(page->generation.load(), last);
    std::string error;
    // The steps build on each other: the second is refused because the first plugged the drive,
    // the last because the fourth unplugged it.
    struct Step {
        const char* name;
        std::function<uint32_t()> run;
        uint32_t status;
    } steps[] = {
        {"a plug", [&] { return m_bus->plug("a", 'G', nullptr, &error); }, win::kSuccess},
        {"a plug refused", [&] { return m_bus->plug("a", 'H', nullptr, &error); }, 183u},
        {"a re-enumeration", [&] { return m_bus->reenumerate("a", &error); }, win::kSuccess},
        {"an unplug", [&] { return m_bus->unplug("a", &error); }, win::kSuccess},
        {"an unplug of nothing", [&] { return m_bus->unplug("a", &error); }, win::kFileNotFound},
    };
    for (const Step& step : steps) {
        announcedAt.clear();
        ASSERT_EQ(step.run(), step.status) << step.name;
        const uint64_t now = m_bus->state().generation();
        EXPECT_EQ(page->generation.load(), now) << step.name;
        if (step.status != win::kSuccess) {
            // A refused step must not move the number, or clients would drop answers that still
            // hold.
            EXPECT_EQ(now, last) << step.name << " changes nothing";
            continue;
        }
        // Only growth is asked for, since a step with several changes may move the number more
        // than once.
        EXPECT_GT(now, last) << step.name;
        ASSERT_FALSE(announcedAt.empty()) << step.name;
        // The first announcement is the one that counts: had the number moved after it, a client
        // would have read the old one and kept stale answers.
        EXPECT_GT(announcedAt.front(), last) << step.name << ": moved before it was announced";
        last = now;
    }
    // The page outlives the bus: it moves when the bus ends, and the next bus of the machine
    // (the next service) starts past it.
    m_bus.reset();
    const uint64_t ended = page->generation.load();
    EXPECT_GT(ended, last) << "what clients learnt from a bus that ended is void";
    // Built over the same folder, from which it has to find the page and carry on its number.
    m_bus = std::make_unique<DriveBus>(*m_folder, m_registry, [this] { return m_profile; });
    ASSERT_TRUE(m_bus->load(&error)) << error;
    EXPECT_GT(m_bus->state().generation(), ended);
    EXPECT_EQ(page->generation.load(), m_bus->state().generation()) << "the same page";
    ::munmap(mapped, proto::kBusStateBytes);
}

TEST_F(DriveBusTest, InstallationChurnOnlyForADriveNeverSeenAndOnlyWhenTheMachineDoesIt) {
    // Three changes are an arrival, a removal and a second arrival; one is the arrival alone.
    struct Row {
        const char* name;
        bool churn;
        bool seenBefore;
        size_t changes;
    } rows[] = {{"NeverSeen", true, false, 3}, {"SeenBefore", true, true, 1}, {"ChurnOff", false, false, 1}};
    std::vector<std::string> changed; // drive names, one per announced change
    m_bus->addObserver([&](const BusChange& c) { changed.push_back(c.drive); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_profile.installChurn = row.churn;
        std::string drive = std::string("d") + row.name;
        // Padded with zeros to 16 characters, as in NeverSeen0000000. Each row has its own serial,
        // so no row's drive counts as seen because of an earlier one.
        std::string serial = (std::string(row.name) + "0000000000000000").substr(0, 16);
        makeDrive(drive, serial, 0);
        std::string error;
        // One plug and unplug is enough to make the drive known before the plug that is counted.
        if (row.seenBefore) {
            plug(drive, 0);
            ASSERT_EQ(m_bus->unplug(drive, &error), win::kSuccess) << error;
        }
        // Drops the changes of that first round, so only the plug below is counted.
        changed.clear();
        plug(drive, 0);
        EXPECT_EQ(changed.size(), row.changes);
        ASSERT_EQ(m_bus->unplug(drive, &error), win::kSuccess) << error;
    }
}

TEST_F(DriveBusTest, PluggedDrivesSurviveAServiceRestart) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    plug("a", 'K');
    DeviceBinding first;
    ASSERT_EQ(m_bus->openDevice("K:", false, 1, 1, &first), win::kSuccess);
    // A second bus over the same folder and registry, which has to learn of the plugged drive
    // through load alone.
    DriveBus again(*m_folder, m_registry, [this] { return m_profile; });
    std::string error;
    ASSERT_TRUE(again.load(&error)) << error;
    auto drives = again.drives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_TRUE(drives[0].plugged);
    ASSERT_EQ(drives[0].units.size(), 2u);
    // K was given to the disk unit, so the CD unit had L, and both letters come back.
    EXPECT_EQ(drives[0].units[1].letter, 'L');
    // The id from before the restart still holds, so a device opened earlier remains usable.
    EXPECT_EQ(again.unitPresent(first.plugId, 0), win::kSuccess);
    // A new plug after the restart never reuses an id.
    ASSERT_EQ(again.reenumerate("a", &error), win::kSuccess);
    EXPECT_GT(again.drives()[0].plugId, first.plugId);
}

TEST_F(DriveBusTest, WhoMayOpenADevicePath) {
    makeDrive("a", "AAAAAAAAAAAAAAAA");
    plug("a");
    // On XP an administrator opens every letter that exists; others need the helper, which has to
    // be installed, serves the bus's drives but not C:, and acts only for the process that calls
    // it: pid 8 with caller 7 is denied. Windows 98 does not ask for an administrator, and the
    // QTUSBDSK_ name opens only there.
    struct Row {
        const char* profile;
        bool admin, helperInstalled, viaHelper;
        const char* target;
        uint32_t pid, caller, expected;
    } rows[] = {
        {"xp-sp2", true, false, false, "D:", 1, 1, win::kSuccess},
        {"xp-sp2", true, false, false, "C:", 1, 1, win::kSuccess},
        {"xp-sp2", false, false, false, "D:", 1, 1, win::kAccessDenied},
        {"xp-sp2", false, false, false, "C:", 1, 1, win::kAccessDenied},
        {"xp-sp2", false, true, true, "D:", 7, 7, win::kSuccess},
        {"xp-sp2", false, true, true, "E:", 7, 7, win::kSuccess},
        {"xp-sp2", false, true, true, "C:", 7, 7, win::kAccessDenied},
        {"xp-sp2", false, true, true, "D:", 8, 7, win::kAccessDenied},
        {"xp-sp2", false, false, true, "D:", 7, 7, win::kAccessDenied},
        {"xp-sp2", true, false, false, "Q:", 1, 1, win::kFileNotFound},
        {"xp-sp2", true, false, false, "", 1, 1, win::kFileNotFound},
        {"win98", false, false, false, "D:", 1, 1, win::kSuccess},
        {"win98", false, false, false, "QTUSBDSK_AAAAAAAAAAAAAAAA", 1, 1, win::kSuccess},
        {"xp-sp2", true, false, false, "QTUSBDSK_AAAAAAAAAAAAAAAA", 1, 1, win::kFileNotFound},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        // Replaces the whole profile, so the two flags of the row have to be set after it. The
        // drive stays plugged throughout, and only the rules for opening change.
        m_profile = *namedProfile(r.profile);
        m_profile.administrator = r.admin;
        m_profile.accessHelper = r.helperInstalled;
        DeviceBinding b;
        EXPECT_EQ(m_bus->openDevice(r.target, r.viaHelper, r.pid, r.caller, &b), r.expected);
    }
}

} // namespace
} // namespace qmsim
