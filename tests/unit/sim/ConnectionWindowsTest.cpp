// Windows in the service's directory go with what registered them: with the process's inbox
// when it has one, else with the connection that registered them.
#include "MachineFixture.h"
#include "RawServiceClient.h"
#include "sim/machine/WinCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace qmsim;

constexpr uint16_t kWindows = static_cast<uint16_t>(proto::Family::Windows);

class ConnectionWindows : public qmtest::MachineTest {
protected:
    // A connection that has said hello as this process.
    std::unique_ptr<qmtest::RawServiceClient> connect() {
        auto c = std::make_unique<qmtest::RawServiceClient>(machine().folder());
        EXPECT_EQ(c->hello(), 0);
        return c;
    }
    // Registers a top-level window over `c` with a handle the service handed out.
    uint64_t registerWindow(qmtest::RawServiceClient& c, const std::string& caption) {
        std::string body;
        EXPECT_EQ(c.call(kWindows, proto::kWinAllocHandles, proto::Writer(), &body), 0);
        uint64_t hwnd = proto::Reader(body).u64();
        proto::Writer w;
        w.u64(hwnd).u64(0).u64(0).u32(1).u32(0x10000000).u32(0).str("TestClass").str(caption);
        w.u32(0).u32(0).u32(100).u32(100).u64(0); // rectangle and control id
        EXPECT_EQ(c.call(kWindows, proto::kWinRegister, w), 0);
        return hwnd;
    }
    bool listed(uint64_t hwnd) { return machine().server()->service().windows().info(hwnd).has_value(); }
    // Closes `c` and waits (bounded) until the service has ended its session.
    void hangUp(std::unique_ptr<qmtest::RawServiceClient>& c) {
        size_t before = machine().server()->sessionCount();
        c.reset();
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (machine().server()->sessionCount() >= before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_LT(machine().server()->sessionCount(), before) << "the service never ended the session";
    }
};

TEST_F(ConnectionWindows, WithoutAnInboxTheyGoWithTheirConnection) {
    auto first = connect();
    auto second = connect();
    uint64_t a = registerWindow(*first, "first's");
    uint64_t b = registerWindow(*second, "second's");
    ASSERT_TRUE(listed(a));
    ASSERT_TRUE(listed(b));
    hangUp(first);
    EXPECT_FALSE(listed(a)) << "the window of the connection that ended";
    EXPECT_TRUE(listed(b)) << "another connection's window stays";
    std::vector<WindowEntry> all = machine().server()->service().windows().list(0, true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].caption, "second's");
    hangUp(second);
    EXPECT_TRUE(machine().server()->service().windows().list(0, true).empty());
}

TEST_F(ConnectionWindows, WithAnInboxTheyGoWithTheInbox) {
    auto inbox = connect();
    ASSERT_TRUE(inbox->send(kWindows, proto::kWinAttach, proto::Writer()));
    std::string push;
    ASSERT_TRUE(inbox->frame(&push)) << "the service confirms the inbox with a push";
    auto requests = connect();
    uint64_t w = registerWindow(*requests, "owned by the process");
    hangUp(requests);
    EXPECT_TRUE(listed(w)) << "the process is still there: its inbox is open";
    hangUp(inbox);
    EXPECT_FALSE(listed(w));
}

} // namespace
