// The toolkit's crypto and advanced extensions over simulated drives on an XP machine with
// raw device access: the cipher engine in pieces against libcrypto, the drive's signature and
// its check, random bytes, host key pairs and the layout queries.
#include "AdvancedImpl.h"
#include "CryptoImpl.h"
#include "SecureSession.h"
#include "ToolkitMachine.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using qmsim::privateCommand;

// The data is new in each run, so the tests compare with libcrypto or with a round trip and not
// with stored results.
Bytes randomBytes(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), int(n));
    return b;
}

// A test first calls plug, which makes a simulated drive and returns its firmware object, and then
// open, which points the toolkit at the drive plugged last. Calls go through m_crypto or
// m_advanced, while the firmware object lets the test read the command log and inject faults on
// the other side.
class CryptoExtensionTest : public zyktest::ToolkitMachineTest {
protected:
    // Gives null when the drive could not be plugged or is not found on the bus, so callers check
    // the result before they use it.
    std::shared_ptr<qmsim::DriveFirmware> plug(const char* firmware, uint32_t cryptoType,
                                               uint32_t modeFlags = 0, uint32_t layout = 1) {
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.firmware = firmware;
        // This is 16,777,216 bytes or 32,768 sectors. The image test expects a full read to give
        // exactly this size.
        p.capacityBytes = 16ull << 20;
        p.cdAreaBytes = 0;
        p.serial = "0123456789ABCDEF";
        p.cryptoType = cryptoType;
        p.modeFlags = modeFlags;
        p.layoutInfo = layout;
        // Each drive of a test gets a name and a letter of its own.
        std::string name = "crypto" + std::to_string(m_drives);
        // The name above uses the counter before it is raised here, so the first drive is crypto0
        // on J and the second crypto1 on K. The letter is kept for open.
        m_letter = char('J' + m_drives++);
        qmtest::makeDrive(machine(), name, p);
        if (qmtest::plugDrive(name, m_letter).empty())
            return nullptr;
        qmsim::DriveBus& bus = machine().server()->service().bus();
        // The bus hands out firmware by plug id, so the id is looked up through the name, which is
        // different for each drive of a test.
        for (const auto& d : bus.drives())
            if (d.name == name)
                return bus.firmware(d.plugId);
        return nullptr;
    }
    // The version should be the one given to plug, since the toolkit is told it here and does not
    // take it from the profile. A second call replaces m_impl, so both interface pointers are
    // fetched anew and the old ones must not be kept.
    void open(const char* firmware) {
        zyk::CDeviceParams p =
            zyktest::removableParams("0123456789ABCDEF", zyk::CVersion(firmware), m_letter);
        m_impl = std::make_unique<zyk::CZYKImpl>(p);
        m_crypto = dynamic_cast<zyk::CCryptoImpl*>(m_impl->getAPI(zyk::CCryptoImpl::API_NAME));
        m_advanced = dynamic_cast<zyk::CAdvancedImpl*>(m_impl->getAPI(zyk::CAdvancedImpl::API_NAME));
        ASSERT_NE(m_crypto, nullptr);
        ASSERT_NE(m_advanced, nullptr);
    }
    // Returns copies in log order, so a later clear or further commands do not change a result
    // already taken.
    std::vector<qmsim::CommandLogEntry> commands(qmsim::DriveFirmware& fw, uint16_t code) {
        std::vector<qmsim::CommandLogEntry> found;
        for (const auto& e : fw.commandLog().entries())
            if (e.id == privateCommand(code))
                found.push_back(e);
        return found;
    }
    // Each piece of at most 512 bytes run on its own, as the drive does.
    static Bytes reference(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& input, bool encipher) {
        Bytes result;
        for (size_t off = 0; off < input.size(); off += 512) {
            size_t piece = std::min<size_t>(512, input.size() - off);
            Bytes outPiece(piece + 32);
            // The vector starts from zero for every piece, so a chained cipher does not carry over
            // from one piece to the next. One CBC run over 1024 bytes would differ from this in
            // its second half.
            unsigned char iv[16] = {};
            EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
            int n = 0, tail = 0;
            EVP_CipherInit_ex(c, cipher, nullptr, key.data(), iv, encipher ? 1 : 0);
            // Without this, libcrypto would add a padding block and the result would be longer
            // than the input. In return, each piece must be a multiple of the cipher's block: 520
            // bytes split into 512 and 8, which suits DES.
            EVP_CIPHER_CTX_set_padding(c, 0);
            EVP_CipherUpdate(c, outPiece.data(), &n, input.data() + off, int(piece));
            EVP_CipherFinal_ex(c, outPiece.data() + n, &tail);
            EVP_CIPHER_CTX_free(c);
            result.insert(result.end(), outPiece.begin(), outPiece.begin() + n + tail);
        }
        return result;
    }

