// The domain or workgroup of the computer from its network library.
#include "NetShare.h"

#include "AccountTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Asks for the domain name on two kinds of simulated machine: the fixture's default, which counts
// as NT, and a Windows 95 one that a derived fixture selects through profile(). On NT the tests
// start the debug capture before the call and search the captured lines with this helper, so the
// logged error is checked along with the name. On Windows 9x the name follows a registry value
// instead.
bool capturedError(const std::vector<std::string>& lines, const std::string& text)
{
    return qmtest::hasErrorLine(lines, "NetShare", text);
}

class NetShareTest : public qmtest::NetShareMachineTest {};

TEST_F(NetShareTest, OneObjectUntilReleased)
{
    CNetShare* first = CNetShare::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CNetShare::Instance(), first);
    EXPECT_TRUE(first->IsNtPlatform());
    // `first` is not used past this call, and `again` is not compared with it, since a new object
    // may get the old address.
    CNetShare::ReleaseInstance();
    CNetShare* again = CNetShare::Instance();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->IsNtPlatform());
}

TEST_F(NetShareTest, WorkgroupComputerOnNtHasNoDomain)
{
    qmplat::startDebugCapture();
    EXPECT_STREQ(CNetShare::Instance()->GetDomainName(), "");
    EXPECT_TRUE(capturedError(qmplat::takeDebugCapture(), "GetAccountID - no domain name"));
}

TEST_F(NetShareTest, DomainMemberAnswersItsDomain)
{
    machine().editProfile([](qmsim::Profile& p) { p.domain = "corp.example"; });
    qmplat::reloadMachine();
    qmplat::startDebugCapture();
    EXPECT_STREQ(CNetShare::Instance()->GetDomainName(), "corp.example");
    EXPECT_FALSE(capturedError(qmplat::takeDebugCapture(), "GetAccountID - no domain name"));
}

class NetShareWin9xTest : public NetShareTest {
protected:
    std::string profile() const override { return "win95"; }
};

TEST_F(NetShareWin9xTest, Windows9xReadsTheWorkgroupFromTheRegistry)
{
    CNetShare* net = CNetShare::Instance();
    ASSERT_NE(net, nullptr);
    EXPECT_FALSE(net->IsNtPlatform());
    EXPECT_STREQ(net->GetDomainName(), "WORKGROUP");
}

TEST_F(NetShareWin9xTest, NoWorkgroupValueGivesAnEmptyName)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\VxD\\VNETSUP", 0, KEY_ALL_ACCESS,
                            &key),
              ERROR_SUCCESS);
    // Deleting the value leaves its key in place, so this covers a missing value, not a missing
    // key.
    ASSERT_EQ(RegDeleteValueA(key, "Workgroup"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_STREQ(CNetShare::Instance()->GetDomainName(), "");
}

} // namespace
