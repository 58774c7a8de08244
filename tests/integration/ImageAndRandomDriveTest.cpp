// Raw images of a drive's volume written to and read from files of the computer's drives, and
// random bytes of a drive that answers fewer bytes than asked, over simulated drives on an XP
// machine with raw device access.
#include "../unit/zyksdk/CaptureSink.h"
#include "AdvancedImpl.h"
#include "ChildProcess.h"
#include "CryptoImpl.h"
#include "DriveVolume.h"
#include "ToolkitMachine.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte is seed + i * 31 + i / 509, cut to 8 bits. The i * 31 part alone repeats after 256
// bytes, which would make all 512-byte sectors alike; i / 509 grows by one about once a sector and
// tells them apart. With seed 7, byte 0 is 7, byte 1 is 38 and byte 512 is 8, so a sector that
// lands in the wrong place shows in a comparison.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 31 + i / 509);
    return b;
}

class ImageAndRandomTest : public zyktest::ToolkitMachineTest {
protected:
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        m_logger = zyk::CLogger::Instance();
        ASSERT_NE(m_logger, nullptr);
        // The logger is a shared instance, so its format and mask are read before the test changes
        // them and TearDown can put them back. The -1 further down has all bits set and opens the
        // mask for each severity.
        m_savedFormat = m_logger->getFormat();
        m_savedMask = m_logger->getMask();
        ASSERT_TRUE(m_logger->addSink("capture", &m_sink));
        m_logger->setFormat("%M");
        m_logger->enableSeverities(-1);
    }
    void TearDown() override {
        // The sink goes first, because m_sink is a member of this fixture and the logger outlives
        // it. Clearing all severities before enabling m_savedMask leaves just the saved bits on.
        // The device object is destroyed while the simulated machine still exists; m_crypto and
        // m_advanced were obtained from it and are not used afterwards.
        m_logger->removeSink("capture");
        m_logger->setFormat(m_savedFormat.c_str());
        m_logger->disableSeverities(-1);
        m_logger->enableSeverities(m_savedMask);
        m_impl.reset();
        ToolkitMachineTest::TearDown();
    }

    // A 16 MiB drive "extension" on J: with this firmware, and the toolkit's device object
    // for it.
    std::shared_ptr<qmsim::DriveFirmware> plugAndOpen(const char* firmware) {
        // The serial number and the firmware text go into the simulated drive here and again into
        // CDeviceParams below, so the two descriptions have to be changed together. A failing step
        // answers null, which the tests catch with ASSERT_TRUE(fw).
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.firmware = firmware;
        p.capacityBytes = 16ull << 20;
        p.cdAreaBytes = 0;
        p.serial = "0123456789ABCDEF";
        p.cryptoType = 1;
        qmtest::makeDrive(machine(), "extension", p);
        if (qmtest::plugDrive("extension", 'J').empty())
            return nullptr;
        zyk::CDeviceParams params;
        params.setSerialNumber("0123456789ABCDEF");
        params.m_firmwareVersion = zyk::CVersion(firmware);
        // One bit for each letter, counted from A: J gives 1 << 9, which is 0x200.
        params.m_nDriveMask = 1u << ('J' - 'A');
        params.m_nState = 0;
        params.m_nKind = 0;
        params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
        m_impl = std::make_unique<zyk::CZYKImpl>(params);
        m_crypto = dynamic_cast<zyk::CCryptoImpl*>(m_impl->getAPI(zyk::CCryptoImpl::API_NAME));
        m_advanced = dynamic_cast<zyk::CAdvancedImpl*>(m_impl->getAPI(zyk::CAdvancedImpl::API_NAME));
        if (m_crypto == nullptr || m_advanced == nullptr)
            return nullptr;
        qmsim::DriveBus& bus = machine().server()->service().bus();
        // The bus is searched by the drive's name for the firmware object behind it. The tests use
        // that object to read the command log and to set faults on the drive they talk to through
        // the toolkit.
        for (const auto& d : bus.drives())
            if (d.name == "extension")
                return bus.firmware(d.plugId);
        return nullptr;
    }
    // Counts over the whole log, so a test clears the log first when it wants the commands of one
    // call.
    size_t commandsSent(qmsim::DriveFirmware& fw, qmsim::CommandId id) {
        size_t n = 0;
        for (const auto& e : fw.commandLog().entries())
            if (e.id == id)
                ++n;
        return n;
    }
    bool logged(int severity, const std::string& text) const {
        // The severity must be equal, while the text may stand anywhere in the line.
        for (const auto& [s, line] : m_sink.entries())
            if (s == severity && line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Fills the volume on `letter` with one file until the volume refuses more; answers the
    // bytes the file holds.
    static uint64_t fillVolume(char letter) {
        std::string path = std::string(1, letter) + ":\\filler.bin";
        // Share mode 0 keeps a second open out while this handle lives, so it is closed before the
        // function answers; the test opens the file again to read its size. A file that cannot be
        // created gives 0, which the caller asserts against.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return 0;
        std::vector<char> piece(4096, 'f');
        uint64_t total = 0;
        DWORD written = 0;
        // The loop ends at the first write that fails or stores less than a whole piece. The total
        // counts whole pieces, so it is a multiple of 4096.
        while (WriteFile(h, piece.data(), DWORD(piece.size()), &written, nullptr) && written == piece.size())
            total += written;
        CloseHandle(h);
        return total;
    }

    zyktest::CaptureSink m_sink;
    zyk::CLogger* m_logger = nullptr;
    std::string m_savedFormat;
    int m_savedMask = 0;
    std::unique_ptr<zyk::CZYKImpl> m_impl;
    zyk::CCryptoImpl* m_crypto = nullptr;
    zyk::CAdvancedImpl* m_advanced = nullptr;
};

TEST_F(ImageAndRandomTest, PartialLastSectorOfAnImageIsLoggedWithTheBytesDropped) {
    auto fw = plugAndOpen("4.30");
    ASSERT_TRUE(fw);
    // 33380 is 65 * 512 + 100: 65 whole sectors and the 100 bytes that the log line has to name.
    Bytes image = pattern(33380, 7);
    fw->commandLog().clear();
    m_sink.clear();
    ASSERT_EQ(m_advanced->writeImageMemory(image.data(), DWORD(image.size()), 10), ZYK_OK);
    EXPECT_TRUE(logged(zyk::LOG_ERROR,
                       "CAdvancedImpl::writeImage - 100 bytes after the last whole sector are dropped"));
    // The 65 whole sectors went to the drive: 64, then one.
    size_t sectors = 0;
    // 0x2A is the SCSI WRITE(10) opcode. Summing the transferred bytes instead of counting
    // commands gives the sectors however the toolkit divides them, here 64 + 1.
    for (const auto& e : fw->commandLog().entries())
        if (e.id == qmsim::scsiCommand(0x2A))
            sectors += e.transferred / 512;
    EXPECT_EQ(sectors, 65u);

    // Whole sectors only: nothing is reported dropped.
    m_sink.clear();
    ASSERT_EQ(m_advanced->writeImageMemory(image.data(), 33280, 10), ZYK_OK);
    EXPECT_FALSE(logged(zyk::LOG_ERROR, "after the last whole sector are dropped"));
}

TEST_F(ImageAndRandomTest, ImageFileGoesThroughTheComputersDrives) {
    auto fw = plugAndOpen("4.30");
    ASSERT_TRUE(fw);
    Bytes image = pattern(33280, 3);
    {
        HANDLE h = CreateFileA("C:\\in.img", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, image.data(), DWORD(image.size()), &written, nullptr));
        // The file was created with share mode 0, so it has to be closed before the toolkit can
        // open it.
        ASSERT_TRUE(CloseHandle(h));
    }
    ASSERT_EQ(m_advanced->writeImageFile("C:\\in.img", 20), ZYK_OK);
    ASSERT_EQ(m_advanced->readImageFile("C:\\out.img", 0), ZYK_OK);
    HANDLE h = CreateFileA("C:\\out.img", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The second argument of readImageFile was 0, and the file holds the whole 16 MiB drive,
    // 16777216 bytes, although just 65 sectors were written.
    EXPECT_EQ(GetFileSize(h, nullptr), DWORD(16u << 20));
    Bytes back(image.size());
    // The image was written with 20 as its start, so it is found at byte 20 * 512 = 10240 of the
    // file.
    SetFilePointer(h, 20 * 512, nullptr, FILE_BEGIN);
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, back.data(), DWORD(back.size()), &got, nullptr));
    CloseHandle(h);
    EXPECT_EQ(got, back.size());
    EXPECT_EQ(back, image);

    // Paths the computer has no file for, or cannot create, are bad arguments.
    EXPECT_EQ(m_advanced->writeImageFile("C:\\no such folder\\in.img", 20), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_advanced->readImageFile("C:\\no such folder\\out.img", 0), ZYK_WRONG_PARAMETERS);
}

