// The account text of this computer and user, and its 14-byte identity digest.
#include "AccountID.h"

#include "AccountTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds the serial part that the tests expect in the account text: the volume serial of C: in
// decimal with an "l" behind it. A serial of 305419896 gives "305419896l"; a failed query gives an
// empty string.
std::string serialOfC()
{
    DWORD serial = 0;
    if (!GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return "";
    return std::to_string(serial) + "l";
}

using qmtest::hasErrorLine;

class AccountIDTest : public qmtest::NetShareMachineTest {
protected:
    // Changes the simulated computer in the middle of a test. The reload follows the edit so that
    // the new profile is the one in force, and the network object is released so that the next use
    // makes a new one.
    void edit(const std::function<void(qmsim::Profile&)>& change)
    {
        machine().editProfile(change);
        qmplat::reloadMachine();
        CNetShare::ReleaseInstance();
    }
};

TEST_F(AccountIDTest, WorkgroupComputerStartsWithASlash)
{
    qmplat::startDebugCapture();
    CString text = GetAccountID();
    auto lines = qmplat::takeDebugCapture();
    EXPECT_EQ(std::string(text), "/User/QMSIM-PC/" + serialOfC() + "/02-51-4D-00-00-01");
    // The missing domain is logged twice, once by the network object and once by the account code,
    // so both source files are checked.
    EXPECT_TRUE(hasErrorLine(lines, "NetShare", "GetAccountID - no domain name"));
    EXPECT_TRUE(hasErrorLine(lines, "AccountID", "GetAccountID - no domain info"));
}

TEST_F(AccountIDTest, DomainComputerNamesItsDomainFirst)
{
    edit([](qmsim::Profile& p) {
        p.domain = "corp.example";
        p.user = "alice";
        p.computerName = "DESK7";
        // Two adapters are listed, but only the address of the first may appear in the text.
        p.adapters = {{"Ethernet", "00-1A-2B-3C-4D-5E"}, {"Wireless", "11-22-33-44-55-66"}};
    });
    EXPECT_EQ(std::string(GetAccountID()), "corp.example/alice/DESK7/" + serialOfC() + "/00-1A-2B-3C-4D-5E");
}

TEST_F(AccountIDTest, WithoutAdapterTheTextEndsAfterTheSerial)
{
    edit([](qmsim::Profile& p) { p.adapters.clear(); });
    qmplat::startDebugCapture();
    CString text = GetAccountID();
    auto lines = qmplat::takeDebugCapture();
    // The separator goes away together with the address, so no slash is left at the end.
    EXPECT_EQ(std::string(text), "/User/QMSIM-PC/" + serialOfC());
    EXPECT_TRUE(hasErrorLine(lines, "AccountID", "GetAccountID - no Mac info"));
}

class AccountIDWin9xTest : public AccountIDTest {
protected:
    // The base SetUp asks for this profile when it builds the machine, so the tests of this class
    // start on a system that is not NT.
    std::string profile() const override { return "win98se"; }
};

TEST_F(AccountIDWin9xTest, Windows9xNamesItsWorkgroup)
{
    CNetShare* net = CNetShare::Instance();
    ASSERT_NE(net, nullptr);
    EXPECT_FALSE(net->IsNtPlatform());
    // The machine's network client keeps it under VNETSUP.
    EXPECT_STREQ(net->GetDomainName(), "WORKGROUP");
    EXPECT_EQ(std::string(GetAccountID()), "WORKGROUP/User/QMSIM-PC/" + serialOfC() + "/02-51-4D-00-00-01");
}

TEST_F(AccountIDWin9xTest, NetworkProviderWorkgroupComesFirst)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\MSNP32\\NetworkProvider", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char name[] = "HOMENET";
    // The size of the array counts the terminator, 8 bytes for "HOMENET", as a REG_SZ value
    // should.
    ASSERT_EQ(RegSetValueExA(key, "Workgroup", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // SetUp released the network object, so the one made here finds the key already in place. The
    // default workgroup seen in the test above must give way to it.
    EXPECT_STREQ(CNetShare::Instance()->GetDomainName(), "HOMENET");
    EXPECT_EQ(std::string(GetAccountID()).rfind("HOMENET/User/", 0), 0u);
}

TEST(AccountIDDigestTest, KnownTextGivesTheFoldedSha1)
{
    // SHA-1 of "abc" is a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d; its last six bytes
    // fold into the first six.
    const BYTE expected[14] = {0x6b, 0xf5, 0xa2, 0xe6, 0x9f, 0x9b, 0x81, 0x6a, 0xba, 0x3e, 0x25, 0x71, 0x78, 0x50};
    BYTE id[14] = {0};
    // The first byte is 0xa9 ^ 0xc2 = 0x6b and the sixth is 0x06 ^ 0x9d = 0x9b; bytes 6 to 13 are
    // those of the SHA-1 unchanged.
    ASSERT_TRUE(CAccountID::ComputeFromText("abc", id));
    EXPECT_EQ(std::memcmp(id, expected, 14), 0);
}

TEST(AccountIDDigestTest, LastSixDigestBytesChangeTheFirstSix)
{
    BYTE digest[20] = {0};
    for (int i = 0; i < 20; ++i)
        digest[i] = BYTE(i + 1);
    BYTE base[14];
    CAccountID::FoldDigest(digest, base);
    // Flips the top bit of one tail byte at a time. Digest byte 14 may change only id byte 0, and
    // byte 19 only id byte 5; the other 13 id bytes must equal the base.
    for (int i = 14; i < 20; ++i) {
        BYTE changed[20];
        std::memcpy(changed, digest, 20);
        changed[i] ^= 0x80;
        BYTE id[14];
        CAccountID::FoldDigest(changed, id);
        for (int j = 0; j < 14; ++j)
            EXPECT_EQ(id[j], j == i - 14 ? BYTE(base[j] ^ 0x80) : base[j]) << "digest byte " << i << ", id byte " << j;
    }
}

TEST(AccountIDDigestTest, EmptyTextIsRefused)
{
    qmplat::startDebugCapture();
    BYTE id[14] = {0};
    EXPECT_FALSE(CAccountID::ComputeFromText("", id));
    auto lines = qmplat::takeDebugCapture();
    // This test has no fixture whose TearDown would stop the capture, so it is stopped here.
    qmplat::stopDebugCapture();
    EXPECT_TRUE(hasErrorLine(lines, "AccountID", "AccountID is empty"));
}

TEST_F(AccountIDTest, IdentityIsTheDigestOfTheAccountTextAndStable)
{
    BYTE fromText[14] = {0};
    ASSERT_TRUE(CAccountID::ComputeFromText(GetAccountID(), fromText));
    CAccountID first;
    // Making the object computes nothing; the first GetID does the work.
    EXPECT_FALSE(first.IsComputed());
    const BYTE* id = first.GetID();
    EXPECT_TRUE(first.IsComputed());
    EXPECT_EQ(first.GetLength(), 14u);
    EXPECT_EQ(std::memcmp(id, fromText, 14), 0);
    CAccountID second;
    EXPECT_EQ(std::memcmp(second.GetID(), id, 14), 0);
    // Once computed the identity stays, whatever changes on the computer.
    edit([](qmsim::Profile& p) { p.user = "someone-else"; });
    EXPECT_EQ(std::memcmp(first.GetID(), fromText, 14), 0);
    // A new object made after the change reads the new user name and so gets another identity,
    // which shows that the edit did take effect.
    CAccountID third;
    EXPECT_NE(std::memcmp(third.GetID(), fromText, 14), 0);
}

} // namespace
