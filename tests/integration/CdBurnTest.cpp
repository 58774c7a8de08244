// Burning the CD area's image through the CD API over a simulated drive on an XP SP2 machine
// with raw access: an ISO made with xorriso into an open and a secure 8 MiB CD area on
// firmware "4.30" and "5.00", short and broken streams, failing commands, the plain raw-sector
// block, and a burn running beside work on another drive and a login on the same one.
#include "CDImpl.h"
#include "ChildProcess.h"
#include "CryptoImpl.h"
#include "DepositImpl.h"
#include "DiscoverySupport.h"
#include "Logger.h"
#include "RootListing.h"
#include "SecureSession.h"
#include "ToolkitMachine.h"
#include "ZYKImpl.h"
#include "qmplatform/testing.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using qmtest::runQmsim;
using qmtest::runTool;

// Default serial of the drive under test. The concurrency test plugs a second drive and gives it a
// different serial.
constexpr const char* kSerial = "5E55104A11CE0B01";
// User bytes in one CD block. A burn sends one 0x3B for each block, so the tests expect image size
// / kSector of them.
constexpr size_t kSector = 2048;

// Random content lets a comparison catch a sector that is stale, swapped or written at the wrong
// place, which a repeated pattern could hide.
Bytes randomBytes(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), int(n));
    return b;
}

// A file that can't be opened gives an empty vector, not an error, so callers check the size or
// compare the content.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using zyktest::listRoot;

using LineSink = zyktest::CapturingSink;

// A stream buffer that serves `good` bytes and then fails as a broken disk would.
class BrokenStreamBuf : public std::streambuf {
public:
    // The whole buffer is the get area from the start, so the first `good` bytes are served
    // without a call to underflow().
    explicit BrokenStreamBuf(size_t good) : m_bytes(good, 'x') {
        setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + good);
    }

protected:
    // std::istream catches this exception and sets badbit, so the reader sees a broken stream and
    // not a plain end of file.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::vector<char> m_bytes;
};

// Serves an image a sector at a time and, each time the burn asks for the next sector (the
// previous sector's command done, nothing sent since), looks whether this thread's data window
// to the machine still holds any of that sector.
class WindowWatchingStreamBuf : public std::streambuf {
public:
    explicit WindowWatchingStreamBuf(Bytes image) : m_image(std::move(image)) {}
    // `looks` counts the checks made and `leftInWindow` those that found data. A zero in the
    // second means something only if the first shows that checks took place.
    int looks = 0;
    int leftInWindow = 0;

protected:
    // Runs only when the get area is used up. As that area is one sector long, the calls fall
    // between two sectors of the burn. The check reads the calling thread's window, so the burn
    // must read the stream on the thread that sends the commands.
    int_type underflow() override {
        // On the first call no sector has been served yet, so there is nothing to look for.
        if (m_next > 0) {
            ++looks;
            leftInWindow += !qmplat::threadDataWindowClear(kSector);
        }
        // Comes after the look above, so the last sector is checked too, when the burn asks for
        // more and gets the end of the stream.
        if (m_next >= m_image.size())
            return traits_type::eof();
        char* at = reinterpret_cast<char*>(m_image.data()) + m_next;
        // The last piece may be shorter than a sector if the image isn't a whole number of them.
        const size_t n = std::min(kSector, m_image.size() - m_next);
        setg(at, at, at + n);
        m_next += n;
        // The conversion keeps a 0xFF byte from being returned as -1, which the stream would take
        // for its end.
        return traits_type::to_int_type(*at);
    }

private:
    // The get area points into this buffer, so it must stay unchanged while the stream is read.
    Bytes m_image;
    size_t m_next = 0;
};

