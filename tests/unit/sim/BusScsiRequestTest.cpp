// SCSI exchanges sent to the service as raw requests: the data phase is sized from the buffer
// the service really holds, and a length that does not fit the direction is refused as the
// pass-through path refuses it (ERROR_INVALID_PARAMETER), with the service still serving.
#include "MachineFixture.h"
#include "RawServiceClient.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/WinCodes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace qmsim;

constexpr uint16_t kBus = static_cast<uint16_t>(proto::Family::Bus);

// SetUp plugs a small drive as E: and opens it over a raw connection. The drive name, unit and
// plug id from that answer are kept, because header() sends them back with each exchange.
class BusScsiRequest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        DriveBus& bus = machine().server()->service().bus();
        DriveProfile p = defaultDriveProfile();
        // 8 MiB is 16384 sectors, so the image stays small while LBA 16, which the READ below
        // uses, is well inside it.
        p.capacityBytes = 8ull << 20;
        std::string error;
        ASSERT_TRUE(createDriveFolder(bus.driveFolder("d").string(), p, error)) << error;
        ASSERT_EQ(bus.plug("d", 'E', nullptr, &error), win::kSuccess) << error;
        // The drive is plugged before the open request names E:, and hello goes first on the new
        // connection, ahead of the open call.
        client = std::make_unique<qmtest::RawServiceClient>(machine().folder());
        ASSERT_EQ(client->hello(), 0);
        proto::Writer open;
        open.str("E:").u8(0).u32(static_cast<uint32_t>(getpid()));
        std::string body;
        ASSERT_EQ(client->call(kBus, proto::kBusOpenDevice, open, &body), 0);
        // The reader moves forward through the answer, so the fields must be taken in this order.
        // The first byte is read only to step over it.
        proto::Reader r(body);
        r.u8();
        drive = r.str();
        unit = r.u32();
        plugId = r.u64();
    }

    // Writes the part that inline, windowed and granted requests share, in the order the service
    // reads it. The length is only what the request claims: nothing here ties it to the data, so a
    // test can make the two disagree.
    proto::Writer header(const std::string& cdb, uint8_t direction, uint32_t length) const {
        proto::Writer w;
        w.u64(plugId).u32(unit).str(drive).u8(0).str(cdb).u8(direction).u32(length);
        return w;
    }

    std::unique_ptr<qmtest::RawServiceClient> client;
    std::string drive;
    uint32_t unit = 0;
    uint64_t plugId = 0;
};

// The explicit lengths are needed because the commands hold zero bytes. Without them a string
// would stop at its first zero and this INQUIRY would be one byte long. 0x60 is the 96 in the
// comment.
const std::string kInquiry("\x12\0\0\0\x60\0", 6); // 96 bytes of INQUIRY data
const std::string kTestUnitReady("\0\0\0\0\0\0", 6);
const std::string kRead1("\x28\0\0\0\0\x10\0\0\x01\0", 10); // one sector at LBA 16

// As the rows use it, direction 0 is no data phase, 1 is data in, 2 is data out, and 3 is unknown.
// The length and the size of data are set apart on purpose.
struct InlineCase {
    const char* name;
    std::string cdb;
    uint8_t direction;
    uint32_t length;
    std::string data; // the data phase sent with the request
    int64_t status;
    size_t answered; // data bytes in a good answer
};

class InlineScsi : public BusScsiRequest, public ::testing::WithParamInterface<InlineCase> {};

TEST_P(InlineScsi, AnswersOrRefusesAndKeepsServing) {
    const InlineCase& k = GetParam();
    proto::Writer w = header(k.cdb, k.direction, k.length);
    // The data field follows the header even when it has no bytes, as the inline request carries
    // it in each case.
    w.str(k.data);
    std::string body;
    ASSERT_EQ(client->call(kBus, proto::kBusScsi, w, &body), k.status);
    if (k.status == win::kSuccess) {
        proto::Reader r(body);
        EXPECT_EQ(r.u8(), SCSI_STATUS_GOOD);
        // These three bytes and the word after the count are read only to reach the next field.
        // The count and the real size of the data are both checked, so one cannot be right while
        // the other is wrong.
        r.u8(), r.u8(), r.u8();
        EXPECT_EQ(r.u32(), k.answered);
        r.u32();
        EXPECT_EQ(r.str().size(), k.answered);
    }
    // The ping uses the same connection, so a refusal must neither close it nor leave unread bytes
    // in it. The second client shows that the service also takes new connections.
    EXPECT_TRUE(client->ping("still served"));
    qmtest::RawServiceClient other(machine().folder());
    EXPECT_EQ(other.hello(), 0) << "the service serves new clients too";
}

