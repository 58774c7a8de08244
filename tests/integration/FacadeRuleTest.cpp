// The rules every public facade follows, on drives discovered on a temporary machine: the
// facade's own argument checks (100) before the feature test (501), the feature test before
// the null callback of the twin's asynchronous forms (100), and no feature at all for a
// facade built from a detached handle.
#include "DiscoverySupport.h"
#include "ToolkitMachine.h"

#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "SDK.h"
#include "ZYKSDKPublic.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zyktest::RecordingListener;

// Turns the methods of five facades into tables of named closures and compares the status of each
// call with one expected value. The row builders bind a facade and a shared Arguments object by
// reference, and expectAll runs the rows in table order, so both objects must outlive the rows.
// The first three tests use detached handles and need no machine. The others derive from
// FacadeDriveTest, whose SetUp adopts the temporary machine, initialises the toolkit and starts
// the listener, in that order, before a test plugs a drive; TearDown stops the listener before it
// closes the toolkit.
struct Row {
    std::string name;
    std::function<ZYKStatus()> call;
};

// A callback that ignores what it is told. The tests judge the returned status alone; the object
// exists so that the asynchronous rows pass a non-null pointer and a refusal cannot come from the
// null check.
class NullStatus : public zyk::CStatusCallback {
public:
    void onDone() override {}
    void onError(ZYKStatus, const char*) override {}
};

// Arguments good enough to get past every check a facade makes itself. The records the
// facades only pass on are never read when the feature is missing.
struct Arguments {
    NullStatus callback;
    unsigned char pcId[14] = {};
    unsigned char twinData[64] = {};
    unsigned char key[64] = {};
    unsigned char token[48] = {};
    unsigned char block[64] = {};
    char text[64] = {};
    // One zeroed block stands behind both config() and session(), so the two views share their
    // bytes. The alignment and the 512 bytes let a reference of either type be formed without
    // building the real record.
    alignas(16) unsigned char record[512] = {};
    const zyk::CDepositConfig& config() const {
        return *reinterpret_cast<const zyk::CDepositConfig*>(record);
    }
    zyk::CSecureSessionHandle& session() { return *reinterpret_cast<zyk::CSecureSessionHandle*>(record); }
    // The output variables are shared by many rows and are not reset between them, so no row may
    // rely on the value an earlier one left here.
    bool flag = false;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    unsigned int size = sizeof(text);
    // Also passed as the length of block in the getBinary row, which holds because text and block
    // are both 64 bytes. Changing one array's size means giving that row its own length.
    uint32_t size32 = sizeof(text);
    std::istringstream in{"image"};
    std::ostringstream out;
    zyk::CSCSIInquiry scsi;
    zyk::CPrivateCommand0040 command;
};

// The closures keep references to f and a, not copies. A caller may pass a temporary facade only
// if the rows are used up within the same full expression.
std::vector<Row> depositRows(const zyk::CDeposit& f, Arguments& a) {
    return {
        {"isSupported25", [&] { return f.isSupported25(a.flag); }},
        {"isSupported30", [&] { return f.isSupported30(a.flag); }},
        {"getHint", [&] { return f.getHint(a.text); }},
        {"setHint", [&] { return f.setHint("hint"); }},
        {"getZoneSizes", [&] { return f.getZoneSizes(a.u64, a.u64); }},
        {"getMinSecureSize", [&] { return f.getMinSecureSize(a.u64); }},
        {"getMaxSecureSize", [&] { return f.getMaxSecureSize(a.u64); }},
        {"isLoggedIn", [&] { return f.isLoggedIn(a.flag); }},
        {"hasPrivacyZone", [&] { return f.hasPrivacyZone(a.flag); }},
        {"roundSecureSize", [&] { return f.roundSecureSize(1 << 20, a.u64); }},
        {"configure", [&] { return f.configure(a.config(), nullptr, false); }},
        {"configureAsync", [&] { return f.configureAsync(a.config(), nullptr, &a.callback, false); }},
        {"remove", [&] { return f.remove(nullptr, false); }},
        {"removeAsync", [&] { return f.removeAsync(nullptr, &a.callback, false); }},
        {"changePassword", [&] { return f.changePassword("old", "new", "hint"); }},
        {"enterSafePartition", [&] { return f.enterSafePartition("secret", false); }},
        {"exitSafePartition", [&] { return f.exitSafePartition(false); }},
        {"getPasswordAttempts", [&] { return f.getPasswordAttempts(a.u32, a.u32); }},
        {"getTwinState", [&] { return f.getTwinState(a.u32); }},
    };
}

