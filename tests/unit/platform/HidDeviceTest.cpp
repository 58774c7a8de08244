// HID interface handles: identity, strings and capabilities; per-handle input buffers that drop
// the oldest report; completion routines only in alertable waits; CancelIo; a departed device.
#include "HidDrive.h"
#include "qmplatform/hid.h"
#include "source/access/ZYKHIDProtocol.h"
#include "source/access/ZYKProtocol.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

namespace proto = zyk::protocol;

// Tests a simulated HID drive through the Win32 file calls and the HidD and HidP functions. The
// fixture attaches a drive for each test, and sendSectorRead() writes a command whose replies
// queue as input reports on the open handles. Tests collect them with ReadFile, or with ReadFileEx
// and onRead(). That routine records its outcome through g_result, which points into the running
// fixture, so a pending read has to complete before its test ends.
struct ReadResult {
    int calls = 0;
    // No expected result has this value, so an error of 0 proves that the completion routine
    // stored it.
    DWORD error = 0xFFFF;
    DWORD bytes = 0;
};
// A completion routine receives no context pointer of its own, so the current fixture's result is
// reached through this global.
ReadResult* g_result = nullptr;

void WINAPI onRead(DWORD error, DWORD bytes, LPOVERLAPPED) {
    // Counting, rather than setting a flag, would also reveal a routine that ran twice.
    ++g_result->calls;
    g_result->error = error;
    g_result->bytes = bytes;
}

class HidDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_drive = std::make_unique<qmtest::HidDrive>("0123456789ABCDEF");
        ASSERT_TRUE(m_drive->ok());
        g_result = &m_result;
    }
    // Sends 0x0305 (sector read) of `lba`: nine data reports and the status.
    void sendSectorRead(uint32_t lba) {
        BYTE report[63] = {};
        // Byte 0 is the report ID, here 0; the 62 bytes of payload start after it.
        BYTE* p = report + 1;
        // The command code is stored low byte first: 05 03 is 0x0305, just as 00 02 below is
        // 0x0200, or 512.
        p[0] = 0x05;
        p[1] = 0x03;
        p[2] = 0x00;
        p[3] = 0x02; // 512
        p[6] = 9;
        std::memcpy(p + 10, proto::VENDOR_GUARD, 4);
        p[14] = 1;
        std::memcpy(p + 16, &lba, 4);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(m_drive->writeHandle(), report, 63, &written, nullptr));
        EXPECT_EQ(63u, written);
    }
    std::unique_ptr<qmtest::HidDrive> m_drive;
    ReadResult m_result;
};

TEST_F(HidDeviceTest, IdentityStringsAndCapabilities) {
    // The caller fills in the structure's size before the query.
    HIDD_ATTRIBUTES attributes{sizeof(HIDD_ATTRIBUTES), 0, 0, 0};
    ASSERT_TRUE(HidD_GetAttributes(m_drive->readHandle(), &attributes));
    EXPECT_EQ(0x0A3F, attributes.VendorID);
    EXPECT_EQ(0x0330, attributes.ProductID);
    EXPECT_EQ(0x0452, attributes.VersionNumber);

    WCHAR text[64];
    // The length is given in bytes, not characters.
    ASSERT_TRUE(HidD_GetSerialNumberString(m_drive->readHandle(), text, sizeof text));
    EXPECT_EQ(std::u16string(u"0123456789ABCDEF"), std::u16string(text));
    ASSERT_TRUE(HidD_GetProductString(m_drive->readHandle(), text, sizeof text));
    EXPECT_EQ(std::u16string(u"Pocketron"), std::u16string(text));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(HidD_GetManufacturerString(m_drive->readHandle(), text, 4)); // room for one character
    EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), GetLastError());

    PHIDP_PREPARSED_DATA data = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(m_drive->readHandle(), &data));
    HIDP_CAPS caps;
    ASSERT_EQ(HIDP_STATUS_SUCCESS, HidP_GetCaps(data, &caps));
    // 63 bytes are the report ID and 62 bytes of payload.
    EXPECT_EQ(63, caps.InputReportByteLength);
    EXPECT_EQ(63, caps.OutputReportByteLength);
    EXPECT_EQ(5, caps.NumberInputDataIndices);
    EXPECT_EQ(69, caps.NumberOutputDataIndices);
    HIDP_VALUE_CAPS values[8];
    // Goes in as the capacity of the array and comes back as the number found, so it is set again
    // before each query.
    USHORT n = 8;
    // Zeros for usage page, collection and usage filter nothing out, so all three input values are
    // returned.
    ASSERT_EQ(HIDP_STATUS_SUCCESS, HidP_GetSpecificValueCaps(HidP_Input, 0, 0, 0, values, &n, data));
    ASSERT_EQ(3, n);
    EXPECT_EQ(0xFF00, values[0].UsagePage);
    EXPECT_EQ(0xFE00, values[1].UsagePage);
    EXPECT_EQ(0xFD00, values[2].UsagePage);
    n = 8;
    EXPECT_EQ(HIDP_STATUS_SUCCESS, HidP_GetSpecificValueCaps(HidP_Input, 0xFE00, 0, 0, values, &n, data));
    EXPECT_EQ(1, n);
    n = 8;
    EXPECT_EQ(HIDP_STATUS_USAGE_NOT_FOUND, HidP_GetSpecificValueCaps(HidP_Input, 0x1234, 0, 0, values, &n, data));
    EXPECT_EQ(0, n);
    EXPECT_TRUE(HidD_FreePreparsedData(data));

    GUID guid;
    HidD_GetHidGuid(&guid);
    EXPECT_EQ(0x4D1E55B2u, guid.Data1);
}

