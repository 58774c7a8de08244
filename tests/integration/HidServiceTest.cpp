// HID interfaces of plugged drives served by the machine's service: every handle of every
// process reaches the drive's one firmware, each handle buffers its own reports, unplugging
// disconnects HID and SCSI handles, and a delayed answer is held back on the machine clock.
#include "BusHidDrive.h"
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "qmplatform/hid.h"
#include "sim/drive/CommandId.h"
#include "sim/machine/Server.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

using qmsim::HidReport;

class HidServiceTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        m_drive = std::make_unique<qmtest::BusHidDrive>(machine(), "stick", "00112233445566AA");
        ASSERT_TRUE(m_drive->ok());
    }
    void TearDown() override {
        m_drive.reset();
        qmtest::MachineTest::TearDown();
    }
    HANDLE open() const {
        return CreateFileA(m_drive->path().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    }
    static bool write(HANDLE h, const HidReport& r) {
        DWORD n = 0;
        return WriteFile(h, r.data(), DWORD(r.size()), &n, nullptr) && n == r.size();
    }
    size_t sizesCommands() const {
        return m_drive->firmware()->commandLog().count(qmsim::privateCommand(0x0040));
    }
    std::unique_ptr<qmtest::BusHidDrive> m_drive;
};

struct Completion {
    bool done = false;
    DWORD error = 0;
    DWORD bytes = 0;
};

void CALLBACK onRead(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    auto* c = static_cast<Completion*>(overlapped->hEvent);
    c->done = true;
    c->error = error;
    c->bytes = bytes;
}

// One overlapped read completed in this thread's alertable waits, for at most `machineMs`.
// Answers whether it completed; the read is cancelled otherwise. The default, a machine hour,
// is only a guard against a hang: an answer takes real time, however fast the machine runs.
bool readReport(HANDLE h, HidReport* report, Completion* c, DWORD machineMs = 3600000) {
    OVERLAPPED ov{};
    *c = Completion{};
    ov.hEvent = c;
    if (!ReadFileEx(h, report->data(), DWORD(report->size()), &ov, onRead)) {
        c->error = GetLastError();
        return false;
    }
    for (DWORD waited = 0; !c->done && waited < machineMs; waited += 100) {
        SleepEx(100, TRUE);
    }
    if (!c->done) {
        CancelIo(h);
        SleepEx(0, TRUE);
        return false;
    }
    return true;
}

TEST_F(HidServiceTest, EveryHandleOfEveryProcessReachesTheOneFirmware) {
    HANDLE a = open(), b = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, a);
    ASSERT_NE(INVALID_HANDLE_VALUE, b);
    HIDD_ATTRIBUTES attributes{};
    ASSERT_TRUE(HidD_GetAttributes(b, &attributes));
    EXPECT_EQ(0x0A3F, attributes.VendorID);

    ASSERT_TRUE(write(a, qmtest::sizesCommandReport()));
    EXPECT_EQ(1u, sizesCommands()) << "the command ran on the service's firmware";
    // Each handle gets the answer in its own buffer: data report, then status.
    for (HANDLE h : {a, b}) {
        SCOPED_TRACE(h == a ? "writing handle" : "other handle");
        HidReport data{}, status{};
        Completion c;
        ASSERT_TRUE(readReport(h, &data, &c));
        EXPECT_EQ(DWORD(ERROR_SUCCESS), c.error);
        EXPECT_EQ(63u, c.bytes);
        EXPECT_EQ(32768u, qmtest::sizesTotalSectors(data));
        ASSERT_TRUE(readReport(h, &status, &c));
        uint16_t word = 0xFFFF;
        EXPECT_TRUE(qmtest::isStatusReport(status, 0x0040, &word));
        EXPECT_EQ(0, word);
    }

    // Another process talks to the same firmware, and this process's handles see its answer.
    std::string out;
    ASSERT_EQ(0, qmtest::runProgram({QM_MACHINE_HELPER, "hid-sizes", m_drive->path()}, &out)) << out;
    EXPECT_EQ("sectors 32768 status 0\n", out);
    EXPECT_EQ(2u, sizesCommands());
    HidReport data{};
    Completion c;
    ASSERT_TRUE(readReport(b, &data, &c));
    EXPECT_EQ(32768u, qmtest::sizesTotalSectors(data));
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(HidServiceTest, ChannelsKeepTheNewestReportsOfTheirOwn) {
    qmsim::HidHub& hub = machine().server()->service().hid();
    uint64_t reader = 0, writer = 0;
    qmsim::HidIdentity identity;
    ASSERT_EQ(0u, hub.open(m_drive->path(), 1, &reader, &identity));
    ASSERT_EQ(0u, hub.open(m_drive->path(), 1, &writer, &identity));
    uint64_t none = 0;
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), hub.open("\\\\?\\hid#nothing", 1, &none, &identity));
    HidReport command = qmtest::sizesCommandReport();
    const unsigned commands = 20; // 40 reports, more than a buffer holds
    for (unsigned i = 0; i < commands; ++i) {
        ASSERT_EQ(0u, hub.write(writer, command.data(), command.size()));
    }
    ASSERT_EQ(0u, hub.flush(writer));
    auto now = std::chrono::steady_clock::now();
    HidReport r;
    uint32_t delay = 0;
    size_t got = 0;
    while (hub.read(reader, now, nullptr, &r, &delay) == 0) {
        ++got;
    }
    EXPECT_EQ(qmsim::HidHub::kInputBuffers, got) << "the oldest reports were dropped";
    EXPECT_EQ(DWORD(WAIT_TIMEOUT), hub.read(writer, now, nullptr, &r, &delay)) << "flushed";
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), hub.write(writer, command.data(), 5)) << "a short report is refused";
    ASSERT_EQ(0u, hub.close(reader));
    EXPECT_EQ(DWORD(ERROR_OPERATION_ABORTED), hub.read(reader, now, nullptr, &r, &delay));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), hub.close(reader));
    hub.close(writer);
}