// The strings, buffers and sizes are valid, so the feature test is the one thing left to refuse
// the call. Some rows name output files or ask for deletions, so run this table on facades that
// are expected to refuse.
std::vector<Row> cookieRows(const zyk::CCookie& f, Arguments& a) {
    return {
        {"setString", [&] { return f.setString("s", "n", "v"); }},
        {"setInt", [&] { return f.setInt("s", "n", 7); }},
        {"getString", [&] { return f.getString("s", "n", a.text, a.size32); }},
        {"getInt", [&] { return f.getInt("s", "n", a.u32); }},
        {"getBinary", [&] { return f.getBinary("s", "n", a.block, a.size32); }},
        {"setBinary", [&] { return f.setBinary("s", "n", a.block, 4); }},
        {"getFreeSpace", [&] { return f.getFreeSpace(a.u64); }},
        {"dumpToFile", [&] { return f.dumpToFile("dump.txt", false); }},
        {"dumpPagesToFile", [&] { return f.dumpPagesToFile("pages.txt", true); }},
        {"dumpPages", [&] { return f.dumpPages(a.out, true); }},
        {"deleteEntry", [&] { return f.deleteEntry("s", "n"); }},
        {"deleteSection", [&] { return f.deleteSection("s"); }},
        {"clearHiddenArea", [&] { return f.clearHiddenArea(true); }},
        {"storeToken", [&] { return f.storeToken(a.token, 1); }},
        {"verifyToken", [&] { return f.verifyToken(a.token, 1); }},
    };
}

// Holds the synchronous methods and their asynchronous twins. The latter get a real callback here;
// the null callback is tried separately, because its result depends on whether the feature is
// there.
std::vector<Row> twinRows(const zyk::CTwin& f, Arguments& a) {
    return {
        {"getTwinData", [&] { return f.getTwinData("secret", a.pcId, a.twinData); }},
        {"registerTwin", [&] { return f.registerTwin(a.pcId, a.twinData); }},
        {"unregisterTwin", [&] { return f.unregisterTwin(); }},
        {"getPasswordAttempts", [&] { return f.getPasswordAttempts(a.u32, a.u32); }},
        {"reconnectOrNotify", [&] { return f.reconnectOrNotify(); }},
        {"reopenDevice", [&] { return f.reopenDevice(); }},
        {"configureSecure", [&] { return f.configureSecure(true, false); }},
        {"reconnectOrNotifyAsync", [&] { return f.reconnectOrNotifyAsync(&a.callback); }},
        {"reopenDeviceAsync", [&] { return f.reopenDeviceAsync(&a.callback); }},
        {"configureSecureAsync", [&] { return f.configureSecureAsync(true, false, &a.callback); }},
    };
}

// The same key buffer serves as both key arguments, since no row gets far enough for the values to
// matter. The two stream rows share a.in and nothing rewinds it, so a call that did read it would
// change what the next one finds.
std::vector<Row> cdRows(const zyk::CCD& f, Arguments& a) {
    return {
        {"isCDEnabled", [&] { return f.isCDEnabled(a.flag); }},
        {"roundCDSize", [&] { return f.roundCDSize(1 << 20, a.u64); }},
        {"configureCD", [&] { return f.configureCD(1 << 20, false, a.key, a.key); }},
        {"configureCDAsync", [&] { return f.configureCDAsync(1 << 20, false, a.key, a.key, &a.callback); }},
        {"configureRemovableOnly", [&] { return f.configureRemovableOnly(a.key, a.key); }},
        {"configureRemovableOnlyAsync",
         [&] { return f.configureRemovableOnlyAsync(a.key, a.key, &a.callback); }},
        {"sendCDBlock", [&] { return f.sendCDBlock(a.block); }},
        {"sendSecureCDCommands", [&] { return f.sendSecureCDCommands(a.key, a.key); }},
        {"getCDDrive", [&] { return f.getCDDrive(a.text, a.size); }},
        {"getCDSize", [&] { return f.getCDSize(a.u64); }},
        {"getMinCDSize", [&] { return f.getMinCDSize(a.u64); }},
        {"getMaxCDSize", [&] { return f.getMaxCDSize(a.u64); }},
        {"burnImageFromFile", [&] { return f.burnImageFromFile("image.iso"); }},
        {"burnImageFromMemory", [&] { return f.burnImageFromMemory(a.block); }},
        {"burnImageFromStream", [&] { return f.burnImageFromStream(a.in); }},
        {"burnEncryptedImageFromFile",
         [&] { return f.burnEncryptedImageFromFile("image.iso", a.key, a.key); }},
        {"burnEncryptedImageFromMemory",
         [&] { return f.burnEncryptedImageFromMemory(a.block, sizeof(a.block), a.key, a.key); }},
        {"burnEncryptedImage", [&] { return f.burnEncryptedImage(a.in, a.key, a.key); }},
    };
}

