// qmsim as a user meets it: usage, refusals in words, drive and machine life cycles, the
// registry and volume commands, stopping the service.
#include "ChildProcess.h"
#include "MachineFixture.h"

#include "win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using qmtest::runQmsim;
using qmtest::ToolResult;

// A plain, case-sensitive substring test. Checks that a text is absent therefore need a word that
// cannot turn up elsewhere in the same output.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class QmsimCommandsTest : public qmtest::MachineTest {
protected:
    // The default gives the drive a CD area, so plugging it takes two letters, one removable and
    // one CD-ROM. Tests that want a single volume pass "--cd 0".
    void makeDrive(const std::string& name, const std::string& options = "--capacity 32M --cd 8M") {
        ToolResult r = runQmsim("drive create " + name + " " + options);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // Writes a file on the host side, inside the machine's root, for `files put` to copy. Binary
    // mode keeps the bytes as given, so the content can be compared after a round trip.
    std::string hostFile(const std::string& name, const std::string& content) {
        std::filesystem::path p = machine().root() / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
};

TEST_F(QmsimCommandsTest, HelpPrintsTheUsageAndActsOnNothing) {
    makeDrive("stick");
    // `other` is an entry of the same group that a subcommand's usage leaves out.
    const struct {
        const char* command;
        const char* usage;
        const char* other;
    } cases[] = {
        {"drive create --help", "drive create NAME", "drive delete"},
        {"drive create fresh --capacity 64M --help", "drive create NAME", "drive show"},
        {"drive delete stick --help", "drive delete NAME", "drive create"},
        {"drive set stick vendor=Other --help", "drive set NAME", "drive log"},
        {"drive --help", "drive fault NAME", nullptr},
        {"plug stick --help", "plug NAME", nullptr},
        {"unplug stick --help", "unplug NAME", nullptr},
        {"files E: mkdir docs --help", "files X: mkdir PATH", "files X: hold"},
        {"reg set 'HKCU\\Software\\Help' Name REG_SZ value --help", "reg set KEY", "reg delete"},
        {"machine create --os win98se --force --help", "machine create", "machine show"},
        {"stop --help", "stop", nullptr},
        {"serve --help", "serve", nullptr},
        {"help drive", "drive fault NAME", nullptr},
        {"help drive log", "drive log NAME", "drive fault"},
    };
    for (const auto& c : cases) {
        ToolResult r = runQmsim(c.command);
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, "usage:") && contains(r.output, c.usage)) << c.command << "\n"
                                                                                 << r.output;
        if (c.other) {
            EXPECT_FALSE(contains(r.output, c.other)) << c.command << "\n" << r.output;
        }
    }
    // From here on each check looks for the trace one of the commands would have left: a drive
    // named "--help" or "fresh", a missing or plugged "stick", the registry key, a stopped
    // service, a machine turned into win98se. The error_code overload makes exists() report
    // trouble without throwing.
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(machine().folder().drivesDir() / "--help", ec));
    EXPECT_FALSE(std::filesystem::exists(machine().folder().drivesDir() / "fresh", ec));
    EXPECT_TRUE(std::filesystem::exists(machine().folder().drivesDir() / "stick", ec));
    ToolResult r = runQmsim("drives");
    EXPECT_TRUE(contains(r.output, "stick unplugged")) << r.output;
    EXPECT_NE(runQmsim("reg query 'HKCU\\Software\\Help'").status, 0);
    EXPECT_TRUE(machine().folder().serviceRunning());
    r = runQmsim("machine show");
    EXPECT_TRUE(contains(r.output, "xp-sp2")) << r.output;
}

TEST_F(QmsimCommandsTest, VersionAndUnknownCommands) {
    ToolResult r = runQmsim("--version");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "qmsim ") && contains(r.output, "protocol")) << r.output;
    // Status 2 marks a command line qmsim does not understand, and an unknown help topic counts as
    // one.
    EXPECT_EQ(runQmsim("frobnicate").status, 2);
    EXPECT_EQ(runQmsim("help frobnicate").status, 2);
}