TEST_F(HidServiceTest, UnplugDisconnectsHidAndScsiHandles) {
    HANDLE hid = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, hid);
    HANDLE unit = CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, unit);
    HidReport report{};
    Completion c;
    OVERLAPPED ov{};
    ov.hEvent = &c;
    ASSERT_TRUE(ReadFileEx(hid, report.data(), DWORD(report.size()), &ov, onRead));

    std::string error;
    ASSERT_EQ(0u, machine().server()->service().bus().unplug("stick", &error)) << error;
    for (int i = 0; i < 600 && !c.done; ++i) {
        SleepEx(100, TRUE);
    }
    ASSERT_TRUE(c.done) << "the outstanding read ends";
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), c.error);
    SetLastError(0xdeadbeef);
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(hid, report.data(), DWORD(report.size()), &n, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), GetLastError());

    SCSI_PASS_THROUGH_DIRECT sptd{};
    sptd.Length = sizeof(SCSI_PASS_THROUGH);
    sptd.CdbLength = 6; // TEST UNIT READY
    sptd.TimeOutValue = 10;
    sptd.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    DWORD returned = 0;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeviceIoControl(unit, IOCTL_SCSI_PASS_THROUGH, &sptd, sizeof(SCSI_PASS_THROUGH), &sptd,
                                 sizeof(SCSI_PASS_THROUGH), &returned, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), GetLastError());

    // Back on the bus, the old handles stay disconnected and new ones work.
    ASSERT_EQ(0u, machine().server()->service().bus().plug("stick", 0, nullptr, &error)) << error;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteFile(hid, report.data(), DWORD(report.size()), &n, nullptr));
    EXPECT_EQ(DWORD(ERROR_DEVICE_NOT_CONNECTED), GetLastError());
    HANDLE again = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, again);
    EXPECT_TRUE(write(again, qmtest::sizesCommandReport()));
    CloseHandle(again);
    CloseHandle(hid);
    CloseHandle(unit);
}

TEST_F(HidServiceTest, DelayedAnswerIsHeldBackOnTheMachineClock) {
    // Ten machine minutes (0.6 s at the fixture's scale), so that a busy test machine cannot
    // let the whole delay pass before the first, short read gives up.
    std::string error;
    ASSERT_TRUE(m_drive->firmware()->faults().apply("delay private:0x0040 1 600000", error)) << error;
    HANDLE h = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD start = GetTickCount();
    ASSERT_TRUE(write(h, qmtest::sizesCommandReport()));
    HidReport data{};
    Completion c;
    EXPECT_FALSE(readReport(h, &data, &c, 5000)) << "no answer before the delay passed";
    ASSERT_TRUE(readReport(h, &data, &c, 3600000));
    EXPECT_GE(GetTickCount() - start, 600000u);
    EXPECT_EQ(32768u, qmtest::sizesTotalSectors(data));
    CloseHandle(h);
}

} // namespace
