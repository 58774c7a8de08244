// How the poll implementation merges device events: which broadcasts count as the same device,
// how counts and windows grow, and that no arrival is lost behind a pending removal.
#include "ToolkitMachine.h"

#include "DeviceEvent.h"
#include "DeviceEventWin.h"
#include "DevicePollImpl.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A poll whose pump does nothing, so registered events are not processed and stay in the list for
// the test to look at.
class QuietPollImpl : public zyk::CDevicePollImpl {
public:
    void pump() override {}
    std::vector<zyk::CDeviceEvent*> pending() {
        // The list is copied under the poll's own lock. The pointers still belong to the poll and
        // must not be deleted or used after it is gone.
        zyk::CWinCriticalSectionLock guard(m_lock);
        return std::vector<zyk::CDeviceEvent*>(m_events.begin(), m_events.end());
    }
};

enum class Kind { Arrival, Removal };

struct Broadcast {
    Kind kind;
    unsigned int mask; // drive bits; 0 for a HID interface
    const char* path;  // HID interface path, or null
    int deviceType;
};

// Builds the event for one broadcast. The caller passes it on by reference and it dies at the end
// of that statement, so what stays pending has to be the poll's own copy.
std::unique_ptr<zyk::CDeviceEvent> make(const Broadcast& b) {
    std::unique_ptr<zyk::CDeviceEvent> event;
    if (b.kind == Kind::Arrival)
        event = std::make_unique<zyk::CDeviceEventConnectWin>(8);
    else
        event = std::make_unique<zyk::CDeviceEventDisconnectWin>();
    event->params().m_nDriveMask = b.mask;
    event->params().m_nDeviceType = b.deviceType;
    if (b.path != nullptr)
        event->params().setPath(b.path, zyk::DEVICE_TYPE_ANY, -1);
    return event;
}

struct MergeCase {
    const char* name;
    std::vector<Broadcast> broadcasts;
    size_t pending; // events left pending
    // A new event starts at 0, and each removal or arrival merged as a change adds 1.
    int firstCount; // the count of the first pending event
};

// The two paths differ only in the instance part, "one" against "two", which is enough to keep
// their events apart.
constexpr const char* kHid1 = "\\\\?\\hid#vid_0a3f&pid_0330#7&one&0&0000#{hid}";
constexpr const char* kHid2 = "\\\\?\\hid#vid_0a3f&pid_0330#7&two&0&0000#{hid}";

// Mask 8 is D: and 16 is E:. For D:, an arrival gives count 0, a removal makes it 1 and the next
// arrival 2, all in one event. Starting with a removal, the arrival is queued as a second event,
// and a further removal is merged, leaving two events with the first at count 1.
const MergeCase kCases[] = {
    {"RepeatedArrivalChangesNothing", {{Kind::Arrival, 8, nullptr, 6}, {Kind::Arrival, 8, nullptr, 6}}, 1, 0},
    {"RemovalIntoArrivalCounts", {{Kind::Arrival, 8, nullptr, 6}, {Kind::Removal, 8, nullptr, 0}}, 1, 1},
    {"ChurnCountsTwo",
     {{Kind::Arrival, 8, nullptr, 6}, {Kind::Removal, 8, nullptr, 0}, {Kind::Arrival, 8, nullptr, 6}},
     1,
     2},
    {"OtherLetterStaysApart", {{Kind::Arrival, 8, nullptr, 6}, {Kind::Arrival, 16, nullptr, 6}}, 2, 0},
    {"ArrivalQueuesBehindPendingRemoval",
     {{Kind::Removal, 8, nullptr, 0}, {Kind::Arrival, 8, nullptr, 6}},
     2,
     0},
    {"SecondArrivalBehindRemovalMergesWithTheFirst",
     {{Kind::Removal, 8, nullptr, 0}, {Kind::Arrival, 8, nullptr, 6}, {Kind::Removal, 8, nullptr, 0}},
     2,
     1},
    {"TwoHidInterfacesStayApart", {{Kind::Arrival, 0, kHid1, 4}, {Kind::Arrival, 0, kHid2, 4}}, 2, 0},
    {"HidRemovalOfAnotherInterfaceStaysApart",
     {{Kind::Arrival, 0, kHid1, 4}, {Kind::Removal, 0, kHid2, 0}},
     2,
     0},
    {"HidRemovalOfTheSameInterfaceCounts",
     {{Kind::Arrival, 0, kHid1, 4}, {Kind::Removal, 0, kHid1, 0}},
     1,
     1},
};

// Without this, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceEventMergeTest : public zyktest::ToolkitMachineTest,
                             public ::testing::WithParamInterface<MergeCase> {};

TEST_P(DeviceEventMergeTest, PendingEventsAfterTheBroadcasts) {
    QuietPollImpl poll;
    for (const Broadcast& b : GetParam().broadcasts)
        poll.RegisterEvent(*make(b));
    auto pending = poll.pending();
    // Fatal on purpose: reading the front of an empty list below would be undefined.
    ASSERT_EQ(pending.size(), GetParam().pending);
    EXPECT_EQ(pending.front()->getCount(), GetParam().firstCount);
}