// Holds both ends of a burn: the toolkit objects that send it, and the simulated firmware behind
// them. Tests act through m_cd, then judge the result from the firmware's command log, the flash
// image and the captured log lines, so a wrong answer from the toolkit can't confirm itself.
class CdBurnTest : public zyktest::ToolkitMachineTest {
protected:
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        zyk::CLogger* logger = zyk::CLogger::Instance();
        // The logger is a singleton that outlives the fixture while the sink is a member, so
        // TearDown has to remove it again.
        logger->addSink("burn", &m_log);
        logger->setFormat("%M");
        logger->enableSeverities(-1);
    }
    void TearDown() override {
        zyk::CLogger::Instance()->removeSink("burn");
        ToolkitMachineTest::TearDown();
    }

    // A 64 MiB drive with an 8 MiB CD area in configuration `mode`, plugged on E: (its CD-ROM
    // on F:); cdOpen 0 makes the CD area secure.
    void makeDrive(const std::string& firmware, int cdOpen, int mode = 2, const std::string& moreState = "",
                   const std::string& name = "b", const char* serial = kSerial, char letter = 'E') {
        ASSERT_EQ(0, runQmsim("drive create " + name + " --firmware " + firmware +
                              " --capacity 64M --cd 8M --serial " + serial)
                         .status);
        // The state is set before the plug, so the drive already has its configuration when the
        // machine first sees it. `moreState` is appended as it stands and needs its own leading
        // space, as in " cd_size=1M".
        qmtest::ToolResult r = runQmsim("drive state " + name + " config_mode=" + std::to_string(mode) +
                                        " cd_open=" + std::to_string(cdOpen) + moreState);
        ASSERT_EQ(0, r.status) << r.output;
        ASSERT_EQ(0, runQmsim("plug " + name + " --letter " + std::string(1, letter)).status);
        // The firmware object of the plugged drive. Through it tests read the log, inject faults
        // and send commands that bypass the toolkit.
        m_fw = machine().pluggedFirmware(name);
        ASSERT_TRUE(m_fw);
        // The CD API and the key session both get a plain pointer to this object, so it is made
        // first and must outlive them.
        m_impl = std::make_unique<zyk::CZYKImpl>(descriptor(firmware, serial, letter));
        m_cd = std::make_unique<zyk::CCDImpl>(m_impl.get());
        m_keys = std::make_unique<zyk::CSecureSession>(m_impl.get());
        ASSERT_TRUE(m_keys->hasHostKeys());
    }
    static zyk::CDeviceParams descriptor(const std::string& firmware, const char* serial, char letter) {
        return zyktest::removableParams(serial, zyk::CVersion(firmware.c_str()), letter);
    }
    // An ISO 9660 image (Joliet) of two small files, made by xorriso.
    std::filesystem::path makeIso() {
        std::filesystem::path dir = machine().root() / "cdfiles";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "readme.txt") << "burnt onto the CD area\n";
        // 70000 bytes are 34 sectors and 368 bytes, so the file also covers a last sector that is
        // only partly filled.
        Bytes data = randomBytes(70000);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // xorriso reads it.
        std::ofstream(dir / "data.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        std::filesystem::path iso = machine().root() / "image.iso";
        qmtest::ToolResult r =
            runTool("xorriso -abort_on FAILURE -outdev '" + iso.string() +
                    "' -joliet on -volid BURNT -map '" + dir.string() + "' / -commit 2>&1");
        // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
        // function that returns one.
        EXPECT_EQ(r.status, 0) << r.output;
        return iso;
    }
    // The image the drive stores, as `qmsim drive cd get` saves it.
    Bytes storedImage(const std::string& name = "b") {
        std::filesystem::path out = machine().root() / ("stored-" + name + ".img");
        qmtest::ToolResult r = runQmsim("drive cd " + name + " get '" + out.string() + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        return readFile(out);
    }
    // The first `bytes` bytes of the CD area, read straight from the drive's flash image.
    Bytes cdArea(size_t bytes) {
        // Looks up where the CD area starts in the flash image for this drive's profile. Reading
        // the file sends the drive no command, so the command log stays as the burn left it.
        const qmsim::FlashLayout layout = qmsim::FlashLayout::forProfile(m_fw->profile());
        std::ifstream in(m_fw->imagePath(), std::ios::binary);
        in.seekg(std::streamoff(layout.cdOffset));
        Bytes data(bytes);
        in.read(reinterpret_cast<char*>(data.data()), std::streamsize(bytes));
        // Cut to what was really read, so a short flash image shows as a smaller vector and not as
        // trailing zeros.
        data.resize(size_t(in.gcount()));
        return data;
    }
    // Returns a copy, so a caller can walk it while another thread's commands are still being
    // logged.
    std::vector<qmsim::CommandLogEntry> log() { return m_fw->commandLog().entries(); }
    // Counts commands by their code whatever their status, so one that failed is counted as well.
    long sentScsi(uint8_t op) {
        long n = 0;
        for (const auto& e : log())
            n += e.id == qmsim::scsiCommand(op);
        return n;
    }
    long sentPrivate(uint16_t code) {
        long n = 0;
        for (const auto& e : log())
            n += e.id == qmsim::privateCommand(code);
        return n;
    }
    // READ(10) of one block of the CD-ROM unit (logical unit 1).
    Bytes readCdBlock(uint32_t lba) {
        Bytes data(kSector);
        // The block address goes in big-endian order into bytes 2 to 5 and the length, one block,
        // into byte 8. Block 16 gives 0, 0, 0, 16.
        uint8_t cdb[10] = {
            0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 1, 0};
        qmsim::ScsiRequest r;
        r.lun = 1;
        r.cdb = cdb;
        r.cdbLength = sizeof cdb;
        r.direction = qmsim::DataDirection::In;
        r.data = data.data();
        r.dataLength = data.size();
        qmsim::ScsiResult result = m_fw->execute(r);
        EXPECT_TRUE(result.good());
        return data;
    }
    // Sends REQUEST SENSE to the CD-ROM unit. A pending condition is handed out once: a second
    // call after a burn finds no sense left.
    qmsim::Sense cdUnitSense() {
        uint8_t data[18] = {};
        uint8_t cdb[6] = {0x03, 0, 0, 0, sizeof data, 0};
        qmsim::ScsiRequest r;
        r.lun = 1;
        r.cdb = cdb;
        r.cdbLength = sizeof cdb;
        r.direction = qmsim::DataDirection::In;
        r.data = data;
        r.dataLength = sizeof data;
        EXPECT_TRUE(m_fw->execute(r).good());
        // Fixed-format sense data: the key is the low half of byte 2, and the additional code and
        // its qualifier are bytes 12 and 13.
        return qmsim::Sense{uint8_t(data[2] & 0x0F), data[12], data[13]};
    }
    // Arms a fault rule in the drive. The number after the command says which occurrence is hit,
    // counted from the moment the rule is set: "fail scsi:0x3B 3" lets two pass and fails the
    // third. The result is returned so that a test can stop if the rule wasn't accepted.
    bool fault(const std::string& rule) {
        std::string error;
        bool ok = m_fw->faults().apply(rule, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    LineSink m_log;
    std::shared_ptr<qmsim::DriveFirmware> m_fw;
    // Members are destroyed in reverse order, so m_keys and m_cd go before the m_impl they point
    // to. Keep this order.
    std::unique_ptr<zyk::CZYKImpl> m_impl;
    std::unique_ptr<zyk::CCDImpl> m_cd;
    std::unique_ptr<zyk::CSecureSession> m_keys;
};

class CdBurnFirmwareTest : public CdBurnTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Compares with the exact string, so another generation 5 version added to the parameter list
    // needs a change here too.
    bool generation5() const { return std::string(GetParam()) == "5.00"; }
};

TEST_P(CdBurnFirmwareTest, OpenAreaTakesTheIsoInClearWithoutKeys) {
    makeDrive(GetParam(), 1);
    std::filesystem::path iso = makeIso();
    Bytes expected = readFile(iso);
    ASSERT_FALSE(expected.empty());
    // The stream burn drops a partial last sector, so only an image of whole sectors can be
    // compared byte for byte below.
    ASSERT_EQ(expected.size() % kSector, 0u);
    // Drops the commands logged during the plug, so that the counts below cover the burn alone.
    m_fw->commandLog().clear();
    ASSERT_EQ(m_cd->burnEncryptedImageFromFile(iso.string().c_str(), nullptr, nullptr), ZYK_OK);
    EXPECT_EQ(sentScsi(0x3B), long(expected.size() / kSector));
    EXPECT_EQ(sentPrivate(0x0101), 0) << "no session on an open area";
    EXPECT_EQ(sentPrivate(0x0400), 0);
    EXPECT_EQ(storedImage(), expected);
    EXPECT_EQ(m_log.count("CCDImpl::burnImage - The total number of burning bytes is: " +
                          std::to_string(expected.size())),
              1u);
    // The CD letter shows the burnt files, and the CD unit told of the change once.
    std::vector<std::string> names = listRoot('F');
    EXPECT_NE(std::find(names.begin(), names.end(), "readme.txt"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "data.bin"), names.end());
    // The first query takes the medium change the burn raised, and the second shows that it was
    // raised only once.
    EXPECT_TRUE(cdUnitSense() == qmsim::sense::MediumMayHaveChanged);
    EXPECT_TRUE(cdUnitSense() == qmsim::sense::NoSense);
}

TEST_P(CdBurnFirmwareTest, SecureAreaBurnsEveryEncipheredSectorInASession) {
    makeDrive(GetParam(), 0);
    std::filesystem::path iso = makeIso();
    Bytes expected = readFile(iso);
    const long sectors = long(expected.size() / kSector);
    m_fw->commandLog().clear();
    // The same call as for an open area, now with both key parts, which the toolkit needs to open
    // the session.
    ASSERT_EQ(m_cd->burnEncryptedImageFromFile(iso.string().c_str(), m_keys->hostModulus(),
                                               m_keys->hostPrivateExponent()),
              ZYK_OK);
    std::vector<uint16_t> handshake;
    long writes = 0, keyed = 0;
    uint16_t previous = 0;
    for (const auto& e : log()) {
        ASSERT_EQ(e.status, qmsim::SCSI_STATUS_GOOD) << e.id.toText();
        // Left out of the handshake list: 0x0400 comes once for each sector on generation 5, and
        // 0x0360 is the configuration query, which belongs to no session.
        if (e.id.kind == qmsim::CommandKind::Private && e.id.code != 0x0400 && e.id.code != 0x0360)
            handshake.push_back(e.id.code);
        if (e.id == qmsim::scsiCommand(0x3B)) {
            ++writes;
            EXPECT_TRUE(e.deciphered);
            // Counts a write only if the command directly before it was 0x0400.
            keyed += previous == 0x0400;
        }
        // 0xFFFF stands for any command that isn't private, so a 0x0400 followed by some other
        // SCSI command doesn't count for a later write.
        previous = e.id.kind == qmsim::CommandKind::Private ? e.id.code : uint16_t(0xFFFF);
    }
    // The session's private commands in order. 0x0109 closes the session.
    std::vector<uint16_t> expectedPrivate{0x0101, 0x0102, 0x0103, 0x0104, 0x0105,
                                          0x0106, 0x0107, 0x0108, 0x0BB8, 0x0109};
    EXPECT_EQ(handshake, expectedPrivate);
    EXPECT_EQ(writes, sectors);
    EXPECT_EQ(keyed, generation5() ? sectors : 0) << "each 0x3B after its own 0x0400 on generation 5";
    // Together with the count above this rules out extra keys: each 0x0400 belongs to exactly one
    // write.
    EXPECT_EQ(sentPrivate(0x0400), generation5() ? sectors : 0);
    // The drive stores clear text: what was sent enciphered comes back equal to the ISO itself.
    EXPECT_EQ(storedImage(), expected);
    std::vector<std::string> names = listRoot('F');
    EXPECT_NE(std::find(names.begin(), names.end(), "readme.txt"), names.end());
}

// A secure area deciphers each sector where the host put it; that clear text is gone from the
// window by the time the next sector is read.
TEST_P(CdBurnFirmwareTest, SecureAreaLeavesNoClearTextInTheDataWindow) {
    makeDrive(GetParam(), 0);
    Bytes image = randomBytes(4 * kSector);
    WindowWatchingStreamBuf watched(image);
    std::istream in(&watched);
    ASSERT_EQ(m_cd->burnEncryptedImage(in, m_keys->hostModulus(), m_keys->hostPrivateExponent()), ZYK_OK);
    // Shows that the sectors did arrive and were deciphered. Without this, an empty window would
    // prove nothing.
    EXPECT_EQ(cdArea(image.size()), image);
    // Four sectors give three looks between them and one more when the burn asks for data after
    // the last.
    EXPECT_GE(watched.looks, 4);
    EXPECT_EQ(watched.leftInWindow, 0);
}

TEST_P(CdBurnFirmwareTest, SecureAreaRefusesMissingKeysAndAFailedHandshake) {
    makeDrive(GetParam(), 0);
    Bytes image = randomBytes(4 * kSector);
    // Kept to show later that neither the refused burns nor the direct command changed the area.
    Bytes before = cdArea(image.size());
    m_fw->commandLog().clear();
    // Each key part is left out in turn, as one alone must not be enough.
    EXPECT_EQ(m_cd->burnEncryptedImageFromMemory(image.data(), uint32_t(image.size()), nullptr,
                                                 m_keys->hostPrivateExponent()),
              ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_cd->burnEncryptedImageFromMemory(image.data(), uint32_t(image.size()), m_keys->hostModulus(),
                                                 nullptr),
              ZYK_WRONG_PARAMETERS);
    // Nothing after the configuration query.
    for (const auto& e : log())
        EXPECT_TRUE(e.id == qmsim::privateCommand(0x0360)) << e.id.toText();

    // Damages one step of the handshake, so the keys are valid but no session comes about. The
    // burn must then fail before its first 0x3B.
    ASSERT_TRUE(fault("corrupt private:0x0104 1"));
    EXPECT_EQ(m_cd->burnEncryptedImageFromMemory(image.data(), uint32_t(image.size()), m_keys->hostModulus(),
                                                 m_keys->hostPrivateExponent()),
              ZYK_COMM_FAILURE);
    EXPECT_EQ(sentScsi(0x3B), 0);
    EXPECT_EQ(cdArea(image.size()), before);

    // Outside a session the drive itself refuses the image.
    Bytes data(kSector, 0x5A);
    // A single block sent straight to the firmware, past the toolkit's own checks, so the refusal
    // can only come from the drive.
    uint8_t cdb[10] = {0x3B, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    qmsim::ScsiRequest r;
    r.lun = 0;
    r.cdb = cdb;
    r.cdbLength = sizeof cdb;
    r.direction = qmsim::DataDirection::Out;
    r.data = data.data();
    r.dataLength = data.size();
    EXPECT_FALSE(m_fw->execute(r).good());
    EXPECT_EQ(cdArea(image.size()), before);
}

TEST_P(CdBurnFirmwareTest, AFailingSectorStopsTheBurnKeepingWhatWasWritten) {
    makeDrive(GetParam(), 1);
    // A first full burn gives the area known content, which makes it possible to tell sectors left
    // alone from sectors overwritten.
    Bytes first = randomBytes(5 * kSector);
    ASSERT_EQ(m_cd->burnEncryptedImageFromMemory(first.data(), uint32_t(first.size()), nullptr, nullptr),
              ZYK_OK);
    Bytes second = randomBytes(5 * kSector);
    // Set after the first burn, so its five writes don't count: the third 0x3B from here is sector
    // 2 of the second image.
    ASSERT_TRUE(fault("fail scsi:0x3B 3"));
    EXPECT_EQ(m_cd->burnEncryptedImageFromMemory(second.data(), uint32_t(second.size()), nullptr, nullptr),
              ZYK_COMM_FAILURE);
    Bytes area = cdArea(first.size());
    // Must hold before the comparisons below, which would otherwise run past the end of a shorter
    // vector.
    ASSERT_EQ(area.size(), first.size());
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 2 * kSector, area.begin())) << "sectors 0-1 kept";
    // Sectors 2 to 4 still hold the first image, so the burn neither skipped the failed sector nor
    // went on after it.
    EXPECT_TRUE(std::equal(first.begin() + 2 * kSector, first.end(), area.begin() + 2 * kSector))
        << "nothing written from the failed sector on";
}

