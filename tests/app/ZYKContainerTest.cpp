// The monitor's device framework: the container of proxies keyed by serial, the listener
// adapter between device events and the client, and the hidden notification window that hears
// the toolkit's device messages.
#include "MonitorTestSupport.h"

#include "ZYKImpl.h"

#include <cstring>

namespace {

using montest::DeviceWatcher;
using montest::RecordingClient;

// The two serials differ only in their last character, so a match on part of the text would show
// up as a mix-up.
constexpr const char* kSerialA = "CONT00000000000A";
constexpr const char* kSerialB = "CONT00000000000B";

// A device object the toolkit never saw: enough for its serial and its handle.
struct FakeDevice {
    explicit FakeDevice(const char* serial)
        : impl(zyktest::removableParams(serial, zyk::CVersion("4.30"), 'E')) {
        handle.attach(&impl);
    }
    // The order of these members matters: handle is destroyed before impl, so it never points at a
    // device that is already gone.
    zyk::CZYKImpl impl;
    zyk::CZYK handle;
};

// Proxies that count their destruction.
class CountedProxy : public CZYKProxy {
public:
    // The counter belongs to the fixture, so that a proxy's end can still be seen after the proxy
    // itself is gone.
    explicit CountedProxy(int* deleted) : m_deleted(deleted) {}
    ~CountedProxy() override { ++*m_deleted; }

private:
    int* m_deleted;
};

class CZYKContainerTest : public montest::MonitorMachineTest {
protected:
    void SetUp() override {
        MonitorMachineTest::SetUp();
        // Each proxy the container asks the factory for is now a counted one. The container
        // receives a bare pointer and deletes the proxy itself, which the tests read from
        // m_deleted.
        m_factory.proxy = [this] { return new CountedProxy(&m_deleted); };
    }
    // The container is a single shared instance, the same one the listeners and the notification
    // window work on.
    CZYKContainer& container() { return *CZYKContainer::Instance(); }
    int m_deleted = 0;
};

TEST_F(CZYKContainerTest, AddStoresTheProxyUnderTheSerialAndAnswersItsOwnCopy) {
    FakeDevice a(kSerialA);
    LPCSTR key = container().Add(&a.handle);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, kSerialA);
    // Compares addresses, not text: the key must be the container's own copy, independent of the
    // caller's string.
    EXPECT_NE(key, kSerialA);
    CZYKProxy* proxy = container().Get(kSerialA);
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->GetCZYK() == a.handle);
    EXPECT_EQ(container().FindProxy(&a.handle), proxy);
    // This too compares addresses; the answer is the very pointer Add gave out.
    EXPECT_EQ(container().FindSerial(&a.handle), key) << "the same text, not a copy";
    // Unknown, empty and null arguments are all ordinary misses that answer null.
    EXPECT_EQ(container().Get(kSerialB), nullptr);
    EXPECT_EQ(container().Get(""), nullptr);
    EXPECT_EQ(container().Get(nullptr), nullptr);
    EXPECT_EQ(container().FindProxy(nullptr), nullptr);
    EXPECT_EQ(container().FindSerial(nullptr), nullptr);
}

TEST_F(CZYKContainerTest, TheSameSerialTwiceLeavesOneEntryHoldingTheSecondProxy) {
    // Two separate devices that report the same serial.
    FakeDevice first(kSerialA), second(kSerialA);
    LPCSTR key1 = container().Add(&first.handle);
    CZYKProxy* proxy1 = container().Get(kSerialA);
    LPCSTR key2 = container().Add(&second.handle);
    CZYKProxy* proxy2 = container().Get(kSerialA);
    ASSERT_NE(proxy2, nullptr);
    // proxy1 has been deleted by now, so only its address is compared and it is not used
    // otherwise.
    EXPECT_NE(proxy1, proxy2);
    // Replacing the proxy leaves the key text in place, so a pointer handed out by the first Add
    // stays valid.
    EXPECT_EQ(key1, key2) << "the entry's text stays where it was";
    EXPECT_TRUE(proxy2->GetCZYK() == second.handle);
    EXPECT_EQ(m_deleted, 1) << "the replaced proxy is deleted";
    // The lookup goes from the handle to its serial and from there to the entry, so the first
    // device leads to the second device's proxy.
    EXPECT_EQ(container().FindProxy(&first.handle), proxy2) << "found by serial";
}