    int m_drives = 0;
    char m_letter = 'J';
    std::unique_ptr<zyk::CZYKImpl> m_impl;
    // Both come out of m_impl and are not deleted here. They are good until the next call of open.
    zyk::CCryptoImpl* m_crypto = nullptr;
    zyk::CAdvancedImpl* m_advanced = nullptr;
};

TEST_F(CryptoExtensionTest, TripleDesInTwoPiecesMatchesLibcryptoAndComesBack) {
    auto fw = plug("4.30", 1);
    ASSERT_TRUE(fw);
    open("4.30");
    EXPECT_EQ(m_crypto->isSupported(), ZYK_OK);
    Bytes key = randomBytes(24), input = randomBytes(520), output(520), back(520);
    // Clearing the log drops the commands of the support query, so the counts below belong to this
    // one encipher call.
    fw->commandLog().clear();
    ASSERT_EQ(m_crypto->encipher(key.data(), input.data(), output.data(), 520), ZYK_OK);
    auto ins = commands(*fw, 0x0116);
    ASSERT_EQ(ins.size(), 2u);
    // Each piece travels with 24 extra bytes, the length of the key: 512 + 24 = 536 and 8 + 24 =
    // 32.
    EXPECT_EQ(ins[0].dataLength, 536u);
    EXPECT_EQ(ins[1].dataLength, 32u);
    EXPECT_EQ(commands(*fw, 0x0117).size(), 2u);
    EXPECT_EQ(output, reference(EVP_des_ede3_ecb(), key, input, true));
    ASSERT_EQ(m_crypto->decipher(key.data(), output.data(), back.data(), 520), ZYK_OK);
    EXPECT_EQ(back, input);
}

TEST_F(CryptoExtensionTest, AesTypeTakesWholeSectorsOnly) {
    auto fw = plug("4.30", 0);
    ASSERT_TRUE(fw);
    open("4.30");
    Bytes key = randomBytes(24), input = randomBytes(1024), output(1024);
    fw->commandLog().clear();
    // 520 is a multiple of 8 but not of 512. The Triple DES drive takes it, so the refusal depends
    // on the cipher type.
    EXPECT_EQ(m_crypto->encipher(key.data(), input.data(), output.data(), 520), ZYK_WRONG_PARAMETERS);
    // Nothing after the type query.
    EXPECT_EQ(commands(*fw, 0x0116).size(), 0u);
    EXPECT_EQ(commands(*fw, 0x0360).size(), 1u);
    ASSERT_EQ(m_crypto->encipher(key.data(), input.data(), output.data(), 1024), ZYK_OK);
    // The 24-byte key makes this AES-192. The reference restarts the chain at byte 512, so a match
    // also shows that the drive handles the two sectors separately.
    EXPECT_EQ(output, reference(EVP_aes_192_cbc(), key, input, true));
}