TEST_F(ImageAndRandomTest, ImageFileOntoAnotherDrivesFullVolumeFails) {
    auto fw = plugAndOpen("4.30");
    ASSERT_TRUE(fw);
    qmtest::DriveVolume other;
    std::string message;
    // The second drive is 4 MiB and is filled before the call, so the 16 MiB image of J: has no
    // room there from its first write on.
    ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "target", 'E', "4M", &other, &message)) << message;
    uint64_t filler = fillVolume('E');
    ASSERT_GT(filler, 0u);

    m_sink.clear();
    EXPECT_EQ(m_advanced->readImageFile("E:\\image.bin", 0), ZYK_COMM_FAILURE);
    EXPECT_TRUE(logged(zyk::LOG_ERROR, "CAdvancedImpl::readImage"));
    // The other drive keeps its file and a sound file system.
    HANDLE h =
        CreateFileA("E:\\filler.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), DWORD(filler));
    CloseHandle(h);
    std::string fsck;
    EXPECT_EQ(other.fsck(&fsck), 0) << fsck;
}

// The drive answers the first 0x0307 with no bytes at all: the request ends at once with a
// failure instead of asking again and again.
TEST_F(ImageAndRandomTest, RandomBytesFromADriveAnsweringNothingFailAtOnce) {
    auto fw = plugAndOpen("4.30");
    ASSERT_TRUE(fw);
    std::string output;
    // The fault is set by running the simulator's own program against the drive's name; the
    // parameterized tests below apply the same kind of text directly to the firmware object. The 1
    // picks the first 0x0307 and the 0 is the number of bytes it answers.
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "drive", "fault", "extension", "short private:0x0307 1 0"},
                                 &output),
              0)
        << output;
    fw->commandLog().clear();
    // 0xA5 marks bytes that were not written, so the comparison below shows whether the output was
    // touched.
    Bytes out(100, 0xA5);
    EXPECT_EQ(m_crypto->getRandomBytes(out.data(), 100), ZYK_COMM_FAILURE);
    EXPECT_EQ(commandsSent(*fw, qmsim::privateCommand(0x0307)), 1u);
    EXPECT_EQ(out, Bytes(100, 0xA5)) << "nothing was copied";
    EXPECT_TRUE(logged(zyk::LOG_ERROR, "CCryptoImpl - the drive answered no random bytes"));
}