INSTANTIATE_TEST_SUITE_P(Firmware, CdBurnFirmwareTest, ::testing::Values("4.30", "5.00"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "4.30"
                             // becomes "Firmware4_30".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return "Firmware" + name;
                         });

TEST_F(CdBurnTest, SectorKeyFailureOnGeneration5StopsTheBurn) {
    makeDrive("5.00", 0);
    Bytes image = randomBytes(3 * kSector);
    // Generation 5 needs a 0x0400 before each write. With the second one failing, sector 0 is
    // written and sector 1 is never sent.
    ASSERT_TRUE(fault("fail private:0x0400 2"));
    EXPECT_EQ(m_cd->burnEncryptedImageFromMemory(image.data(), uint32_t(image.size()), m_keys->hostModulus(),
                                                 m_keys->hostPrivateExponent()),
              ZYK_COMM_FAILURE);
    EXPECT_EQ(sentScsi(0x3B), 1);
    EXPECT_EQ(sentPrivate(0x0109), 1) << "the session is closed all the same";
    Bytes area = cdArea(kSector);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + kSector, area.begin()));
}

TEST_F(CdBurnTest, StreamsOfEveryShape) {
    makeDrive("4.30", 1);
    // 5000 bytes: two whole sectors, the last 904 bytes left out and said so.
    Bytes image = randomBytes(5000);
    {
        std::istringstream in(std::string(image.begin(), image.end()));
        m_fw->commandLog().clear();
        ASSERT_EQ(m_cd->burnEncryptedImage(in, nullptr, nullptr), ZYK_OK);
        EXPECT_EQ(sentScsi(0x3B), 2);
        // The total counts all bytes read, the dropped tail included: 5000 and not the 4096 that
        // were burnt.
        EXPECT_EQ(m_log.count("The total number of burning bytes is: 5000"), 1u);
        EXPECT_EQ(m_log.count("904 bytes dropped"), 1u);
        Bytes area = cdArea(3 * kSector);
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + 2 * kSector, area.begin()));
    }
    // From memory a length that is not whole sectors is refused before anything is sent.
    m_fw->commandLog().clear();
    // The same 5000 bytes that a stream may carry. The caller of this form states the length, so a
    // partial sector counts as a wrong argument.
    EXPECT_EQ(m_cd->burnEncryptedImageFromMemory(image.data(), 5000, nullptr, nullptr), ZYK_WRONG_PARAMETERS);
    // 4096 is a valid length of two sectors, so only the null pointer can be the reason for the
    // refusal.
    EXPECT_EQ(m_cd->burnEncryptedImageFromMemory(nullptr, 4096, nullptr, nullptr), ZYK_WRONG_PARAMETERS);
    // Not even the configuration query 0x0360 went out, so these arguments are checked before the
    // drive is asked anything.
    EXPECT_TRUE(log().empty());
    // An empty stream burns nothing and succeeds.
    {
        std::istringstream empty;
        EXPECT_EQ(m_cd->burnEncryptedImage(empty, nullptr, nullptr), ZYK_OK);
        EXPECT_EQ(sentScsi(0x3B), 0);
    }
    // A stream that breaks is an error, not a short image.
    {
        // One whole sector and 10 bytes: the first sector goes out, then the stream breaks while
        // the second is being filled, and those 10 bytes are never sent.
        BrokenStreamBuf broken(kSector + 10);
        std::istream in(&broken);
        m_fw->commandLog().clear();
        EXPECT_EQ(m_cd->burnEncryptedImage(in, nullptr, nullptr), ZYK_COMM_FAILURE);
        EXPECT_EQ(sentScsi(0x3B), 1);
    }
    // Files: missing, empty names.
    EXPECT_EQ(m_cd->burnEncryptedImageFromFile((machine().root() / "missing.iso").string().c_str(), nullptr,
                                               nullptr),
              ZYK_WRONG_PARAMETERS);
    // Empty and null names give the same status as a missing file, so a caller can't tell the
    // three apart by it.
    EXPECT_EQ(m_cd->burnEncryptedImageFromFile("", nullptr, nullptr), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_cd->burnEncryptedImageFromFile(nullptr, nullptr, nullptr), ZYK_WRONG_PARAMETERS);
}