TEST_F(CryptoExtensionTest, BadArgumentsAndUnknownTypes) {
    auto fw = plug("4.30", 7);
    ASSERT_TRUE(fw);
    open("4.30");
    DWORD type = 0;
    EXPECT_EQ(m_crypto->getCryptoType(type), ZYK_OK);
    // The profile says 7 and the toolkit reports 3. Asking for the type still succeeds with an
    // unknown one; it is isSupported and encipher that refuse.
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(m_crypto->isSupported(), ZYK_NOT_SUPPORTED);
    Bytes key(24), buffer(8);
    // The length of 8 and all pointers are acceptable, so the type alone is the cause of this
    // result.
    EXPECT_EQ(m_crypto->encipher(key.data(), buffer.data(), buffer.data(), 8), ZYK_NOT_SUPPORTED);

    // A drive with a known type is needed from here on. On the first one, encipher would answer
    // that it is not supported, and the argument errors would not show.
    auto fw2 = plug("4.30", 2);
    ASSERT_TRUE(fw2);
    open("4.30");
    EXPECT_EQ(m_crypto->encipher(nullptr, buffer.data(), buffer.data(), 8), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_crypto->encipher(key.data(), nullptr, buffer.data(), 8), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_crypto->decipher(key.data(), buffer.data(), nullptr, 8), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_crypto->encipher(key.data(), buffer.data(), buffer.data(), 0), ZYK_WRONG_PARAMETERS);
    // The buffer holds 8 bytes, so this length has to be refused before any data is read or
    // written.
    EXPECT_EQ(m_crypto->encipher(key.data(), buffer.data(), buffer.data(), 12), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_crypto->getDevicePublicKey(nullptr), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_crypto->deviceSign(nullptr, buffer.data()), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_crypto->verify(nullptr, key.data(), key.data()), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_crypto->getRandomBytes(nullptr, 8), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_crypto->getRandomBytes(buffer.data(), 0), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_crypto->generateHostKeyPair(nullptr, buffer.data()), ZYK_WRONG_PARAMETERS);
}

// The parameter is the firmware version. It goes to both plug and open, so drive and toolkit agree
// on it.
class SignTest : public CryptoExtensionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SignTest, SignatureVerifiesOnlyForItsFirst63Bytes) {
    auto fw = plug(GetParam(), 1);
    ASSERT_TRUE(fw);
    open(GetParam());
    BYTE key[64], signature[64];
    // The vector is exactly 63 bytes long, while key and signature take 64. Signing and verifying
    // must not read a 64th byte of the challenge.
    Bytes challenge = randomBytes(63);
    ASSERT_EQ(m_crypto->getDevicePublicKey(key), ZYK_OK);
    ASSERT_EQ(m_crypto->deviceSign(challenge.data(), signature), ZYK_OK);
    EXPECT_EQ(m_crypto->verify(key, challenge.data(), signature), ZYK_OK);
    Bytes changed = challenge;
    // One flipped bit in the challenge must be enough to fail. The second case below leaves the
    // challenge alone and flips a bit of the signature.
    changed[17] ^= 0x40;
    EXPECT_EQ(m_crypto->verify(key, changed.data(), signature), ZYK_ERROR_OCCURED);
    BYTE otherSignature[64];
    std::memcpy(otherSignature, signature, 64);
    otherSignature[3] ^= 1;
    EXPECT_EQ(m_crypto->verify(key, challenge.data(), otherSignature), ZYK_ERROR_OCCURED);
}

// Test names may not contain a dot, so "4.30" becomes fw4_30.
INSTANTIATE_TEST_SUITE_P(Firmware, SignTest, ::testing::Values("4.30", "3.50"), [](const auto& info) {
    std::string s = info.param;
    std::replace(s.begin(), s.end(), '.', '_');
    return "fw" + s;
});