TEST_F(CZYKContainerTest, AddWithoutSerialOrFactoryKeepsNothing) {
    // A handle with no device attached has no serial to be stored under.
    zyk::CZYK detached;
    EXPECT_EQ(container().Add(&detached), nullptr);
    EXPECT_EQ(container().Add(nullptr), nullptr);
    // Add has the proxy made before it finds that there is no serial, so both failed calls cost
    // one proxy each, and both must be deleted again.
    EXPECT_EQ(m_factory.proxiesMade, 2);
    EXPECT_EQ(m_deleted, 2) << "the proxies made for them are deleted";

    FakeDevice a(kSerialA);
    // Without a factory no proxy can be made, so even a device with a good serial is not stored.
    // The factory is put back before the lookup.
    CZYKFactoryHolder::Instance()->SetFactory(nullptr);
    EXPECT_EQ(container().Add(&a.handle), nullptr);
    CZYKFactoryHolder::Instance()->SetFactory(&m_factory);
    EXPECT_EQ(container().Get(kSerialA), nullptr);
}

TEST_F(CZYKContainerTest, RemoveByDeviceDeletesOnlyThatDrivesProxy) {
    FakeDevice a(kSerialA), b(kSerialB);
    ASSERT_NE(container().Add(&a.handle), nullptr);
    ASSERT_NE(container().Add(&b.handle), nullptr);
    zyk::CZYK detached;
    // Neither a handle without a device nor a null pointer may touch the entries that are there.
    container().RemoveByDevice(&detached);
    container().RemoveByDevice(nullptr);
    EXPECT_EQ(m_deleted, 0);
    container().RemoveByDevice(&a.handle);
    EXPECT_EQ(m_deleted, 1);
    EXPECT_EQ(container().Get(kSerialA), nullptr);
    EXPECT_NE(container().Get(kSerialB), nullptr);
    // Only the second drive is left, so the count goes from 1 to 2.
    container().RemoveAll();
    EXPECT_EQ(m_deleted, 2);
    EXPECT_EQ(container().Get(kSerialB), nullptr);
}

// ---- listener ---------------------------------------------------------------------------

class RefusingListener : public CZYKListener {
public:
    explicit RefusingListener(CZYKContainer* container) : CZYKListener(container) {}
    // Refuses each proxy it is shown and remembers it, so a test can tell a refusal from a call
    // that never came.
    bool Accept(CZYKProxy* proxy) override {
        accepted.push_back(proxy);
        return false;
    }
    std::vector<CZYKProxy*> accepted;
};

// Checks, when told of a removal, that the container still holds the drive.
class RemovalProbe : public RecordingClient {
public:
    using RecordingClient::RecordingClient;
    void OnRemoved(LPCSTR serial) override {
        // Looked up before the call is passed on, while the removal is still being reported.
        heldAtRemoval = CZYKContainer::Instance()->Get(serial) != nullptr;
        RecordingClient::OnRemoved(serial);
    }
    bool heldAtRemoval = false;
};

class CZYKListenerTest : public CZYKContainerTest {
protected:
    void SetUp() override {
        CZYKContainerTest::SetUp();
        // The listener gets its client from the factory. m_probe keeps the address of the one made
        // last, so a test can question the client its listener is using.
        m_factory.client = [this] {
            m_probe = new RemovalProbe(m_log);
            return m_probe;
        };
    }
    // Shared with the client, so the order of its calls can be read here without going through the
    // client.
    std::shared_ptr<std::vector<std::string>> m_log = std::make_shared<std::vector<std::string>>();
    RemovalProbe* m_probe = nullptr;
};