// Each refusal names what is wrong, not a neighbouring failure.
TEST_F(QmsimCommandsTest, ErrorsSayWhatIsWrong) {
    makeDrive("stick");
    // Status 2 is for a request that is wrong in itself, 1 for a proper one that the machine
    // cannot meet, such as a drive that is not there. The two large units differ: 70000 is a
    // number but out of range for allocation_unit, while 4294967297 is 2^32 + 1, which would
    // become a harmless-looking 1 if it were cut to 32 bits, and has to be refused as an option
    // value.
    const struct {
        const char* command;
        int status;
        const char* says;
    } cases[] = {
        {"drive create -x", 2, "cannot begin with '-'"},
        {"plug --letter", 2, "cannot begin with '-'"},
        {"drive create a/b", 2, "bad drive name"},
        {"files Q: ls", 1, "no drive at Q:"},
        {"unplug ghost", 1, "no drive 'ghost'"},
        {"plug ghost", 1, "no drive 'ghost'"},
        {"drive show ghost", 1, "no drive 'ghost'"},
        {"plug stick --letter EE", 2, "bad drive letter 'EE'"},
        {"plug stick --letter 5", 2, "bad drive letter '5'"},
        {"plug stick --letter C", 2, "bad drive letter 'C'"},
        {"drive create big --capacity 2Q", 2, "bad --capacity '2Q'"},
        // 2T parses; it is one sector more than a drive can report.
        {"drive create big --capacity 2T", 2, "capacity must be"},
        {"drive create big --capacity 32M --unit 12abc", 2, "bad --unit '12abc'"},
        {"drive create big --capacity 32M --unit 70000", 2, "allocation_unit"},
        {"drive create big --capacity 32M --unit 4294967297", 2, "bad --unit"},
        {"drive create big --capacity 32M --cd 64M", 2, "cd_area must not be larger"},
        {"drive create big --colour red", 2, "unknown option '--colour'"},
        {"drive create big --capacity", 2, "--capacity needs a value"},
        {"drive set stick bogus=1", 2, "unknown key 'bogus'"},
        {"drive set stick capacity=huge", 2, "bad value for capacity: 'huge'"},
        {"drive set stick cd_area=64M capacity=16M", 2, "cd_area must not be larger"},
        {"reg query 'HKLM\\Software\\Nowhere'", 1, "no such key"},
    };
    for (const auto& c : cases) {
        ToolResult r = runQmsim(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.says)) << c.command << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, "line ")) << c.command << "\n" << r.output;
    }
    std::error_code ec;
    // None of the refused creations may leave a folder behind, not even those refused only after
    // their options had been parsed.
    EXPECT_FALSE(std::filesystem::exists(machine().folder().drivesDir() / "big", ec));
    // The refused `drive set` rows must not have touched the profile. One of them gives a CD area
    // of 64M together with a capacity of 16M, and neither value may be kept.
    ToolResult r = runQmsim("drive show stick");
    EXPECT_TRUE(contains(r.output, "capacity = 32M")) << r.output;
}

TEST_F(QmsimCommandsTest, CapacityTakesEverySuffixAndReadsBack) {
    // 16 GiB and one sector: a byte count the profile once could not read back. The image is
    // sparse, so the test stays small on disk.
    makeDrive("odd", "--capacity 17179869696 --cd 0");
    ToolResult r = runQmsim("drive show odd");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "capacity = 17179869696")) << r.output;
    // Setting an unrelated key makes qmsim take in the stored profile and write it again, and the
    // plug after it needs the profile once more, so the odd capacity has to survive both.
    r = runQmsim("drive set odd vendor=Other");
    EXPECT_EQ(r.status, 0) << r.output;
    r = runQmsim("plug odd");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(QmsimCommandsTest, LastLetterLeavesTheCdRomTheLowestFreeOne) {
    makeDrive("stick");
    // With the removable unit on Z there is no later letter for the CD-ROM, so it falls back to D,
    // the first one free after the fixed disk's C. With E for the removable unit, as in the demo
    // test, the CD-ROM gets F.
    ToolResult r = runQmsim("plug stick --letter Z");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Z: (removable) D: (cdrom)")) << r.output;
    // The drive is already in; a second plug is refused with status 1 and does not move it to
    // other letters.
    r = runQmsim("plug stick");
    EXPECT_EQ(r.status, 1) << r.output;
}