// The rows run from top to bottom, so openExclusive comes before closeExclusive. The secure rows
// all receive the one session view of Arguments, which getSecureSession is handed as well.
std::vector<Row> directRows(const zyk::CDirectCommunication& f, Arguments& a) {
    return {
        {"executeSCSI", [&] { return f.executeSCSI(a.scsi); }},
        {"executeSCSICommand", [&] { return f.executeSCSICommand(a.scsi); }},
        {"executePrivate", [&] { return f.executePrivate(a.command); }},
        {"executePrivateCommand", [&] { return f.executePrivateCommand(a.command); }},
        {"openExclusive", [&] { return f.openExclusive(1); }},
        {"closeExclusive", [&] { return f.closeExclusive(); }},
        {"executeSecure", [&] { return f.executeSecure(a.command, a.session()); }},
        {"executeSecureCommand", [&] { return f.executeSecureCommand(a.command, a.session()); }},
        {"getSecureSession", [&] { return f.getSecureSession(a.session()); }},
    };
}

// Uses EXPECT rather than ASSERT so that one wrong status does not hide the rows after it. The
// facade name and the row name together tell which call failed, as the line number is the same for
// all.
void expectAll(const std::vector<Row>& rows, ZYKStatus expected, const char* facade) {
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), expected) << facade << "::" << row.name;
}

// Passwords the facade refuses itself, whatever the drive.
const char* const kSeventeen = "0123456789abcdefg";
// Seventeen characters, a null pointer and the empty string. Sixteen characters are not tried
// here, so the table does not pin down the longest password that is accepted.
const char* const kBadPasswords[] = {kSeventeen, nullptr, ""};

// Expects the same answer whether or not the drive has the feature, because the password is looked
// at first. On a facade without the feature this proves the order: testing the feature first would
// give 501 instead of 100.
void expectPasswordChecks(const zyk::CDeposit& deposit, const zyk::CTwin& twin, Arguments& a) {
    for (const char* password : kBadPasswords) {
        // The null test must come first, since building a std::string from a null pointer is
        // undefined. The quotes make the empty password visible in a failure message.
        SCOPED_TRACE(password == nullptr ? "null" : "\"" + std::string(password) + "\"");
        EXPECT_EQ(deposit.enterSafePartition(password, false), ZYK_WRONG_PARAMETERS);
        EXPECT_EQ(twin.getTwinData(password, a.pcId, a.twinData), ZYK_WRONG_PARAMETERS);
    }
}