TEST_F(CZYKListenerTest, TheClientIsMadeAndStartedByTheConstructor) {
    {
        // The block ends this listener before the factory is changed for the next one.
        CZYKListener listener(&container());
        EXPECT_EQ(listener.GetClient(), m_probe);
        EXPECT_EQ(listener.GetContainer(), &container());
        EXPECT_TRUE(listener.Run());
        // The single "start" comes from the constructor; calling Run has not added another.
        EXPECT_EQ(*m_log, std::vector<std::string>{"start"});
    }
    // Without a client nothing reaches the container.
    m_factory.client = [] { return nullptr; };
    // The factory now answers null, so this listener has no client and drops the arrival before a
    // proxy is stored.
    CZYKListener bare(&container());
    FakeDevice a(kSerialA);
    bare.OnArrival(&a.handle);
    EXPECT_EQ(container().Get(kSerialA), nullptr);
}

TEST_F(CZYKListenerTest, ArrivalRemovalAndReconnectionReachTheClientInOrder) {
    CZYKListener listener(&container());
    FakeDevice a(kSerialA);
    listener.OnArrival(&a.handle);
    CZYKProxy* first = container().Get(kSerialA);
    ASSERT_NE(first, nullptr);

    // The same handle comes back. The container makes a second proxy and deletes the first, so two
    // have been made and one deleted.
    listener.OnReconnect(&a.handle);
    CZYKProxy* second = container().Get(kSerialA);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_deleted, 1) << "the proxy is made anew";
    EXPECT_EQ(m_factory.proxiesMade, 2);

    listener.OnRemoval(&a.handle);
    // The client can still look the drive up by its serial while it handles the removal;
    // afterwards the entry is gone.
    EXPECT_TRUE(m_probe->heldAtRemoval) << "the client is told before the container forgets";
    EXPECT_EQ(container().Get(kSerialA), nullptr);
    EXPECT_EQ(*m_log, (std::vector<std::string>{"start", std::string("arrived ") + kSerialA,
                                                std::string("reconnected ") + kSerialA,
                                                std::string("removed ") + kSerialA}));
}

TEST_F(CZYKListenerTest, RemovalOfADriveNeverSeenReachesNoClientAndRemovesNothing) {
    CZYKListener listener(&container());
    FakeDevice a(kSerialA), b(kSerialB);
    listener.OnArrival(&a.handle);
    // This drive never arrived, so there is no entry to report. The one that did arrive must stay
    // as it is.
    listener.OnRemoval(&b.handle);
    EXPECT_NE(container().Get(kSerialA), nullptr);
    EXPECT_EQ(m_deleted, 0);
    EXPECT_EQ(*m_log, (std::vector<std::string>{"start", std::string("arrived ") + kSerialA}));
}

TEST_F(CZYKListenerTest, ARefusedDriveIsKeptButNotReported) {
    RefusingListener listener(&container());
    FakeDevice a(kSerialA);
    listener.OnArrival(&a.handle);
    CZYKProxy* proxy = container().Get(kSerialA);
    ASSERT_NE(proxy, nullptr);
    // Accept is asked with the proxy that is already in the container, so refusing stops the
    // report to the client but not the storing.
    EXPECT_EQ(listener.accepted, std::vector<CZYKProxy*>{proxy});
    EXPECT_EQ(*m_log, std::vector<std::string>{"start"});
}

// ---- notification window ----------------------------------------------------------------

class CZYKNotifyWndTest : public CZYKListenerTest {
protected:
    // Made on first use, so a test can plug in a drive before the window exists. It is destroyed
    // by the tear-down hook, not left to the fixture's own destruction, which comes after
    // TearDown.
    CZYKNotifyWnd& window() {
        if (!m_window) {
            m_window = std::make_unique<CZYKNotifyWnd>();
            atTearDown([this] { m_window.reset(); });
        }
        return *m_window;
    }
    std::unique_ptr<CZYKNotifyWnd> m_window;
};