TEST_F(QmsimCommandsTest, PluggedDrivesKeepTheirProfileAndCannotBeDeleted) {
    makeDrive("stick");
    ASSERT_EQ(runQmsim("plug stick --letter E").status, 0);
    // Two keys are given so that the refusal has to name both, in the order given, and say that
    // unplugging is the remedy. The later `drive show` proves that neither was applied.
    ToolResult r = runQmsim("drive set stick vendor=Other capacity=64M");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "plugged in") && contains(r.output, "vendor, capacity") &&
                contains(r.output, "unplug"))
        << r.output;
    r = runQmsim("drive delete stick");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "plugged in")) << r.output;
    r = runQmsim("drive show stick");
    EXPECT_TRUE(contains(r.output, "vendor = Q-Trn") && contains(r.output, "capacity = 32M")) << r.output;

    ASSERT_EQ(runQmsim("unplug stick").status, 0);
    // The same kind of change goes through once the drive is out, which shows that being plugged
    // in was the only obstacle.
    r = runQmsim("drive set stick vendor=Other foreign=yes");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "vendor = Other") && contains(r.output, "foreign = yes")) << r.output;
    r = runQmsim("drive delete stick");
    EXPECT_EQ(r.status, 0) << r.output;
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(machine().folder().drivesDir() / "stick", ec));
    r = runQmsim("drives");
    EXPECT_FALSE(contains(r.output, "stick")) << r.output;
    // Deleting a drive that is gone is an error, not a silent success.
    EXPECT_EQ(runQmsim("drive delete stick").status, 1);
}

TEST_F(QmsimCommandsTest, DirectoriesOnAVolume) {
    makeDrive("stick", "--capacity 32M --cd 0");
    ASSERT_EQ(runQmsim("plug stick --letter E").status, 0);
    std::string notes = hostFile("notes.txt", "first notes\n");
    // `put` does not create the directories in its target path, so the copy fails until mkdir has
    // run.
    ToolResult r = runQmsim("files E: put " + notes + " docs/notes.txt");
    EXPECT_EQ(r.status, 1) << "no docs directory yet\n" << r.output;
    r = runQmsim("files E: mkdir docs");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(runQmsim("files E: mkdir docs").status, 1) << "it exists";
    r = runQmsim("files E: put " + notes + " docs/notes.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    r = runQmsim("files E: ls docs");
    EXPECT_TRUE(contains(r.output, "notes.txt")) << r.output;
    // rmdir removes only an empty directory; the file has to go first, as the next step does.
    EXPECT_EQ(runQmsim("files E: rmdir docs").status, 1) << "not empty";
    ASSERT_EQ(runQmsim("files E: rm docs/notes.txt").status, 0);
    r = runQmsim("files E: rmdir docs");
    EXPECT_EQ(r.status, 0) << r.output;
    r = runQmsim("files E: ls");
    EXPECT_EQ(r.status, 0) << r.output;
    // Both spellings are looked for, because a FAT short name is kept in upper case and the entry
    // could be listed that way.
    EXPECT_FALSE(contains(r.output, "docs") || contains(r.output, "DOCS")) << r.output;
    EXPECT_EQ(runQmsim("files E: rmdir docs").status, 1) << "gone";
    // Codes without a text of qmsim's own come in the system's words.
    r = runQmsim("files E: put " + notes + " " + std::string(300, 'n') + ".txt");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "The filename or extension is too long.")) << r.output;
    EXPECT_FALSE(contains(r.output, "error 206")) << r.output;
}

TEST_F(QmsimCommandsTest, DemoShowsPluggedDrivesFromTheBus) {
    makeDrive("stick");
    // The second drive stays unplugged, so the demo has to tell the two states apart and give
    // letters only for the plugged one.
    makeDrive("spare", "--capacity 16M --cd 0");
    ASSERT_EQ(runQmsim("plug stick --letter E").status, 0);
    ToolResult r = runQmsim("demo");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "drive stick plugged: E: (removable) F: (cdrom)")) << r.output;
    EXPECT_TRUE(contains(r.output, "drive spare (not plugged in)")) << r.output;
}

