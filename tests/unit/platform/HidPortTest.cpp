// A HID interface of this process over a port that is not a drive's firmware: the platform
// layer reaches any port through its interface alone (programs of the machine carry no
// firmware). The port here answers every output report with its bytes inverted.
#include "qmplatform/hidport.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Attaches a HID port living in this process under a device path and uses it as a program would:
// opened with CreateFileA, then written and read in 63-byte reports. A written report travels
// through the port's writeOutputReport to the input sink, and the inverted bytes wait there for
// ReadFile, so the write has to come before the read. Both tests share one path, which the fixture
// detaches after each of them.
class InvertingPort : public qmsim::HidPort {
public:
    explicit InvertingPort(uint16_t productId) {
        m_identity.vendorId = 0x1234;
        m_identity.productId = productId;
    }
    void setInputSink(InputSink sink) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sink = std::move(sink);
    }
    bool writeOutputReport(const uint8_t* report, size_t size) override {
        // Refused before the loop indexes into the report, so a shorter buffer is not read past
        // its end.
        if (size != 63)
            return false;
        qmsim::HidReport answer;
        // ~ works on a promoted int, so the cast cuts the result back to one byte: 0x05 becomes
        // 0xFA.
        for (size_t i = 0; i < answer.size(); ++i)
            answer[i] = uint8_t(~report[i]);
        InputSink sink;
        {
            // Only the copy is made under the lock. The sink runs outside it, because a sink that
            // called setInputSink from here would lock the same non-recursive mutex twice.
            std::lock_guard<std::mutex> guard(m_lock);
            sink = m_sink;
        }
        // With no sink set the answer is dropped, yet the report still counts as written.
        if (sink)
            sink(answer, 0);
        return true;
    }
    qmsim::HidIdentity identity() const override { return m_identity; }

private:
    qmsim::HidIdentity m_identity;
    std::mutex m_lock;
    InputSink m_sink;
};

const char* const kPath = "\\\\?\\hid#vid_1234&pid_0001#7&port&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

class HidPortTest : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT, so an attached path does not leak into the next test.
    void TearDown() override { qmplat::detachHidInterface(kPath); }
};

TEST_F(HidPortTest, ReportsCrossAPortOfThisProcess) {
    ASSERT_EQ(qmplat::attachHidPort(kPath, std::make_shared<InvertingPort>(1)), kPath);
    HANDLE h = CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    HIDD_ATTRIBUTES attributes{sizeof(HIDD_ATTRIBUTES), 0, 0, 0};
    ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.VendorID, 0x1234);
    EXPECT_EQ(attributes.ProductID, 1);

    BYTE report[63];
    for (int i = 0; i < 63; ++i)
        report[i] = BYTE(i);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, report, 63, &written, nullptr)) << GetLastError();
    BYTE answer[63] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, answer, 63, &read, nullptr)) << GetLastError();
    ASSERT_EQ(read, 63u);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(answer[i], BYTE(~i)) << "byte " << i;

    // A marker value, so the error checked below must have been set by the failing call.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteFile(h, report, 20, &written, nullptr)) << "a report of the wrong length";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(HidPortTest, APathAttachedTwiceKeepsItsFirstPortAndEmptyArgumentsAttachNothing) {
    auto first = std::make_shared<InvertingPort>(1);
    ASSERT_EQ(qmplat::attachHidPort(kPath, first), kPath);
    EXPECT_EQ(qmplat::attachHidPort(kPath, std::make_shared<InvertingPort>(2)), kPath);
    // Compares pointers: the very same port object is expected, not one with an equal identity.
    EXPECT_EQ(qmplat::hidPortAt(kPath), first);
    EXPECT_EQ(qmplat::attachHidPort(kPath, nullptr), "");
    EXPECT_EQ(qmplat::attachHidPort("", first), "");
    qmplat::detachHidInterface(kPath);
    EXPECT_EQ(qmplat::hidPortAt(kPath), nullptr);
}

} // namespace