TEST_F(CdBurnTest, AnImageLargerThanTheConfiguredAreaFailsAtItsEnd) {
    // The drive has 8 MiB for the CD area but only 1 MiB of it configured, so the limit met here
    // is the configured size and not the flash.
    makeDrive("4.30", 1, 2, " cd_size=1M");
    Bytes image = randomBytes((1u << 20) + kSector);
    m_fw->commandLog().clear();
    EXPECT_EQ(m_cd->burnEncryptedImageFromMemory(image.data(), uint32_t(image.size()), nullptr, nullptr),
              ZYK_COMM_FAILURE);
    // 512 sectors fill the area and the 513th is refused. The size isn't compared beforehand, so
    // the error comes only after the area has been written.
    EXPECT_EQ(sentScsi(0x3B), long((1u << 20) / kSector) + 1);
    // The refused write is the last entry, so nothing was sent after it.
    EXPECT_FALSE(log().back().status == qmsim::SCSI_STATUS_GOOD);
    EXPECT_EQ(cdArea(1u << 20), Bytes(image.begin(), image.begin() + (1u << 20)));
}

// A raw mode-1 CD sector: sync, BCD address of `lba` (150 frames of lead-in), mode 1, user bytes.
Bytes rawSector(uint32_t lba, const Bytes& user, uint8_t mode = 1) {
    // 12 sync bytes, 4 header bytes and 2048 user bytes. The 288 bytes that follow stay zero, and
    // the drive takes the sector without check data in them. `user` is copied without a length
    // check and must fit behind the header.
    Bytes s(2352, 0);
    s[0] = 0;
    // Sets bytes 1 to 10. Together with the zeros in bytes 0 and 11 they form the sync pattern.
    std::fill(s.begin() + 1, s.begin() + 11, 0xFF);
    uint32_t frames = lba + 150;
    // Puts the tens in the high half and the units in the low half, good for 0 to 99: 16 becomes
    // 0x16.
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    // Minutes, seconds and frames at 75 frames a second. Block 16 is frame 166, so 0 min, 2 s, 16
    // frames: bytes 0x00, 0x02, 0x16.
    s[12] = bcd(frames / (60 * 75));
    s[13] = bcd(frames / 75 % 60);
    s[14] = bcd(frames % 75);
    s[15] = mode;
    std::copy(user.begin(), user.end(), s.begin() + 16);
    return s;
}