TEST_F(QmsimCommandsTest, RegQueryDecodesTextInBinaryAndListsASubtree) {
    makeDrive("stick");
    ASSERT_EQ(runQmsim("plug stick --letter E").status, 0);
    // The value is stored as REG_BINARY but holds UTF-16 text, which the query prints readably in
    // quotes with a note of the encoding. The single quotes keep the shell from eating the
    // backslashes.
    ToolResult r = runQmsim("reg query 'HKLM\\SYSTEM\\MountedDevices' '\\DosDevices\\E:'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "REG_BINARY    \"\\??\\STORAGE#RemovableMedia#") &&
                contains(r.output, "(UTF-16)"))
        << r.output;
    // The fixed disk's entry is a signature and an offset: hex.
    r = runQmsim("reg query 'HKLM\\SYSTEM\\MountedDevices' '\\DosDevices\\C:'");
    EXPECT_TRUE(contains(r.output, "514d4344007e0000")) << r.output;

    ASSERT_EQ(runQmsim("reg set 'HKCU\\Software\\Tree' Top REG_SZ top").status, 0);
    // Only Leaf is named, so Branch comes into being as its parent without a value of its own.
    ASSERT_EQ(runQmsim("reg set 'HKCU\\Software\\Tree\\Branch\\Leaf' Deep REG_DWORD 7").status, 0);
    ASSERT_EQ(runQmsim("reg set 'HKCU\\Software\\Tree\\Other' Bits REG_BINARY 00ff1234").status, 0);
    r = runQmsim("reg query 'HKCU\\Software\\Tree'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "HKCU\\Software\\Tree\\Branch")) << r.output;
    // Without /s the query shows the key's own values and the names of its direct subkeys; Deep
    // lies two levels down and must not appear.
    EXPECT_FALSE(contains(r.output, "Deep")) << r.output;
    // With /s the whole subtree is printed, values included. A DWORD is shown as eight hex digits,
    // so 7 becomes 0x00000007.
    r = runQmsim("reg query 'HKCU\\Software\\Tree' /s");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* part :
         {"Top    REG_SZ    top", "HKCU\\Software\\Tree\\Branch\\Leaf", "Deep    REG_DWORD    0x00000007",
          "HKCU\\Software\\Tree\\Other", "Bits    REG_BINARY    00ff1234"})
        EXPECT_TRUE(contains(r.output, part)) << part << "\n" << r.output;
    // A value name and /s contradict each other, one asking for a single value and the other for a
    // tree, so the pair is a usage error.
    EXPECT_EQ(runQmsim("reg query 'HKCU\\Software\\Tree' Top /s").status, 2);
}

TEST_F(QmsimCommandsTest, StopEndsTheServiceAndLosesNothing) {
    // Three kinds of state are set up before the stop: a plugged drive with its letter, a registry
    // value and a file on the volume. Each is read back after the restart, and the drive must
    // still be on E without being plugged again.
    makeDrive("stick", "--capacity 32M --cd 0");
    ASSERT_EQ(runQmsim("plug stick --letter E").status, 0);
    ASSERT_EQ(runQmsim("reg set 'HKCU\\Software\\Kept' Name REG_SZ kept").status, 0);
    std::string notes = hostFile("notes.txt", "kept notes\n");
    ASSERT_EQ(runQmsim("files E: put " + notes + " notes.txt").status, 0);

    ToolResult r = runQmsim("stop");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "ended")) << r.output;
    EXPECT_FALSE(machine().folder().serviceRunning());
    // A machine without a running service is left so: stop does not start it to end it.
    r = runQmsim("stop");
    // Stopping what is not running counts as success, so scripts may call it twice.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "not running")) << r.output;
    EXPECT_FALSE(machine().folder().serviceRunning());

    machine().restartService();
    r = runQmsim("drives");
    EXPECT_TRUE(contains(r.output, "stick plugged E: (removable)")) << r.output;
    r = runQmsim("reg query 'HKCU\\Software\\Kept' Name");
    EXPECT_TRUE(contains(r.output, "kept")) << r.output;
    std::string copy = (machine().root() / "copy.txt").string();
    ASSERT_EQ(runQmsim("files E: get notes.txt " + copy).status, 0);
    std::ifstream in(copy);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "kept notes");
}

