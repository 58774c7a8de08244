// The drive's CD-ROM unit as a program meets it: an ISO 9660 image put into the CD area with
// qmsim, its files on the CD letter through the platform's file functions (read-only), and
// SCSI on the CD letter's handle reaching logical unit 1 of the drive's firmware.
#include "ChildProcess.h"
#include "DriveVolume.h"
#include "MachineFixture.h"
#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "SCSIExecWinNT.h"
#include "ZYKCommandSet.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Runs a program to its end with its stderr joined to its stdout (qmsim reports there).
int runWithErrors(std::vector<std::string> argv, std::string* output) {
    // The program's name becomes $0 and its arguments "$@", so paths with spaces pass through the
    // shell unsplit. exec replaces the shell, which makes the returned status the program's own.
    // argv is a copy, so the caller's list stays as it was.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    return qmtest::runProgram(argv, output);
}

namespace fs = std::filesystem;

// Three fields padded with spaces to 16, 8 and 16 characters, 40 bytes together; the directory
// listing test checks that size.
const std::string kSerialFile = "0A1B2C3D4E5F6071"
                                "Q-Trn   "
                                "Pocketron       ";

// SetUp creates the drive cdstick and a source folder but leaves the drive unplugged, because the
// CD area can be filled only while it is out. A test then puts an image, plugs the drive with
// letter E and finds the CD unit at F.
class CdUnitRoadTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_EQ(qmsim("drive", "create", "cdstick", "--capacity", "32M"), 0) << m_out;
        m_source = machine().root() / "cd-source";
        fs::create_directories(m_source / "Program Files");
        write(m_source / "serial", kSerialFile);
        // A name with spaces and well over 8.3 length, in a subfolder, so reading it back depends
        // on the long names of the image.
        write(m_source / "Program Files" / "Quillmark Setup Notes.txt", m_notes);
    }

    int qmsim(std::initializer_list<std::string> args) {
        std::vector<std::string> argv{QMSIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        // The output lands in m_out, which the assertions print on failure and search for qmsim's
        // messages.
        return runWithErrors(argv, &m_out);
    }
    // Turns loose arguments into strings and hands them over as a braced list. Type A cannot be
    // deduced from such a list, so the call picks the overload above and does not recurse.
    template <class... A> int qmsim(A... a) { return qmsim({std::string(a)...}); }

    static void write(const fs::path& p, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // qmsim reads the file.
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Reports through error why an open failed and returns an empty string then; after a
    // successful open error stays 0.
    static std::string readAll(const char* path, DWORD* error) {
        *error = 0;
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return {};
        }
        std::string all;
        char buffer[4096];
        DWORD got = 0;
        // A successful read of 0 bytes marks the end of the file. The notes are longer than the
        // buffer, so they take more than one pass.
        while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
            all.append(buffer, got);
        CloseHandle(h);
        return all;
    }

    HANDLE openDevice(const char* path) {
        // SCSI pass-through needs a handle with both read and write access, even for commands that
        // only read. The caller closes the handle.
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    fs::path m_source;
    std::string m_out;
    // 5012 bytes: more than readAll's 4096-byte buffer and spread over three 2048-byte blocks,
    // with a distinct tail that a shortened read would lose.
    const std::string m_notes = std::string(5000, 'n') + "end of notes";
};

TEST_F(CdUnitRoadTest, FolderPutIntoTheCdAreaShowsReadOnlyOnTheCdLetter) {
    // Comes before plug, since put is refused for a plugged drive.
    ASSERT_EQ(qmsim("drive", "cd", "cdstick", "put", m_source.string()), 0) << m_out;
    ASSERT_EQ(qmsim("plug", "cdstick", "--letter", "E"), 0) << m_out;
    EXPECT_EQ(GetDriveTypeA("F:\\"), DWORD(DRIVE_CDROM));

    char label[64] = {}, fsName[16] = {};
    DWORD serial = 0;
    ASSERT_TRUE(
        GetVolumeInformationA("F:\\", label, sizeof label, &serial, nullptr, nullptr, fsName, sizeof fsName))
        << GetLastError();
    EXPECT_STREQ(fsName, "CDFS");
    EXPECT_STREQ(label, "CDROM");

    DWORD e = 0;
    EXPECT_EQ(readAll("F:\\serial", &e), kSerialFile);
    EXPECT_EQ(e, 0u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the error code and not two texts of 5
    // KB.
    EXPECT_TRUE(readAll("F:\\Program Files\\Quillmark Setup Notes.txt", &e) == m_notes)
        << "long names from Joliet, error " << e;
    EXPECT_TRUE(readAll("f:\\program files\\quillmark setup notes.TXT", &e) == m_notes) << "names fold case";
    readAll("F:\\missing.txt", &e);
    EXPECT_EQ(e, DWORD(ERROR_FILE_NOT_FOUND));

    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA("F:\\*", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::string> names;
    // FindFirstFileA has already filled in the first entry, so the body runs once before
    // FindNextFileA is asked for more.
    do {
        names.push_back(found.cFileName);
        if (names.back() == "serial") {
            EXPECT_EQ(found.nFileSizeLow, 40u);
            EXPECT_TRUE(found.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    EXPECT_NE(std::find(names.begin(), names.end(), "serial"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Program Files"), names.end());

    // Nothing on the CD can be changed.
    struct Change {
        const char* name;
        BOOL (*run)();
    } changes[] = {
        {"create",
         [] {
             // CreateFileA signals failure with INVALID_HANDLE_VALUE, not with 0, so the result is
             // turned into the BOOL the other entries return directly.
             HANDLE h = CreateFileA("F:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
             return BOOL(h != INVALID_HANDLE_VALUE);
         }},
        {"open for writing",
         [] {
             HANDLE h = CreateFileA("F:\\serial", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             return BOOL(h != INVALID_HANDLE_VALUE);
         }},
        {"delete", [] { return DeleteFileA("F:\\serial"); }},
        {"make a folder", [] { return CreateDirectoryA("F:\\dir", nullptr); }},
        {"set attributes", [] { return SetFileAttributesA("F:\\serial", FILE_ATTRIBUTE_NORMAL); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Overwrites any earlier error, so ERROR_ACCESS_DENIED below must come from this very
        // call.
        SetLastError(0xDEADBEEF);
        EXPECT_FALSE(c.run());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    // Reads the file again to show that the refused delete and open for writing left its content
    // whole.
    EXPECT_EQ(readAll("F:\\serial", &e), kSerialFile);
}

// READ(10) of whole 2048-byte blocks on the CD letter's handle, as a program reads a CD raw.
TEST_F(CdUnitRoadTest, RawReadOnTheCdLetterGivesTheImageBlocks) {
    ASSERT_EQ(qmsim("drive", "cd", "cdstick", "put", m_source.string()), 0) << m_out;
    ASSERT_EQ(qmsim("plug", "cdstick", "--letter", "E"), 0) << m_out;
    HANDLE h = openDevice("\\\\.\\F:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // Keeps the sense buffer in the same block as the request, because the request refers to it by
    // an offset from its own start and not by a pointer.
    struct {
        SCSI_PASS_THROUGH_DIRECT h;
        BYTE sense[24];
    } r{};
    // Filled with 0xEE so that bytes the read did not deliver cannot pass for image data.
    std::vector<BYTE> blocks(2 * 2048, 0xEE);
    // READ(10) holds the block address big-endian in bytes 2 to 5, here 16, and the block count in
    // bytes 7 and 8, here 2; at 2048 bytes a block that makes the 4096 bytes of the buffer.
    const BYTE cdb[10] = {0x28, 0, 0, 0, 0, 16, 0, 0, 2, 0}; // blocks 16 and 17
    r.h.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    r.h.CdbLength = sizeof cdb;
    std::memcpy(r.h.Cdb, cdb, sizeof cdb);
    r.h.DataIn = SCSI_IOCTL_DATA_IN;
    r.h.DataTransferLength = DWORD(blocks.size());
    r.h.TimeOutValue = 10;
    r.h.DataBuffer = blocks.data();
    r.h.SenseInfoLength = sizeof r.sense;
    r.h.SenseInfoOffset = offsetof(decltype(r), sense);
    DWORD returned = 0;
    // The same structure is input and output, so the SCSI status and the length really transferred
    // come back in r.
    ASSERT_TRUE(
        DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &returned, nullptr))
        << GetLastError();
    // DeviceIoControl can succeed although the command itself failed on the unit, so the SCSI
    // status is checked separately.
    EXPECT_EQ(r.h.ScsiStatus, 0);
    EXPECT_EQ(r.h.DataTransferLength, 4096u);
    // Block 16 is the primary volume descriptor.
    EXPECT_EQ(blocks[0], 1);
    // An ISO 9660 descriptor begins with its type byte, 1 for the primary one, followed by this
    // identifier.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blocks.data() + 1), 5), "CD001");
    CloseHandle(h);
}

TEST_F(CdUnitRoadTest, IsoImageMadeWithXorrisoGoesInAsItIs) {
    fs::path iso = machine().root() / "made.iso";
    std::string out;
    ASSERT_EQ(runWithErrors({"/usr/bin/xorriso", "-outdev", iso.string(), "-joliet", "on", "-volid",
                             "SETUP_CD", "-map", m_source.string(), "/", "-commit"},
                            &out),
              0)
        << out;
    ASSERT_EQ(qmsim("drive", "cd", "cdstick", "put", iso.string()), 0) << m_out;
    ASSERT_EQ(qmsim("plug", "cdstick", "--letter", "E"), 0) << m_out;
    char label[64] = {};
    ASSERT_TRUE(GetVolumeInformationA("F:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    // The label given to xorriso survives, whereas an image qmsim builds from a folder is labelled
    // CDROM.
    EXPECT_STREQ(label, "SETUP_CD");
    DWORD e = 0;
    EXPECT_EQ(readAll("F:\\serial", &e), kSerialFile);
}

TEST_F(CdUnitRoadTest, PutIsRefusedWhereItCannotBeDone) {
    fs::path notIso = machine().root() / "not.iso";
    // 64 KiB are 32 blocks of 2048 bytes, so block 16, where the descriptor belongs, exists but
    // holds only x characters.
    write(notIso, std::string(64 * 1024, 'x'));
    EXPECT_EQ(qmsim("drive", "cd", "cdstick", "put", notIso.string()), 1);
    EXPECT_NE(m_out.find("not an ISO 9660 image"), std::string::npos) << m_out;
    EXPECT_EQ(qmsim("drive", "cd", "cdstick", "put", (machine().root() / "nowhere").string()), 1);
    EXPECT_EQ(qmsim("drive", "cd", "nosuchdrive", "put", m_source.string()), 1);
    // An unknown verb gives status 2, apart from the 1 of a request that was understood but could
    // not be done.
    EXPECT_EQ(qmsim("drive", "cd", "cdstick", "take", m_source.string()), 2);
    EXPECT_EQ(qmsim("drive", "cd", "cdstick", "get", m_source.string()), 1) << "a folder is no file to write";
    EXPECT_NE(m_out.find("cannot write"), std::string::npos) << m_out;
    EXPECT_EQ(qmsim("drive", "cd", "cdstick", "get", "--help"), 0) << "--help acts on nothing";
    EXPECT_EQ(qmsim("drive", "cd", "cdstick", "put", "--help"), 0) << "--help acts on nothing";
    ASSERT_EQ(qmsim("plug", "cdstick"), 0) << m_out;
    EXPECT_EQ(qmsim("drive", "cd", "cdstick", "put", m_source.string()), 1);
    EXPECT_NE(m_out.find("unplug it first"), std::string::npos) << m_out;
    // A CD size of 0 creates a drive without the area, which both put and get then refuse.
    ASSERT_EQ(qmsim("drive", "create", "nocd", "--capacity", "32M", "--cd", "0"), 0) << m_out;
    EXPECT_EQ(qmsim("drive", "cd", "nocd", "put", m_source.string()), 1);
    EXPECT_NE(m_out.find("no CD area"), std::string::npos) << m_out;
    EXPECT_EQ(qmsim("drive", "cd", "nocd", "get", (machine().root() / "nocd.img").string()), 1);
    EXPECT_NE(m_out.find("no CD area"), std::string::npos) << m_out;
    // The refused get must not leave an empty output file behind.
    EXPECT_FALSE(fs::exists(machine().root() / "nocd.img"));
}

TEST_F(CdUnitRoadTest, BlankCdAreaIsAMediumWithoutFiles) {
    ASSERT_EQ(qmsim("plug", "cdstick", "--letter", "E"), 0) << m_out;
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(GetVolumeInformationA("F:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));

    HANDLE h = openDevice("\\\\.\\F:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    zyk::CSCSIExecWinNT exec;
    // The volume query above fails for want of a file system; no sense and a readable capacity
    // show that the unit still has a medium in it.
    zyk::CSCSIRequestSense sense;
    ASSERT_TRUE(exec.run(h, sense));
    EXPECT_TRUE(sense.isNoSense());
    zyk::CSCSIReadCapacity10 capacity;
    ASSERT_TRUE(exec.run(h, capacity));
    EXPECT_EQ(capacity.getBlockLength(), 2048u);
    // 64 MiB in blocks of 2048 bytes are 32768 blocks, and the command returns the address of the
    // last one, 32767.
    EXPECT_EQ(capacity.getLastLBA(), uint32_t((64u << 20) / 2048 - 1));
    CloseHandle(h);
}

TEST_F(CdUnitRoadTest, ScsiOnEachLetterReachesItsOwnUnit) {
    ASSERT_EQ(qmsim("plug", "cdstick", "--letter", "E"), 0) << m_out;
    // Pairs each letter with the SCSI peripheral type its unit must report: 0 for a disk, 5 for a
    // CD-ROM.
    struct Unit {
        const char* path;
        BYTE type;
    } units[] = {{"\\\\.\\E:", 0}, {"\\\\.\\F:", 5}};
    std::string serials[2];
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(units[i].path);
        HANDLE h = openDevice(units[i].path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        zyk::CSCSIExecWinNT exec;
        zyk::CSCSIInquiry inquiry;
        ASSERT_TRUE(exec.run(h, inquiry));
        EXPECT_EQ(inquiry.getPeripheralType(), units[i].type);
        zyk::CSCSIRequestSense sense;
        EXPECT_TRUE(exec.run(h, sense));
        zyk::CSCSIReportDeviceIdentifier identifier;
        // Has to precede run, as the length to ask for depends on the firmware version.
        identifier.adjustLength(zyk::CVersion("4.52"));
        ASSERT_TRUE(exec.run(h, identifier));
        serials[i] = identifier.getSerialNumber();
        zyk::CPrivateCommand0040 sizes;
        // The private command goes out in both passes, so the CD letter has to carry it as well as
        // the disk letter.
        EXPECT_TRUE(zyk::CZYKCommandSetSCSI::send(exec, h, sizes));
        CloseHandle(h);
    }
    EXPECT_EQ(serials[0], serials[1]) << "one firmware answers on both units";
    EXPECT_FALSE(serials[0].empty());
}

} // namespace