TEST_F(CZYKNotifyWndTest, TheWindowIsAHiddenSmallChildOfTheDesktop) {
    ASSERT_TRUE(window().CreateNotifyWindow());
    HWND hwnd = window().GetSafeHwnd();
    ASSERT_TRUE(IsWindow(hwnd));
    // The mask takes out three styles and expects only WS_CHILD to remain: a child window, not
    // visible and without a caption.
    EXPECT_EQ(DWORD(GetWindowLongA(hwnd, GWL_STYLE)) & (WS_CHILD | WS_VISIBLE | WS_CAPTION), DWORD(WS_CHILD));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetDlgCtrlID(hwnd), int(CZYKNotifyWnd::kControlId));
    RECT r{};
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right - r.left, 20);
    EXPECT_EQ(r.bottom - r.top, 20);
}

TEST_F(CZYKNotifyWndTest, DrivesPluggedAndUnpluggedReachTheClient) {
    makeDrive("a", kSerialA);
    makeDrive("b", kSerialB);
    // Plugged in before the window is created, so its arrival has to come from the registration.
    // Drive b below is plugged in afterwards and takes the ordinary way.
    ASSERT_NE(plug("a"), 0);
    ASSERT_TRUE(window().CreateNotifyWindow());
    // Registered while "a" is connected: it hears of it at once.
    const std::string arrivedA = std::string("arrived ") + kSerialA,
                      arrivedB = std::string("arrived ") + kSerialB;
    // Looks for one line anywhere in the log, so other entries before or after it do not matter.
    auto logged = [this](const std::string& line) {
        return std::find(m_log->begin(), m_log->end(), line) != m_log->end();
    };
    // Device messages reach the window only while this thread handles messages, so the test pumps
    // until the line appears instead of reading the log at once.
    ASSERT_TRUE(montest::pumpUntil([&] { return logged(arrivedA); })) << ::testing::PrintToString(*m_log);
    ASSERT_NE(plug("b"), 0);
    ASSERT_TRUE(montest::pumpUntil([&] { return logged(arrivedB); })) << ::testing::PrintToString(*m_log);
    ASSERT_NE(container().Get(kSerialB), nullptr);

    ASSERT_EQ(qmtest::unplugDrive("b"), 0u);
    ASSERT_TRUE(montest::pumpUntil([&] { return logged(std::string("removed ") + kSerialB); }));
    EXPECT_EQ(container().Get(kSerialB), nullptr);
    EXPECT_NE(container().Get(kSerialA), nullptr);
}

// A transparent reconnection brings the drive back as a reconnection: the container holds a
// proxy made anew for it, and the client is not told of a removal.
TEST_F(CZYKNotifyWndTest, AReconnectionMakesTheProxyAnew) {
    makeDrive("a", kSerialA);
    ASSERT_NE(plug("a"), 0);
    ASSERT_TRUE(window().CreateNotifyWindow());
    const std::string arrived = std::string("arrived ") + kSerialA;
    const std::string reconnected = std::string("reconnected ") + kSerialA;
    auto logged = [this](const std::string& line) {
        return std::find(m_log->begin(), m_log->end(), line) != m_log->end();
    };
    ASSERT_TRUE(montest::pumpUntil([&] { return logged(arrived); })) << ::testing::PrintToString(*m_log);
    CZYKProxy* before = container().Get(kSerialA);
    ASSERT_NE(before, nullptr);
    // A handle of its own: the proxy it came from is deleted during the reconnection and must not
    // be used after that.
    zyk::CZYK device = before->GetCZYK();
    ASSERT_TRUE(device.reconnect(false, false, nullptr));
    ASSERT_TRUE(montest::pumpUntil([&] { return logged(reconnected); })) << ::testing::PrintToString(*m_log);
    CZYKProxy* after = container().Get(kSerialA);
    ASSERT_NE(after, nullptr);
    // One proxy deleted and another found under the same serial: the entry was replaced. The new
    // proxy must refer to the same device as before.
    EXPECT_EQ(m_deleted, 1) << "the old proxy went";
    EXPECT_TRUE(after->GetCZYK() == device);
    EXPECT_FALSE(logged(std::string("removed ") + kSerialA)) << ::testing::PrintToString(*m_log);
}