// Direction 0 is refused only together with a length: NoDataPhase has 0 and 0 and succeeds.
// InquiryOut sends 95 of the 96 bytes it claims, and InquiryInWithDataSent sends data against its
// direction. InquiryIn and ReadIn repeat refused commands with the right direction, so the
// commands themselves are not the cause.
INSTANTIATE_TEST_SUITE_P(
    Lengths, InlineScsi,
    ::testing::Values(
        InlineCase{"InquiryWithNoDirection", kInquiry, 0, 96, "", win::kInvalidParameter, 0},
        InlineCase{"InquiryWithNoDirectionAndTheLargestLength", kInquiry, 0, proto::kMaxScsiData, "",
                   win::kInvalidParameter, 0},
        InlineCase{"ReadWithNoDirection", kRead1, 0, 512, "", win::kInvalidParameter, 0},
        InlineCase{"InquiryOut", kInquiry, 2, 96, std::string(95, 'x'), win::kInvalidParameter, 0},
        InlineCase{"InquiryInWithDataSent", kInquiry, 1, 96, std::string(96, 'x'), win::kInvalidParameter, 0},
        InlineCase{"UnknownDirection", kInquiry, 3, 96, "", win::kInvalidParameter, 0},
        InlineCase{"LongerThanAnyDataPhase", kInquiry, 1, proto::kMaxScsiData + 1, "", win::kInvalidParameter,
                   0},
        InlineCase{"InquiryIn", kInquiry, 1, 96, "", win::kSuccess, 96},
        InlineCase{"ReadIn", kRead1, 1, 512, "", win::kSuccess, 512},
        InlineCase{"NoDataPhase", kTestUnitReady, 0, 0, "", win::kSuccess, 0}),
    [](const ::testing::TestParamInfo<InlineCase>& info) { return std::string(info.param.name); });

TEST_F(BusScsiRequest, WindowedAndGrantedExchangesNeedADirectionForTheirLength) {
    // Sealing has to be allowed when the memory file is created, or adding seals later fails.
    int fd = ::memfd_create("window", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, proto::kDataWindowBytes), 0);
    // The size is set first, because the grow seal would make ftruncate fail. With both seals on,
    // the file keeps its size, so a mapping of the window cannot lose its pages to a later shrink.
    ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    proto::Writer attach;
    attach.u32(proto::kDataWindowBytes);
    ASSERT_TRUE(client->send(0, proto::kAttachWindow, attach, fd));
    ::close(fd);
    // The attach was sent with send(), so its answer is taken here, before the exchanges that need
    // the window.
    ASSERT_EQ(client->status(), 0);

    // Both ways of moving data are tried with and without a direction. The same READ fails with
    // direction 0 and succeeds with 1 when granted, so the refusal comes from the direction and
    // not from the operation.
    struct Row {
        const char* what;
        uint16_t op;
        std::string cdb;
        uint8_t direction;
        uint32_t length;
        int64_t status;
    } rows[] = {
        {"windowed INQUIRY with no direction", proto::kBusScsiWindow, kInquiry, 0, 96,
         win::kInvalidParameter},
        {"windowed READ with no direction", proto::kBusScsiWindow, kRead1, 0, 512, win::kInvalidParameter},
        {"windowed INQUIRY in", proto::kBusScsiWindow, kInquiry, 1, 96, win::kSuccess},
        {"granted READ with no direction", proto::kBusScsiGrant, kRead1, 0, 512, win::kInvalidParameter},
        {"granted READ in", proto::kBusScsiGrant, kRead1, 1, 512, win::kSuccess},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The header goes alone, since these requests carry no inline data. Only the status is
        // checked, not the bytes that were read.
        EXPECT_EQ(client->call(kBus, row.op, header(row.cdb, row.direction, row.length)), row.status);
    }
    EXPECT_TRUE(client->ping("still served"));
}

} // namespace