TEST_F(HidDeviceTest, EachHandleKeepsItsOwnBufferAndDropsTheOldest) {
    for (uint32_t lba = 0; lba < 4; ++lba) {
        // Each sector gets its own fill byte, 0x10 to 0x13, so a report's content tells which
        // sector it came from.
        ASSERT_TRUE(m_drive->fillSector(lba, BYTE(0x10 + lba)));
        sendSectorRead(lba); // 10 reports each: 40 in all, the buffer keeps the last 32
    }
    BYTE report[63];
    DWORD read = 0;
    // The first 8 reports are gone: the oldest kept is the 9th, the last data report of
    // sector 0 (16 bytes of the sector, zeros after).
    ASSERT_TRUE(ReadFile(m_drive->readHandle(), report, 63, &read, nullptr));
    EXPECT_EQ(63u, read);
    EXPECT_EQ(0x10, report[1]);
    EXPECT_EQ(0x10, report[16]);
    EXPECT_EQ(0x00, report[17]);
    // One report is already read, so 31 more reach the last of the 32.
    for (int i = 1; i < 32; ++i) {
        ASSERT_TRUE(ReadFile(m_drive->readHandle(), report, 63, &read, nullptr));
    }
    EXPECT_EQ(0x05, report[3]); // the newest: the status of the last command
    EXPECT_EQ(0x03, report[4]);
    // The write handle has a buffer of its own, with the same 32 reports.
    ASSERT_TRUE(ReadFile(m_drive->writeHandle(), report, 63, &read, nullptr));
    EXPECT_EQ(0x10, report[1]);
}

TEST_F(HidDeviceTest, CompletionRunsOnlyInAnAlertableWait) {
    BYTE buffer[63];
    OVERLAPPED ov{};
    // Queued before any report exists, so the read stays outstanding until the command below
    // produces one.
    ASSERT_TRUE(ReadFileEx(m_drive->readHandle(), buffer, 63, &ov, onRead));
    ASSERT_TRUE(m_drive->fillSector(0, 0x77));
    sendSectorRead(0);
    // A plain Sleep is not alertable, so the routine must not run although the report has arrived.
    Sleep(1);
    EXPECT_EQ(0, m_result.calls);
    // The alertable wait runs the routine and returns early instead of sleeping for the full
    // second.
    EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(1000, TRUE));
    EXPECT_EQ(1, m_result.calls);
    EXPECT_EQ(0u, m_result.error);
    EXPECT_EQ(63u, m_result.bytes);
    EXPECT_EQ(0x77, buffer[1]);
}

TEST_F(HidDeviceTest, CancelIoAbortsTheOutstandingRead) {
    BYTE buffer[63];
    OVERLAPPED ov{};
    ASSERT_TRUE(ReadFileEx(m_drive->readHandle(), buffer, 63, &ov, onRead));
    ASSERT_TRUE(CancelIo(m_drive->readHandle()));
    // Cancelling does not call the routine directly; it still needs an alertable wait, and then
    // gets the abort code and no bytes.
    EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(1000, TRUE));
    EXPECT_EQ(1, m_result.calls);
    EXPECT_EQ(DWORD(ERROR_OPERATION_ABORTED), m_result.error);
    EXPECT_EQ(0u, m_result.bytes);
}

TEST_F(HidDeviceTest, WritesAndReadsAreChecked) {
    // 64 bytes, so each length passed below stays within the array.
    BYTE report[64] = {};
    DWORD written = 0;
    SetLastError(0xdeadbeef);
    // A write must have the full report length; 62 is one byte short.
    EXPECT_FALSE(WriteFile(m_drive->writeHandle(), report, 62, &written, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
    OVERLAPPED ov{};
    SetLastError(0xdeadbeef);
    // The buffer must hold a whole input report, and 32 bytes cannot.
    EXPECT_FALSE(ReadFileEx(m_drive->readHandle(), report, 32, &ov, onRead));
    EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), GetLastError());

    // A handle opened without access answers queries but moves no reports.
    HANDLE query = CreateFileA(m_drive->path().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, query);
    HIDD_ATTRIBUTES attributes{sizeof(HIDD_ATTRIBUTES), 0, 0, 0};
    EXPECT_TRUE(HidD_GetAttributes(query, &attributes));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteFile(query, report, 63, &written, nullptr));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    CloseHandle(query);

    SetLastError(0xdeadbeef);
    // The path names the same vendor and product but an instance that does not exist.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA("\\\\?\\hid#vid_0a3f&pid_0330#7&none&0&0000#{x}", GENERIC_READ,
                                                0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(HidDeviceTest, DepartedInterfaceFailsOpenHandles) {
    BYTE buffer[63];
    OVERLAPPED ov{};
    ASSERT_TRUE(ReadFileEx(m_drive->readHandle(), buffer, 63, &ov, onRead));
    // The read is still outstanding here, so detaching must complete it with an error, or the wait
    // below would time out.
    qmplat::detachHidInterface(m_drive->path());
    EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(1000, TRUE));
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), m_result.error);
    BYTE report[63] = {};
    DWORD written = 0;
    SetLastError(0xdeadbeef);
    // The handle itself is still open after the detach, but writes and attribute queries through
    // it now fail.
    EXPECT_FALSE(WriteFile(m_drive->writeHandle(), report, 63, &written, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), GetLastError());
    HIDD_ATTRIBUTES attributes{sizeof(HIDD_ATTRIBUTES), 0, 0, 0};
    EXPECT_FALSE(HidD_GetAttributes(m_drive->readHandle(), &attributes));
}

} // namespace