TEST_F(CZYKNotifyWndTest, DeviceMessagesWithUnknownIdsAreIgnored) {
    ASSERT_TRUE(window().CreateNotifyWindow());
    HWND hwnd = window().GetSafeHwnd();
    for (UINT message :
         {zyk::WM_ZYK_DEVICE_CONNECTED, zyk::WM_ZYK_DEVICE_DISCONNECTED, zyk::WM_ZYK_DEVICE_RECONNECTED})
        EXPECT_EQ(SendMessageA(hwnd, message, 0xFFFFFF, 0), 0);
    EXPECT_EQ(*m_log, std::vector<std::string>{"start"});
    // The id is looked up before anything is made, so an unknown one causes no proxy, no call to
    // the client and an answer of 0.
    EXPECT_EQ(m_factory.proxiesMade, 0);
}

TEST_F(CZYKNotifyWndTest, RunLoopsUntilQuitThenAnswersTrueWithTheQuitStillPosted) {
    ASSERT_TRUE(CZYKNotifyWnd::CanAccessDevices());
    // Posted before Run is called, so the loop has its reason to end waiting and the test cannot
    // hang.
    PostQuitMessage(5);
    EXPECT_TRUE(window().Run());
    // The test did not create the window itself, so it was Run that did, and it leaves the window
    // standing.
    EXPECT_TRUE(IsWindow(window().GetSafeHwnd()));
    MSG m;
    // Run consumed the quit and has to post it again for the loop around it. It is taken out here
    // with its code 5 still intact, which also keeps it from ending a later message loop on this
    // thread.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 5u);
}

// Raw access to C:, or the privileged helper, or a platform where the question does not arise.
struct AccessCase {
    const char* name;
    const char* profile;
    bool administrator;
    bool helper;
    bool expected;
};

class CZYKNotifyWndAccessTest : public montest::MonitorMachineTest,
                                public ::testing::WithParamInterface<AccessCase> {};

TEST_P(CZYKNotifyWndAccessTest, ComputedFromThePlatformRawAccessAndTheHelper) {
    const AccessCase& c = GetParam();
    qmtest::MachineOptions options;
    options.profile = c.profile;
    options.administrator = c.administrator;
    switchMachine(options);
    // The helper is not among the machine options, so it is written into the profile after the
    // switch. The reload then makes the change count before access is computed.
    current().editProfile([&](qmsim::Profile& p) { p.accessHelper = c.helper; });
    qmplat::reloadMachine();
    EXPECT_EQ(CZYKNotifyWnd::ComputeDeviceAccess(), c.expected);
}

// On xp-sp2 either administrator rights or the helper is enough, and a plain user with neither is
// refused, as on win7. The win98se and vista rows expect access for a plain user without the
// helper.
INSTANTIATE_TEST_SUITE_P(Profiles, CZYKNotifyWndAccessTest,
                         ::testing::Values(AccessCase{"XpAdministrator", "xp-sp2", true, false, true},
                                           AccessCase{"XpUserWithoutHelper", "xp-sp2", false, false, false},
                                           AccessCase{"XpUserWithHelper", "xp-sp2", false, true, true},
                                           AccessCase{"Win98User", "win98se", false, false, true},
                                           AccessCase{"VistaUser", "vista", false, false, true},
                                           AccessCase{"Win7UserWithoutHelper", "win7", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