TEST_F(CdBurnTest, RawSectorLandsAtItsAddressAndOtherBlocksAreRefused) {
    makeDrive("4.30", 1);
    Bytes user = randomBytes(kSector);
    Bytes sector = rawSector(16, user);
    m_fw->commandLog().clear();
    // The call takes no length: the buffer must hold a full raw sector of 2352 bytes, as the
    // logged data length below shows.
    ASSERT_EQ(m_cd->burnImageFromMemory(sector.data()), ZYK_OK);
    // ASSERT, because front() on the next line needs a log that isn't empty.
    ASSERT_EQ(sentScsi(0xAA), 1);
    EXPECT_EQ(log().front().dataLength, 2352u);
    // Read back through the CD-ROM unit by block number, which shows that the drive took the
    // address from the sector's header.
    EXPECT_EQ(readCdBlock(16), user);

    // The same through a file, at another address.
    Bytes other = randomBytes(kSector);
    std::filesystem::path file = machine().root() / "sector.raw";
    Bytes sector20 = rawSector(20, other);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(sector20.data()), 2352);
    ASSERT_EQ(m_cd->burnImageFromFile(file.string().c_str()), ZYK_OK);
    EXPECT_EQ(readCdBlock(20), other);

    // Blocks that are no mode-1 sector: the drive refuses them.
    Bytes mode2 = rawSector(17, user, 2);
    Bytes noSync = rawSector(17, user);
    // One wrong byte in the sync pattern is enough for a refusal.
    noSync[5] = 0;
    // Block 0 has the address 0:02.00, frame 150. With the seconds set to 1 it is frame 75, which
    // lies before the first block.
    Bytes leadIn = rawSector(0, user);
    leadIn[13] = 0x01; // 0:01.00: inside the lead-in
    for (const Bytes* bad : {&mode2, &noSync, &leadIn})
        EXPECT_EQ(m_cd->burnImageFromMemory(bad->data()), ZYK_COMM_FAILURE);
    EXPECT_EQ(readCdBlock(16), user);

    // Short streams, missing files, null arguments.
    std::istringstream shortStream(std::string(2000, 'a'));
    // 2000 bytes are less than one raw sector of 2352. This has a status of its own, apart from
    // the wrong parameters below.
    EXPECT_EQ(m_cd->burnImageFromStream(shortStream), ZYK_BUFFER_TOO_SMALL);
    EXPECT_EQ(m_cd->burnImageFromMemory(nullptr), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_cd->burnImageFromFile((machine().root() / "missing.raw").string().c_str()),
              ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_cd->burnImageFromFile(""), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_cd->burnImageFromFile(nullptr), ZYK_WRONG_PARAMETERS);
}