// The main thread holds a session open while a second thread asks for a signature. The test shows
// that the signer waits without disturbing the session and does its exchange after the close.
TEST_F(CryptoExtensionTest, SignWaitsForAnotherThreadsSessionWhichStaysUsable) {
    auto fw = plug("4.30", 1);
    ASSERT_TRUE(fw);
    open("4.30");
    zyk::CSecureSession session(m_impl.get());
    ASSERT_TRUE(session.open());
    std::atomic<bool> signedDone{false};
    // The start value of -1 stands for no result yet. Signature is a plain array and is therefore
    // read after the join, which orders the signer's writes before the main thread's reads.
    std::atomic<int> signResult{-1};
    Bytes challenge = randomBytes(63);
    BYTE signature[64];
    std::thread signer([&] {
        signResult = m_crypto->deviceSign(challenge.data(), signature);
        signedDone = true;
    });
    // Give the signer a chance to run into the drive; it must wait for the session's end.
    for (int i = 0; i < 20 && !signedDone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(signedDone.load());
    // The session still works: the drive has it started and takes its close.
    EXPECT_TRUE(session.isActive());
    // No close has reached the drive, so the signer has not ended the session in order to get its
    // turn.
    EXPECT_TRUE(commands(*fw, 0x0109).empty());
    EXPECT_TRUE(session.close());
    signer.join();
    // The sign exchange came after the session's close, not inside the session.
    auto challenges = commands(*fw, 0x0103), closes = commands(*fw, 0x0109);
    // The log was not cleared, so it holds one challenge and one close from the main thread's
    // session and one of each from the signing.
    ASSERT_EQ(challenges.size(), 2u);
    ASSERT_EQ(closes.size(), 2u);
    // The signer's challenge must have the higher sequence number, which puts its whole exchange
    // behind the first close.
    EXPECT_GT(challenges[1].sequence, closes[0].sequence);
    EXPECT_EQ(signResult.load(), ZYK_OK);
    BYTE key[64];
    // The key is fetched after the log entries were copied, so whatever commands this needs do not
    // enter the counts above.
    ASSERT_EQ(m_crypto->getDevicePublicKey(key), ZYK_OK);
    EXPECT_EQ(m_crypto->verify(key, challenge.data(), signature), ZYK_OK);
}

TEST_F(CryptoExtensionTest, RandomBytesInBlocksOfTheDrive) {
    auto fw = plug("4.30", 1);
    ASSERT_TRUE(fw);
    open("4.30");
    Bytes a(100), b(100);
    fw->commandLog().clear();
    ASSERT_EQ(m_crypto->getRandomBytes(a.data(), 100), ZYK_OK);
    // Two commands for 100 bytes show that the request is split, and that a length which does not
    // fill the last block is accepted.
    EXPECT_EQ(commands(*fw, 0x0307).size(), 2u);
    ASSERT_EQ(m_crypto->getRandomBytes(b.data(), 100), ZYK_OK);
    // Two equal results of 100 random bytes are practically impossible, so equality would mean
    // that the same data was handed out twice.
    EXPECT_NE(a, b);
    std::string error;
    // The fault is set on the drive's side. The toolkit must pass the refused command on as a
    // communication failure and not return ZYK_OK with a partly filled buffer.
    ASSERT_TRUE(fw->faults().apply("fail private:0x0307 1", error)) << error;
    EXPECT_EQ(m_crypto->getRandomBytes(a.data(), 100), ZYK_COMM_FAILURE);

    // The older version is refused although the cipher type is the same, so support for random
    // bytes depends on the firmware.
    auto old = plug("4.20", 1);
    ASSERT_TRUE(old);
    open("4.20");
    EXPECT_EQ(m_crypto->getRandomBytes(a.data(), 100), ZYK_NOT_SUPPORTED);
}

TEST_F(CryptoExtensionTest, HostKeyPairWorksWithLibcryptosRawRsa) {
    auto fw = plug("4.30", 1);
    ASSERT_TRUE(fw);
    open("4.30");
    BYTE n[64], d[64];
    ASSERT_EQ(m_crypto->generateHostKeyPair(n, d), ZYK_OK);
    // The toolkit delivers modulus and private exponent with the lowest byte first, hence the
    // little-endian conversion. Read the other way round, the numbers would not form a key pair.
    BIGNUM *bn = BN_lebin2bn(n, 64, nullptr), *bd = BN_lebin2bn(d, 64, nullptr), *m = BN_new(), *c = BN_new(),
           *back = BN_new(), *e = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    // The public exponent is not returned by the call; the pair is made for 3. Raising to 3 and
    // then to d must give the message back.
    BN_set_word(e, 3);
    // All 512 bits have to be in use, which means that the top bit of the last byte of n is set.
    EXPECT_EQ(BN_num_bits(bn), 512);
    // The message must be below the modulus. A larger one would come back reduced and the
    // comparison would fail for a good key.
    BN_rand_range(m, bn);
    ASSERT_EQ(BN_mod_exp(c, m, e, bn, ctx), 1);
    ASSERT_EQ(BN_mod_exp(back, c, bd, bn, ctx), 1);
    EXPECT_EQ(BN_cmp(back, m), 0);
    for (BIGNUM* x : {bn, bd, m, c, back, e})
        BN_free(x);
    BN_CTX_free(ctx);
}

struct LayoutCase {
    const char* name;
    uint32_t word;
    ZYKStatus result;
    // Compared when the expected result is ZYK_OK; the zeros of the failing case are placeholders.
    DWORD f2, f3, f4;
};

class LayoutTest : public CryptoExtensionTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, LayoutWordMapsToFields) {
    const LayoutCase& c = GetParam();
    auto fw = plug("5.00", 1, 0, c.word);
    ASSERT_TRUE(fw);
    open("5.00");
    // The 77 is a marker: field1 must hold it afterwards, for the failing word too, which shows
    // that the call does not write this field.
    zyk::ZYKLayoutInfo info{77, 0, 0, 0};
    // Word 4, for example, must give the fields 2, 1, 1, while 6 is outside the known words and
    // must be an error, not a default layout.
    ASSERT_EQ(m_advanced->getLayoutInfo(info), c.result);
    EXPECT_EQ(info.field1, 77u); // left as it was
    if (c.result == ZYK_OK) {
        EXPECT_EQ(info.field2, c.f2);
        EXPECT_EQ(info.field3, c.f3);
        EXPECT_EQ(info.field4, c.f4);
    }
}