// A default-built CZYK is attached to no drive, so each of the five facades made from it has to
// answer by itself.
TEST(FacadeRuleTest, EveryRowOfAFacadeOfADetachedHandleIs501AndItsOwnChecks100) {
    Arguments a;
    zyk::CZYK detached;
    zyk::CDeposit deposit(detached);
    zyk::CCookie cookie(detached);
    zyk::CTwin twin(detached);
    zyk::CCD cd(detached);
    zyk::CDirectCommunication direct(detached);
    expectAll(depositRows(deposit, a), ZYK_NOT_SUPPORTED, "CDeposit");
    expectAll(cookieRows(cookie, a), ZYK_NOT_SUPPORTED, "CCookie");
    expectAll(twinRows(twin, a), ZYK_NOT_SUPPORTED, "CTwin");
    expectAll(cdRows(cd, a), ZYK_NOT_SUPPORTED, "CCD");
    expectAll(directRows(direct, a), ZYK_NOT_SUPPORTED, "CDirectCommunication");
    // The same two facades that just answered 501 to the password "secret" must answer 100 to a
    // bad one, which shows that the argument check runs before the feature test.
    expectPasswordChecks(deposit, twin, a);
    // The null callback comes after the feature test.
    EXPECT_EQ(twin.reopenDeviceAsync(nullptr), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(twin.reconnectOrNotifyAsync(nullptr), ZYK_NOT_SUPPORTED);
    // Default-built facades are the same.
    expectAll(depositRows(zyk::CDeposit(), a), ZYK_NOT_SUPPORTED, "CDeposit()");
    // The temporary facade lives until the end of this full expression, so it is still there while
    // expectAll runs the closures that refer to it. Keeping the rows in a variable would leave
    // them with dangling references.
    expectAll(cdRows(zyk::CCD(), a), ZYK_NOT_SUPPORTED, "CCD()");
}

// The asynchronous methods take an optional last argument that reports whether the work was passed
// on. A caller needs it to know whether a callback can still arrive after an error status.
TEST(FacadeRuleTest, AsynchronousRefusalsSayTheyHandedNothingOn) {
    Arguments a;
    zyk::CTwin twin;
    zyk::CCD cd;
    zyk::CDeposit deposit;
    zyk::CZYK device;
    struct Case {
        const char* name;
        std::function<ZYKStatus(bool*)> call;
        // Kept for each case because the last one calls the device handle itself, not a facade,
        // and a detached handle answers that it is not connected rather than not supported.
        ZYKStatus expected;
    } cases[] = {
        {"CTwin::reopenDeviceAsync", [&](bool* h) { return twin.reopenDeviceAsync(&a.callback, h); },
         ZYK_NOT_SUPPORTED},
        {"CTwin::configureSecureAsync",
         [&](bool* h) { return twin.configureSecureAsync(true, true, &a.callback, h); }, ZYK_NOT_SUPPORTED},
        {"CCD::configureCDAsync",
         [&](bool* h) { return cd.configureCDAsync(0, false, a.key, a.key, &a.callback, h); },
         ZYK_NOT_SUPPORTED},
        {"CDeposit::removeAsync",
         [&](bool* h) { return deposit.removeAsync(nullptr, &a.callback, false, h); }, ZYK_NOT_SUPPORTED},
        {"CZYK::configureWriteProtectionAsync",
         [&](bool* h) { return device.configureWriteProtectionAsync(true, &a.callback, false, h); },
         ZYK_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        // Starts as true so that the refusing method has to write false. Starting at false would
        // let a method pass that never touches the flag.
        bool handedOn = true;
        EXPECT_EQ(c.call(&handedOn), c.expected) << c.name;
        EXPECT_FALSE(handedOn) << c.name;
    }
}

TEST(FacadeRuleTest, CDAssignmentCopiesAndSurvivesSelfAssignment) {
    zyk::CCD cd;
    zyk::CCD& same = cd;
    // Assigning through a second reference to the same object makes this a true self-assignment
    // without writing cd = cd, which compilers may warn about.
    cd = same;
    bool enabled = false;
    EXPECT_EQ(cd.isCDEnabled(enabled), ZYK_NOT_SUPPORTED);
    zyk::CCD other(cd);
    // other already holds a copy of cd, so this covers assignment over an existing value as well
    // as copy construction. The status shows that the result is still a detached facade.
    other = cd;
    EXPECT_EQ(other.isCDEnabled(enabled), ZYK_NOT_SUPPORTED);
}

// Drives discovered by the toolkit on a temporary machine.
class FacadeDriveTest : public zyktest::ToolkitMachineTest {
protected:
    // SetUp calls this once the object is fully built, so a derived fixture's override takes
    // effect. A call from the constructor would reach this version instead.
    virtual unsigned int initFlags() const { return 0; }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        // ZYKSDKInit takes the flags by address, so they need a variable of their own. The machine
        // is adopted with the same flags before the toolkit starts.
        unsigned int flags = initFlags();
        zyktest::adoptMachine(flags);
        zyk::ZYKSDKInit(&flags);
        m_listener.startListening();
    }
    void TearDown() override {
        // The listener stops while the toolkit is still initialised, and the machine goes last,
        // because the toolkit works on it until ZYKSDKFini returns.
        m_listener.stopListening();
        zyk::ZYKSDKFini();
        ToolkitMachineTest::TearDown();
    }
    // Makes and plugs the drive and waits for it to be reported; a detached handle when it is
    // not. Drives are plugged one at a time, so the latest arrival is this one.
    zyk::CZYK plug(const qmsim::DriveProfile& profile, const std::string& name) {
        qmtest::makeDrive(machine(), name, profile);
        zyk::CZYK device;
        // Counted before plugging. If the arrival came in before the count was taken, the wait
        // below would be for one arrival more than will ever come.
        size_t before = m_listener.count(0);
        // An empty result means the plug itself failed, and the short circuit then skips the wait.
        // Both failures return the detached handle, which callers detect by comparing with a
        // default-built CZYK.
        if (qmtest::plugDrive(name).empty() || !m_listener.waitFor(0, before + 1))
            return device;
        // Kind 0 is an arrival. Each one found is attached in turn and replaces the one before, so
        // the handle ends on the last arrival in the list.
        for (const zyktest::Heard& heard : m_listener.heard())
            if (heard.kind == 0)
                device.attach(heard.device);
        return device;
    }
    // Builds a profile that differs from the test default in serial, firmware and the absence of a
    // HID interface, then leaves the plugging and waiting to the other overload.
    zyk::CZYK plug(const std::string& name, const char* serial, const char* firmware) {
        qmsim::DriveProfile profile = qmtest::testDriveProfile(serial, 0);
        profile.firmware = firmware;
        profile.hid = false;
        return plug(profile, name);
    }

    RecordingListener m_listener;
};

TEST_F(FacadeDriveTest, RuleOrderOnDrivesWithAndWithoutTheFeatures) {
    Arguments a;
    zyk::CZYK old = plug("old", "FCDR000000000250", "2.50");
    zyk::CZYK current = plug("cur", "FCDR000000000452", "4.52");
    // Without this check a drive that was never reported would still give 501 below, and the 2.50
    // half of the test would pass without having met a drive.
    ASSERT_NE(old, zyk::CZYK());
    ASSERT_NE(current, zyk::CZYK());

    // 2.50: no Deposit API, no Twin API.
    zyk::CDeposit oldDeposit(old);
    zyk::CTwin oldTwin(old);
    bool flag = false;
    uint32_t maximum = 0, used = 0;
    EXPECT_EQ(oldDeposit.isLoggedIn(flag), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(oldDeposit.getPasswordAttempts(maximum, used), ZYK_NOT_SUPPORTED);
    // The same call with the same null callback gives 100 on the 4.52 drive further down. The pair
    // fixes the order: feature first, callback second.
    EXPECT_EQ(oldTwin.reopenDeviceAsync(nullptr), ZYK_NOT_SUPPORTED);
    {
        SCOPED_TRACE("2.50");
        expectPasswordChecks(oldDeposit, oldTwin, a);
    }

    // 4.52 has the twin: the null callback is refused after the feature test passed.
    zyk::CDeposit deposit(current);
    zyk::CTwin twin(current);
    EXPECT_EQ(twin.reopenDeviceAsync(nullptr), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(twin.reconnectOrNotifyAsync(nullptr), ZYK_WRONG_PARAMETERS);
    {
        SCOPED_TRACE("4.52");
        expectPasswordChecks(deposit, twin, a);
    }
}

// Another maker's stick is reported only with the identification list (init flag 0x1000).
class FacadeForeignDriveTest : public FacadeDriveTest {
protected:
    // Overriding the flags is enough, because the inherited SetUp reads them through this virtual
    // function before it initialises the toolkit.
    unsigned int initFlags() const override { return zyk::INIT_FLAG_IDENTIFY_LIST; }
};

TEST_F(FacadeForeignDriveTest, AnotherMakersStickHasNeitherCDNorTwin) {
    Arguments a;
    qmsim::DriveProfile profile = qmtest::testDriveProfile("FCDR0000000000F2", 0);
    profile.vendor = "Acme";
    profile.product = "Stick";
    profile.foreign = true;
    profile.hid = false;
    zyk::CZYK stick = plug(profile, "foreign");
    // A detached handle would also refuse every row below with 501. This check and the kind check
    // prove that the refusals come from a stick that was really found.
    ASSERT_NE(stick, zyk::CZYK());
    int kind = -1;
    ASSERT_EQ(stick.getKind(kind), ZYK_OK);
    ASSERT_EQ(kind, 2);
    // The facade is a temporary that lasts through the whole call, so the rows may refer to it.
    expectAll(cdRows(zyk::CCD(stick), a), ZYK_NOT_SUPPORTED, "CCD");
    expectAll(twinRows(zyk::CTwin(stick), a), ZYK_NOT_SUPPORTED, "CTwin");
}

} // namespace