TEST_F(CdBurnTest, RemovableOnlyDriveRefusesTheImage) {
    // Mode 3 is the configuration without a CD area. Both ways to burn are tried with valid
    // arguments, so the failure comes from the configuration.
    makeDrive("4.30", 1, 3);
    Bytes image = randomBytes(kSector);
    EXPECT_EQ(m_cd->burnEncryptedImageFromMemory(image.data(), uint32_t(image.size()), nullptr, nullptr),
              ZYK_COMM_FAILURE);
    Bytes sector = rawSector(16, image);
    EXPECT_EQ(m_cd->burnImageFromMemory(sector.data()), ZYK_COMM_FAILURE);
}

// A burn into drive 1's secure CD area, the cipher engine of drive 2 at the same time, and a
// login on drive 1 started during the burn: the login's session waits for the burn's.
TEST_F(CdBurnTest, CdBurnConcurrencyBurnBesideEncipherAndAWaitingLogin) {
    const std::string password = "burn-s3cret";
    // Built by hand and not with makeDrive(), because the password zone must be set up before the
    // state is set and the drive is plugged, and the login needs that zone.
    ASSERT_EQ(
        0, runQmsim("drive create b --firmware 4.30 --capacity 64M --cd 8M --serial " + std::string(kSerial))
               .status);
    // The tool reads the password from its standard input, so it goes through a file, which is
    // removed before the result is checked and so doesn't outlast a failure.
    std::filesystem::path file = machine().root() / "zone-password";
    std::ofstream(file) << password << "\n";
    qmtest::ToolResult r =
        runTool(std::string(QMSIM_BINARY) + " drive zone b 16M < '" + file.string() + "' 2>&1");
    std::filesystem::remove(file);
    ASSERT_EQ(0, r.status) << r.output;
    r = runQmsim("drive state b config_mode=1 cd_open=0");
    ASSERT_EQ(0, r.status) << r.output;
    ASSERT_EQ(0, runQmsim("plug b --letter E").status);
    m_fw = machine().pluggedFirmware("b");
    ASSERT_TRUE(m_fw);
    m_impl = std::make_unique<zyk::CZYKImpl>(descriptor("4.30", kSerial, 'E'));
    m_cd = std::make_unique<zyk::CCDImpl>(m_impl.get());
    m_keys = std::make_unique<zyk::CSecureSession>(m_impl.get());

    const char* cipherSerial = "5E55104A11CE0B02";
    qmsim::DriveProfile p = qmsim::defaultDriveProfile();
    p.firmware = "4.30";
    p.capacityBytes = 16ull << 20;
    p.cdAreaBytes = 0;
    p.serial = cipherSerial;
    p.cryptoType = 1;
    qmtest::makeDrive(machine(), "c", p);
    ASSERT_FALSE(qmtest::plugDrive("c", 'J').empty());
    zyk::CZYKImpl cipherDrive(descriptor("4.30", cipherSerial, 'J'));
    // getAPI() returns a more general type. The cast gives null if the API isn't the expected
    // class, which the next line checks.
    auto* crypto = dynamic_cast<zyk::CCryptoImpl*>(cipherDrive.getAPI(zyk::CCryptoImpl::API_NAME));
    ASSERT_NE(crypto, nullptr);
    // Triple DES takes three 8-byte keys, 24 bytes in all, and 1024 bytes are 128 whole blocks.
    Bytes key = randomBytes(24), input = randomBytes(1024);
    Bytes reference(input.size());
    {
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(c, EVP_des_ede3_ecb(), nullptr, key.data(), nullptr);
        // Without padding the output is as long as the input, so it fits `reference` and can be
        // compared with the drive's result directly.
        EVP_CIPHER_CTX_set_padding(c, 0);
        EVP_EncryptUpdate(c, reference.data(), &n, input.data(), int(input.size()));
        EVP_CIPHER_CTX_free(c);
    }

    // 1 MiB makes 512 writes, enough to keep the burn's session open while the other two threads
    // work.
    Bytes image = randomBytes(1u << 20);
    // The second sector waits a while on the drive, so the login comes during the burn.
    ASSERT_TRUE(fault("delay scsi:0x3B 2 300"));
    m_fw->commandLog().clear();
    // -1 means not finished yet. The waiting loop below relies on it to notice a burn that ended
    // early.
    std::atomic<int> burnResult{-1}, loginResult{-1}, cipherFailures{0};
    std::thread burner([&] {
        burnResult = m_cd->burnEncryptedImageFromMemory(image.data(), uint32_t(image.size()),
                                                        m_keys->hostModulus(), m_keys->hostPrivateExponent());
    });
    // Waits for the first write, so the burn's session is surely open before the login starts.
    // Gives up after 3000 rounds of 10 ms, about 30 s, or as soon as the burn has returned.
    for (int i = 0; i < 3000 && sentScsi(0x3B) == 0 && burnResult < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread cipher([&] {
        for (int i = 0; i < 10; ++i) {
            Bytes out(input.size());
            // Adds one for each round that reports an error or returns something other than the
            // OpenSSL result.
            cipherFailures +=
                crypto->encipher(key.data(), input.data(), out.data(), long(input.size())) != ZYK_OK ||
                out != reference;
        }
    });
    std::thread login([&] {
        // Uses the same m_impl as the burn, so both want a session on one drive and have to take
        // turns.
        zyk::CDepositImpl deposit(m_impl.get());
        // The password goes in a 16-byte block filled up with zeros: 11 characters and 5 zeros
        // here. A longer one would overrun it.
        Bytes b(16, 0);
        std::copy(password.begin(), password.end(), b.begin());
        loginResult = deposit.enterSafePartition(b.data(), false);
    });
    // All three threads use locals of this test by reference, so they must end before the results
    // are read and the test returns.
    burner.join();
    cipher.join();
    login.join();
    EXPECT_EQ(burnResult.load(), ZYK_OK);
    EXPECT_EQ(loginResult.load(), ZYK_OK);
    EXPECT_EQ(cipherFailures.load(), 0);
    // The login's handshake starts only after the burn's session closed.
    std::vector<uint64_t> starts, closes, writes;
    for (const auto& e : log()) {
        if (e.id == qmsim::privateCommand(0x0101))
            starts.push_back(e.sequence);
        if (e.id == qmsim::privateCommand(0x0109))
            closes.push_back(e.sequence);
        if (e.id == qmsim::scsiCommand(0x3B))
            writes.push_back(e.sequence);
    }
    // One start for the burn and one for the login. These are ASSERTs because the comparisons
    // below index into the lists.
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_GE(closes.size(), 1u);
    ASSERT_EQ(writes.size(), image.size() / kSector);
    // With the next line this gives the whole order: last write, close of the burn's session,
    // start of the login's.
    EXPECT_GT(starts[1], closes[0]);
    EXPECT_GT(closes[0], writes.back());
    EXPECT_EQ(m_fw->state().loggedIn, 1u);
    // The login and the injected delay left the image whole: all 512 sectors are in place and in
    // clear.
    EXPECT_EQ(cdArea(image.size()), image);
}

} // namespace