// One fault and what a request for 100 bytes makes of it. A whole answer is 64 bytes and the
// toolkit asks again for what is still lacking: whole answers need 64 + 36, two commands; a first
// answer of ten needs 10 + 64 + 26, three; a second answer of one byte needs 64 + 1 + 35, three.
// An empty second answer ends the request after two commands with 64 bytes copied.
struct ShortRandomCase {
    const char* name;
    const char* fault;
    ZYKStatus status;
    size_t commands;
    size_t copied; // bytes of the output the drive's answers filled
};

class ShortRandomTest : public ImageAndRandomTest, public ::testing::WithParamInterface<ShortRandomCase> {};

TEST_P(ShortRandomTest, OnlyTheBytesSentCount) {
    const ShortRandomCase& c = GetParam();
    auto fw = plugAndOpen("4.30");
    ASSERT_TRUE(fw);
    std::string error;
    ASSERT_TRUE(fw->faults().apply(c.fault, error)) << error;
    fw->commandLog().clear();
    Bytes out(100, 0xA5);
    EXPECT_EQ(m_crypto->getRandomBytes(out.data(), 100), c.status);
    EXPECT_EQ(commandsSent(*fw, qmsim::privateCommand(0x0307)), c.commands);
    // What was copied stays; the rest is untouched. Runs of 16 equal bytes in random data
    // are practically impossible, so a filled range shows none of the marker.
    for (size_t at = 0; at + 16 <= c.copied; at += 16)
        EXPECT_NE(Bytes(out.begin() + long(at), out.begin() + long(at) + 16), Bytes(16, 0xA5)) << "at " << at;
    // With all 100 bytes copied both sides are empty and compare equal; with 64 copied, the last
    // 36 bytes must still be the marker.
    EXPECT_EQ(Bytes(out.begin() + long(c.copied), out.end()), Bytes(100 - c.copied, 0xA5));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ShortRandomTest,
    ::testing::Values(
        ShortRandomCase{"TenBytesThenWholeAnswers", "short private:0x0307 1 10", ZYK_OK, 3, 100},
        ShortRandomCase{"SecondAnswerEmpty", "short private:0x0307 2 0", ZYK_COMM_FAILURE, 2, 64},
        ShortRandomCase{"SecondAnswerOneByte", "short private:0x0307 2 1", ZYK_OK, 3, 100},
        ShortRandomCase{"WholeAnswers", "short private:0x0307 1 64", ZYK_OK, 2, 100}),
    [](const ::testing::TestParamInfo<ShortRandomCase>& info) { return std::string(info.param.name); });

} // namespace