INSTANTIATE_TEST_SUITE_P(Broadcasts, DeviceEventMergeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique and made of letters and digits.
                             return std::string(info.param.name);
                         });

class DeviceEventWindowTest : public zyktest::ToolkitMachineTest {};

// Windows by device type for the XP base of 8, and the base doubling once the count reaches 2.
TEST_F(DeviceEventWindowTest, WindowsByTypeAndDoublingAtTheSecondRepeat) {
    struct Row {
        int type;
        int threshold;
        DWORD window;
    } rows[] = {{zyk::DEVICE_TYPE_CDROM, 2, 6000},
                {zyk::DEVICE_TYPE_HID, 2, 8000},
                {zyk::DEVICE_TYPE_REMOVABLE, 4, 12000}};
    // With base 8 the windows come to 750, 1000 and 1500 for each unit of the base: 8 * 750 = 6000
    // for a CD.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        zyk::CDeviceEventConnectWin event(8);
        event.params().m_nDeviceType = row.type;
        EXPECT_EQ(event.threshold(), row.threshold);
        EXPECT_EQ(event.timeWindow(), row.window);
        zyk::CDeviceEventDisconnectWin removal;
        zyk::CDeviceEventConnectWin arrival(8);
        // The first change brings the count to 1 and leaves the window alone. The arrival brings
        // it to 2 and doubles it, so a CD goes from 6000 to 12000.
        event.onEvent(removal);
        EXPECT_EQ(event.timeWindow(), row.window);
        event.onEvent(arrival);
        EXPECT_EQ(event.getCount(), 2);
        EXPECT_EQ(event.timeWindow(), 2 * row.window);
        event.onEvent(removal);
        // The third change does not double again: a CD stays at 12000 and does not reach 24000.
        EXPECT_EQ(event.timeWindow(), 2 * row.window);
    }
}

TEST_F(DeviceEventWindowTest, CloneStartsValidationAgainAndKeepsTheRest) {
    zyk::CDeviceEventConnectWin event(6);
    event.params().m_nDriveMask = 8;
    event.params().m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    // The caller owns a clone, so it goes straight into a smart pointer.
    std::unique_ptr<zyk::CDeviceEvent> copy(event.clone());
    // The clone comes back as the base type. A null result here would mean it had lost its connect
    // type.
    auto* win = dynamic_cast<zyk::CDeviceEventConnectWin*>(copy.get());
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->state(), zyk::CDeviceEventConnectWin::STATE_VALIDATE);
    // The base was 6 in the original, not the 8 used in the other tests, so the value has to come
    // from the copy.
    EXPECT_EQ(win->windowBase(), 6);
    EXPECT_EQ(win->params().m_nDriveMask, 8u);
    EXPECT_TRUE(win->isSameEvent(event));
}

} // namespace

#include "DevicePollWinHID.h"

#include <cstddef>
#include <cstring>

namespace {

// The interface name of a broadcast is read within the broadcast's own size, terminated or not.
TEST(InterfaceBroadcastName, ReadWithinTheBroadcastsSize) {
    // The literal "abc\0xyz" has 7 characters and its own terminator, which makes the 8 bytes
    // sent. The name ends at the first zero or at the broadcast's size, whichever comes first.
    struct Row {
        const char* name;
        const char* bytes; // the name's bytes as sent
        size_t sent;       // how many of them the size covers
        const char* expected;
    } rows[] = {
        {"Terminated", "abc\0xyz", 8, "abc"},
        {"UnterminatedWithinTheSize", "abcdef", 3, "abc"},
        {"NoRoomForAName", "abc", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        alignas(DEV_BROADCAST_DEVICEINTERFACE_A) unsigned char buffer[128];
        // With this filling, a read past the size would show up as "abcZZZ" in place of "abc".
        std::memset(buffer, 'Z', sizeof(buffer)); // no terminator after what was sent
        auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buffer);
        // The name is a trailing array, so its start is taken by offset. The structure's full size
        // would also count the array's declared element and padding.
        const size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
        std::memcpy(buffer + offset, row.bytes, row.sent);
        b->dbcc_size = DWORD(offset + row.sent);
        b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        EXPECT_EQ(zyk::interfaceNameOf(*b), std::string(row.expected));
    }
    // A size smaller than the header names nothing.
    alignas(DEV_BROADCAST_DEVICEINTERFACE_A) unsigned char small[64] = {};
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(small);
    // Smaller than the offset of the name, so subtracting the two as unsigned numbers would wrap
    // to a huge length. The size has to be compared first.
    b->dbcc_size = 4;
    EXPECT_EQ(zyk::interfaceNameOf(*b), std::string());
}

} // namespace