INSTANTIATE_TEST_SUITE_P(Words, LayoutTest,
                         ::testing::Values(LayoutCase{"One", 1, ZYK_OK, 1, 2, 1},
                                           LayoutCase{"Two", 2, ZYK_OK, 1, 1, 1},
                                           LayoutCase{"Three", 3, ZYK_OK, 1, 3, 1},
                                           LayoutCase{"Four", 4, ZYK_OK, 2, 1, 1},
                                           LayoutCase{"Five", 5, ZYK_OK, 2, 1, 2},
                                           LayoutCase{"SixUnknown", 6, ZYK_COMM_FAILURE, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptoExtensionTest, ModeInfoAndGenerationRule) {
    const struct {
        uint32_t flags;
        DWORD value;
    } cases[] = {{1u << 8, 2}, {1u << 16, 2}, {0x8, 1}};
    // Every pass plugs another drive, so the three cases run on J, K and L and the older firmware
    // below on M. The flags are printed to tell which case failed.
    for (const auto& c : cases) {
        auto fw = plug("5.00", 1, c.flags);
        ASSERT_TRUE(fw);
        open("5.00");
        DWORD value = 0;
        EXPECT_EQ(m_advanced->getModeInfo(value), ZYK_OK) << c.flags;
        EXPECT_EQ(value, c.value) << c.flags;
    }
    // The flag word and the layout word used here are accepted from firmware 5.00, so the refusals
    // below come from the version alone.
    auto fw = plug("4.30", 1, 1u << 8, 1);
    ASSERT_TRUE(fw);
    open("4.30");
    DWORD value = 0;
    zyk::ZYKLayoutInfo info{};
    EXPECT_EQ(m_advanced->getModeInfo(value), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(m_advanced->getLayoutInfo(info), ZYK_NOT_SUPPORTED);
}

TEST_F(CryptoExtensionTest, ImagesGoInWholeSectorsAndComeBack) {
    auto fw = plug("4.30", 1);
    ASSERT_TRUE(fw);
    open("4.30");
    Bytes small = randomBytes(300);
    // 300 bytes do not fill one sector, so nothing would be left to write and the call is refused.
    // A longer image with an incomplete end is accepted further down.
    EXPECT_EQ(m_advanced->writeImageMemory(small.data(), 300, 10), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_advanced->writeImageMemory(nullptr, 300, 10), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_advanced->writeImageFile("", 10), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(m_advanced->writeImageFile("C:\\missing.img", 10), ZYK_WRONG_PARAMETERS);

    // 65 whole sectors from sector 10; a second image 100 bytes longer writes the same sectors
    // and drops the tail, so sector 75 keeps what it had.
    Bytes image = randomBytes(33280);
    ASSERT_EQ(m_advanced->writeImageMemory(image.data(), DWORD(image.size()), 10), ZYK_OK);
    std::ostringstream before;
    ASSERT_EQ(m_advanced->readImage(before), ZYK_OK);
    std::string volume = before.str();
    ASSERT_EQ(volume.size(), size_t(16u << 20));
    // The image covers bytes 5120 to 38399, which are sectors 10 to 74. Reading the whole volume
    // back shows that the start sector was honoured.
    EXPECT_EQ(Bytes(volume.begin() + 10 * 512, volume.begin() + 75 * 512), image);
    std::string sector75 = volume.substr(75 * 512, 512);

    // 33380 is 65 * 512 + 100. The new random content differs from the first image, so the
    // comparison proves that the sectors were really written again.
    Bytes longer = randomBytes(33380);
    ASSERT_EQ(m_advanced->writeImageMemory(longer.data(), DWORD(longer.size()), 10), ZYK_OK);
    // The image file is written on the machine's C: drive.
    ASSERT_EQ(m_advanced->readImageFile("C:\\back.img", 0), ZYK_OK);
    // The toolkit was given a path on the simulated C: drive. The test opens the same file through
    // the host folder that stands behind that drive.
    std::ifstream in(machine().folder().driveC() / "back.img", std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(after.size(), volume.size());
    EXPECT_EQ(Bytes(after.begin() + 10 * 512, after.begin() + 75 * 512),
              Bytes(longer.begin(), longer.begin() + 33280));
    EXPECT_EQ(after.substr(75 * 512, 512), sector75);

    // A refused write stops the image with the drive's error.
    std::string error;
    // The image itself was accepted before, so the refused SCSI write is the cause of the error
    // that follows.
    ASSERT_TRUE(fw->faults().apply("fail scsi:0x2A 1", error)) << error;
    EXPECT_EQ(m_advanced->writeImageMemory(image.data(), DWORD(image.size()), 10), ZYK_COMM_FAILURE);
}

TEST_F(CryptoExtensionTest, ReadImageIntoAFailingStreamIsAnError) {
    auto fw = plug("4.30", 1);
    ASSERT_TRUE(fw);
    open("4.30");
    std::ostringstream broken;
    // The stream is broken before the first byte, so reading from the drive can succeed and the
    // call must still report failure. The missing file name below is an argument error and has a
    // different code.
    broken.setstate(std::ios::badbit);
    EXPECT_EQ(m_advanced->readImage(broken), ZYK_COMM_FAILURE);
    EXPECT_EQ(m_advanced->readImageFile("", 0), ZYK_WRONG_PARAMETERS);
}

} // namespace
