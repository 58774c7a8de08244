// The HID endpoint's framing: a command packet, then exactly as many data reports as its
// length needs, whatever those reports carry.
#include "DriveTestSupport.h"

#include "sim/drive/HidEndpoint.h"
#include "source/access/ZYKHIDProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using drivetest::proto::HID_PACKET_CODE;
using drivetest::proto::HID_PACKET_DIRECTION;
using drivetest::proto::HID_PACKET_GUARD;
using drivetest::proto::HID_PACKET_LENGTH;
using drivetest::proto::HID_PAYLOAD_OFFSET;
using drivetest::proto::HID_PAYLOAD_SIZE;

struct Received {
    uint16_t code;
    uint16_t status;
};

class HidFramingTest : public drivetest::DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        m_drive.reset(); // the endpoint gets the drive's only firmware
        std::string error;
        m_firmware = qmsim::DriveFirmware::open(m_path, error);
        ASSERT_TRUE(m_firmware) << error;
        m_hid = std::make_unique<qmsim::HidEndpoint>(m_firmware);
        m_hid->setInputSink([this](const qmsim::HidReport& r, uint32_t) { m_inputs.push_back(r); });
    }

    // The first report of a command: its packet with the guard.
    static qmsim::HidReport packetReport(uint16_t code, uint32_t length, bool in) {
        qmsim::HidReport r{};
        uint8_t* p = r.data() + HID_PAYLOAD_OFFSET;
        p[HID_PACKET_CODE] = uint8_t(code);
        p[HID_PACKET_CODE + 1] = uint8_t(code >> 8);
        for (int i = 0; i < 4; ++i)
            p[HID_PACKET_LENGTH + i] = uint8_t(length >> (8 * i));
        std::memcpy(p + HID_PACKET_GUARD, drivetest::proto::VENDOR_GUARD,
                    drivetest::proto::VENDOR_GUARD_SIZE);
        p[HID_PACKET_DIRECTION] = in ? 1 : 0;
        return r;
    }

    bool write(const qmsim::HidReport& r) { return m_hid->writeOutputReport(r.data(), r.size()); }

    // Status reports among the input reports (data reports of out commands do not exist).
    std::vector<Received> statuses() const {
        std::vector<Received> out;
        for (const auto& r : m_inputs) {
            uint16_t code = uint16_t(r[drivetest::proto::HID_STATUS_CODE] |
                                     r[drivetest::proto::HID_STATUS_CODE + 1] << 8);
            uint16_t status = uint16_t(r[drivetest::proto::HID_STATUS_STATUS] |
                                       r[drivetest::proto::HID_STATUS_STATUS + 1] << 8);
            out.push_back({code, status});
        }
        return out;
    }

    size_t logged(uint16_t code) const { return m_firmware->commandLog().count(qmsim::privateCommand(code)); }

    std::shared_ptr<qmsim::DriveFirmware> m_firmware;
    std::unique_ptr<qmsim::HidEndpoint> m_hid;
    std::vector<qmsim::HidReport> m_inputs;
};

// The host's modulus (0x0102, 64 bytes out) whose first 62 bytes happen to form a pulse packet
// (0x0043) with the guard: the drive must take them as data and answer 0x0102 only.
TEST_F(HidFramingTest, DataThatLooksLikeAPacketStaysData) {
    ASSERT_TRUE(write(packetReport(0x0102, 64, false)));
    qmsim::HidReport first = packetReport(0x0043, 0, false); // the first 62 data bytes
    ASSERT_TRUE(write(first));
    EXPECT_TRUE(m_inputs.empty()) << "a data report was answered as a command of its own";
    qmsim::HidReport second{};
    second[HID_PAYLOAD_OFFSET] = 0xA5; // the last 2 data bytes
    second[HID_PAYLOAD_OFFSET + 1] = 0x5A;
    ASSERT_TRUE(write(second));

    auto answers = statuses();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 0x0102);
    EXPECT_EQ(logged(0x0043), 0u) << "the pulse hidden in the data ran";
    ASSERT_EQ(logged(0x0102), 1u);
    auto entries = m_firmware->commandLog().entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().dataLength, 64u);
    EXPECT_EQ(entries.back().direction, qmsim::DataDirection::Out);
}

// Once the data is complete, the next packet starts a command again.
TEST_F(HidFramingTest, PacketAfterCompleteDataStartsTheNextCommand) {
    ASSERT_TRUE(write(packetReport(0x0102, 64, false)));
    ASSERT_TRUE(write(qmsim::HidReport{}));
    ASSERT_TRUE(write(qmsim::HidReport{}));
    ASSERT_TRUE(write(packetReport(0x0043, 0, false)));
    auto answers = statuses();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].code, 0x0102);
    EXPECT_EQ(answers[1].code, 0x0043);
    EXPECT_EQ(answers[1].status, drivetest::proto::HID_STATUS_OK);
    EXPECT_EQ(logged(0x0043), 1u);
    static_assert(HID_PAYLOAD_SIZE == 62);
}

} // namespace