// Data a program wrote to a file it still holds open reaches the volume when the service is
// stopped under it.
TEST_F(QmsimCommandsTest, StopWritesBackFilesHeldOpen) {
    makeDrive("stick", "--capacity 32M --cd 0");
    ASSERT_EQ(runQmsim("plug stick --letter E").status, 0);
    // The test program itself is the client here, and it neither flushes nor closes the handle
    // before the stop. The text can reach the volume only if the stopping service writes it back.
    HANDLE h =
        CreateFileA("E:\\open.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string text = "written before the stop\n";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr)) << GetLastError();
    ASSERT_EQ(written, text.size());

    ToolResult r = runQmsim("stop");
    ASSERT_EQ(r.status, 0) << r.output;
    // The one other process is this test, which still holds its handle open.
    EXPECT_TRUE(contains(r.output, "1 other process was told")) << r.output;
    machine().restartService();
    // The service that knew the handle is gone; closing only lets this process forget it.
    CloseHandle(h);

    std::string copy = (machine().root() / "open-copy.txt").string();
    r = runQmsim("files E: get open.txt " + copy);
    ASSERT_EQ(r.status, 0) << r.output;
    // The whole file is compared, not just a line, so lost bytes and bytes added behind the text
    // both fail.
    std::ifstream in(copy, std::ios::binary);
    std::stringstream back;
    back << in.rdbuf();
    EXPECT_EQ(back.str(), text);
}

TEST_F(QmsimCommandsTest, ForceMakesTheMachineAnewForTheNewProfile) {
    makeDrive("stick");
    ASSERT_EQ(runQmsim("plug stick --letter E").status, 0);
    ASSERT_EQ(runQmsim("reg set 'HKCU\\Software\\Old' Name REG_SZ old").status, 0);
    // An existing machine is not replaced by accident: without --force the command fails and
    // everything stays.
    EXPECT_EQ(runQmsim("machine create --os win98se").status, 1) << "exists, no --force";

    // The new machine gets a fresh registry, while the drives are kept and only lose their place
    // in it: "stick" is still listed, but unplugged. The old service ends too, so it has to be
    // started again before the checks that follow.
    ToolResult r = runQmsim("machine create --os win98se --force");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(machine().folder().serviceRunning()) << "the old service ended with the old machine";
    machine().restartService();

    r = runQmsim("machine show");
    EXPECT_TRUE(contains(r.output, "win98se")) << r.output;
    r = runQmsim("drives");
    EXPECT_TRUE(contains(r.output, "stick unplugged")) << r.output;
    EXPECT_NE(runQmsim("reg query 'HKCU\\Software\\Old'").status, 0) << "the XP registry is gone";
    // The mounted devices key belongs to the NT line of Windows, so a Windows 98 machine must not
    // have it, just as HKEY_DYN_DATA, checked below, belongs to Windows 9x.
    EXPECT_NE(runQmsim("reg query 'HKLM\\SYSTEM\\MountedDevices'").status, 0);
    r = runQmsim("reg query 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion' ProductName");
    EXPECT_TRUE(contains(r.output, "Microsoft Windows 98")) << r.output;
    EXPECT_TRUE(
        contains(runQmsim("reg query 'HKEY_DYN_DATA\\Config Manager\\Enum'").output, "Config Manager"));

    // Plugging on Windows 98 writes the configuration manager's keys, never mounted devices.
    r = runQmsim("plug stick");
    ASSERT_EQ(r.status, 0) << r.output;
    // Looked up again after the plug, because the check above was made with no drive in and could
    // not show what plugging writes.
    EXPECT_NE(runQmsim("reg query 'HKLM\\SYSTEM\\MountedDevices'").status, 0);
}

TEST_F(QmsimCommandsTest, DriveHelpDocumentsFaultCommandsAndNamesWork) {
    ToolResult r = runQmsim("help drive");
    ASSERT_EQ(r.status, 0) << r.output;
    // The help has to show that a command may be given by number, for SCSI and private ones alike,
    // or by name.
    for (const char* part : {"scsi:0x2A", "private:0x0040", "WRITE10", "fail-writes FIRST COUNT"})
        EXPECT_TRUE(contains(r.output, part)) << part << "\n" << r.output;
    makeDrive("stick", "--capacity 32M --cd 0");
    ASSERT_EQ(runQmsim("plug stick").status, 0);
    // Two rules travel in one argument, parted by a semicolon; the quotes keep the shell from
    // taking it as the end of the command.
    r = runQmsim("drive fault stick 'fail WRITE10 1; delay READ10 2 5'");
    EXPECT_EQ(r.status, 0) << r.output;
    // A rule may also be given as separate words. The misspelt name has to be refused as a usage
    // error, since a rule that could never match would otherwise be accepted without a word.
    r = runQmsim("drive fault stick fail WRIT10 1");
    EXPECT_EQ(r.status, 2) << r.output;
    // The rule is valid this time, so the status changes to 1 and the message is about the missing
    // drive.
    r = runQmsim("drive fault ghost fail WRITE10 1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "no drive 'ghost'")) << r.output;
}

} // namespace
