// The SCSI transports of the device layer, driven with raw requests over an in-process drive.
#include "FirmwareTarget.h"
#include "MachineFixture.h"
#include "source/access/ZYKProtocol.h"
#include "qmplatform/testing.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

namespace proto = zyk::protocol;

// One block that serves as both input and output of DeviceIoControl. On a 64-bit build the header
// takes 56 bytes, so sense starts at 56 and data at 80. The literal sizes 56 and 80 in the tests
// mean "header" and "header plus sense", and moving or resizing a field breaks them.
struct Request {
    SCSI_PASS_THROUGH_DIRECT h;
    BYTE sense[24];
    BYTE data[512];
};

// Opens a handle straight onto an in-process drive, so a test can send raw requests and then ask
// m_target what arrived there. The handle and the test share the target, which is why faults set
// through m_target affect later calls on m_handle.
class PassThroughTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m_target = std::make_shared<qmtest::FirmwareTarget>(qmtest::smallDriveProfile());
        m_handle = qmplat::openScsiTargetHandle(m_target);
        ASSERT_NE(m_handle, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        CloseHandle(m_handle);
        MachineTest::TearDown();
    }
    // Fills a request that is valid as it stands, so a test can change one field and know that the
    // field caused the result. DataBuffer stays null: the caller sets it, because its meaning
    // depends on the control code, a pointer in the direct form and an offset in the buffered one.
    static void prepare(Request& r, std::initializer_list<BYTE> cdb, DWORD length, BYTE dataIn) {
        // Clearing the whole block also clears sense and data, so bytes found there after a call
        // came from that call.
        std::memset(&r, 0, sizeof r);
        r.h.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
        r.h.CdbLength = BYTE(cdb.size());
        std::copy(cdb.begin(), cdb.end(), r.h.Cdb);
        r.h.DataIn = dataIn;
        r.h.DataTransferLength = length;
        // In seconds: the time-out test relies on this being 10000 ms of machine time.
        r.h.TimeOutValue = 10;
        r.h.SenseInfoLength = 24;
        // Sense is placed by offset from the start of the block, here 56. With 24 bytes of room it
        // ends at 80, exactly the smaller output size the tests pass.
        r.h.SenseInfoOffset = offsetof(Request, sense);
    }
    std::shared_ptr<qmtest::FirmwareTarget> m_target;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

TEST_F(PassThroughTest, DirectFormMovesDataIntoTheCallersBuffer) {
    Request r;
    BYTE capacity[8] = {};
    prepare(r, {proto::OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, SCSI_IOCTL_DATA_IN);
    // In the direct form the answer goes to this separate array, so the block itself needs room
    // for the header and sense alone, hence 80 bytes both ways.
    r.h.DataBuffer = capacity;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(m_handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, 80, &r, 80, &returned, nullptr));
    EXPECT_EQ(r.h.ScsiStatus, 0);
    EXPECT_EQ(r.h.DataTransferLength, 8u);
    // prepare() offered 24 bytes; the length comes back as the number of sense bytes written,
    // which is 0 for a command that succeeded.
    EXPECT_EQ(r.h.SenseInfoLength, 0);
    // The capacity answer is big-endian and holds the last block's address, not the count: 00 00
    // 7F FF gives 32767, a drive of 32768 blocks. The first byte is widened to unsigned before its
    // shift by 24, which could otherwise reach the sign bit of an int.
    uint32_t last = uint32_t(capacity[0]) << 24 | capacity[1] << 16 | capacity[2] << 8 | capacity[3];
    EXPECT_EQ(last, 32767u);
    EXPECT_EQ(m_target->last().direction, qmsim::DataDirection::In);
}

TEST_F(PassThroughTest, BufferedFormCarriesDataAfterTheHeader) {
    Request r;
    prepare(r, {proto::OP_INQUIRY, 0, 0, 0, 96, 0}, 96, SCSI_IOCTL_DATA_IN);
    // The buffered form reads the same field as an offset into the block. The cast stores the
    // number 80 in it; it is never a usable address.
    r.h.DataBuffer = reinterpret_cast<PVOID>(offsetof(Request, data));
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(m_handle, IOCTL_SCSI_PASS_THROUGH, &r, sizeof r, &r, sizeof r, &returned, nullptr));
    EXPECT_EQ(r.h.ScsiStatus, 0);
    // The returned size runs from the start of the block to the last data byte: 80 + 96 = 176, not
    // the 96 bytes of data alone.
    EXPECT_EQ(returned, offsetof(Request, data) + 96);
    // The vendor name of an INQUIRY answer starts at byte 8, so this shows that the data landed at
    // the requested offset.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data + 8), 5), "Q-Trn");
}

TEST_F(PassThroughTest, RefusedCommandSucceedsWithCheckConditionAndSense) {
    Request r;
    prepare(r, {0xFF, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, SCSI_IOCTL_DATA_OUT); // no guard
    r.h.DataBuffer = reinterpret_cast<PVOID>(sizeof(SCSI_PASS_THROUGH) + 24);
    DWORD returned = 0;
    // A command the drive refuses is still a completed transport call, so the result is TRUE and
    // the refusal shows in the SCSI status. The input is the 56-byte header alone, while the
    // output needs 80 bytes to have room for the sense.
    ASSERT_TRUE(DeviceIoControl(m_handle, IOCTL_SCSI_PASS_THROUGH, &r, sizeof(SCSI_PASS_THROUGH), &r, 80, &returned,
                                nullptr));
    EXPECT_EQ(r.h.ScsiStatus, qmsim::SCSI_STATUS_CHECK_CONDITION);
    // The 24 bytes offered shrink to the 18 the drive supplied, and the returned size follows: 56
    // + 18 = 74.
    EXPECT_EQ(r.h.SenseInfoLength, 18);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[2], 0x05); // ILLEGAL REQUEST
    EXPECT_EQ(returned, offsetof(Request, sense) + 18);
}

// Runs a table of edits over one valid request. Each entry names the control code and both sizes,
// because some of the faults lie in the sizes and not in the header.
TEST_F(PassThroughTest, MalformedRequestsAreRejectedWithoutReachingTheDrive) {
    struct Case {
        const char* what;
        DWORD code;
        // A plain function pointer is enough because the lambdas capture nothing; one with a
        // capture would not convert.
        void (*edit)(Request&);
        DWORD inSize;
        DWORD outSize;
    };
    const Case cases[] = {
        {"header length of 32-bit Windows", IOCTL_SCSI_PASS_THROUGH, [](Request& r) { r.h.Length = 44; }, 80, 80},
        {"empty block", IOCTL_SCSI_PASS_THROUGH, [](Request& r) { r.h.CdbLength = 0; }, 80, 80},
        {"block over 16 bytes", IOCTL_SCSI_PASS_THROUGH, [](Request& r) { r.h.CdbLength = 17; }, 80, 80},
        {"direction 3", IOCTL_SCSI_PASS_THROUGH, [](Request& r) { r.h.DataIn = 3; }, 80, 80},
        {"no time-out", IOCTL_SCSI_PASS_THROUGH, [](Request& r) { r.h.TimeOutValue = 0; }, 80, 80},
        {"input shorter than the header", IOCTL_SCSI_PASS_THROUGH, [](Request&) {}, 44, 80},
        {"output shorter than the header", IOCTL_SCSI_PASS_THROUGH, [](Request&) {}, 80, 44},
        {"sense beyond the output", IOCTL_SCSI_PASS_THROUGH, [](Request& r) { r.h.SenseInfoOffset = 70; }, 80, 80},
        {"sense inside the header", IOCTL_SCSI_PASS_THROUGH, [](Request& r) { r.h.SenseInfoOffset = 8; }, 80, 80},
        {"direct data without a buffer", IOCTL_SCSI_PASS_THROUGH_DIRECT,
         [](Request& r) {
             // A length and a direction are set along with the null pointer, since the base
             // request moves no data and would need no buffer.
             r.h.DataTransferLength = 8;
             r.h.DataIn = 1;
             r.h.DataBuffer = nullptr;
         },
         80, 80},
        {"unspecified direction with data", IOCTL_SCSI_PASS_THROUGH_DIRECT,
         [](Request& r) {
             r.h.DataTransferLength = 8;
             r.h.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
             r.h.DataBuffer = r.data;
         },
         80, 80},
        {"buffered data beyond the output", IOCTL_SCSI_PASS_THROUGH,
         [](Request& r) {
             // Off by a single byte: the data would end at 80 + 512 = 592, and the output size
             // given is 591.
             r.h.DataTransferLength = 512;
             r.h.DataIn = 1;
             r.h.DataBuffer = reinterpret_cast<PVOID>(offsetof(Request, data));
         },
         sizeof(Request), sizeof(Request) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Request r;
        prepare(r, {proto::OP_TEST_UNIT_READY, 0, 0, 0, 0, 0}, 0, SCSI_IOCTL_DATA_OUT);
        c.edit(r);
        // The drive's own command count is the proof that a request was stopped before it: an
        // error code alone could also come from a command that had already been run.
        size_t before = m_target->count();
        SetLastError(0xdeadbeef);
        // Start values that no correct result leaves in place, so the zero size and the error code
        // must have been written by this call.
        DWORD returned = 77;
        EXPECT_FALSE(DeviceIoControl(m_handle, c.code, &r, c.inSize, &r, c.outSize, &returned, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(m_target->count(), before);
    }
}

TEST_F(PassThroughTest, AnswerHeldPastTheTimeOutFailsTheCall) {
    // The answer is held for 15000 ms against the 10 s time-out set by prepare(), so the time-out
    // comes first.
    m_target->firmware().faults().delayAnswer(qmsim::scsiCommand(proto::OP_TEST_UNIT_READY), 1, 15000);
    Request r;
    prepare(r, {proto::OP_TEST_UNIT_READY, 0, 0, 0, 0, 0}, 0, SCSI_IOCTL_DATA_OUT);
    DWORD before = GetTickCount();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeviceIoControl(m_handle, IOCTL_SCSI_PASS_THROUGH, &r, 56, &r, 80, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SEM_TIMEOUT));
    // Unsigned subtraction gives the right difference even if the tick counter wraps between the
    // two readings.
    EXPECT_GE(GetTickCount() - before, 10000u); // machine time: the full time-out passed
    // A delay within the time-out only holds the answer back.
    m_target->firmware().faults().delayAnswer(qmsim::scsiCommand(proto::OP_TEST_UNIT_READY), 1, 3000);
    // The same request is sent again after the failure, now with a delay of 3000 ms against 10000,
    // so this also shows that the handle still works after a time-out.
    EXPECT_TRUE(DeviceIoControl(m_handle, IOCTL_SCSI_PASS_THROUGH, &r, 56, &r, 80, nullptr, nullptr));
    EXPECT_EQ(r.h.ScsiStatus, 0);
}

TEST_F(PassThroughTest, HandlesOfOtherKindsAndUnknownCodesAreRefused) {
    Request r;
    prepare(r, {proto::OP_TEST_UNIT_READY, 0, 0, 0, 0, 0}, 0, SCSI_IOCTL_DATA_OUT);
    // A real, open handle of the wrong kind: the refusal depends on what the handle refers to, not
    // on its being closed or null.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeviceIoControl(event, IOCTL_SCSI_PASS_THROUGH, &r, 56, &r, 80, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(event);
    SetLastError(0xdeadbeef);
    // This handle was opened on a target without the Windows 98 option, so the Windows 98 code
    // counts as unknown here, just as the made-up code below does.
    EXPECT_FALSE(DeviceIoControl(m_handle, IOCTL_W98STOR_REQUEST, &r, 64, &r, 64, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeviceIoControl(m_handle, 0x12345678, &r, 56, &r, 80, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
}

// Repeats the pass-through fixture with a target that takes the Windows 98 driver's control code.
// Closing the handle is left to the inherited TearDown, so m_handle has to be set here as well.
class Win98DriverTest : public PassThroughTest {
protected:
    void SetUp() override {
        // Calls the machine's SetUp directly and skips PassThroughTest's, which would open a
        // handle on an ordinary target that nobody would close once m_handle was replaced.
        MachineTest::SetUp();
        m_target = std::make_shared<qmtest::FirmwareTarget>(qmtest::smallDriveProfile(), true);
        m_handle = qmplat::openScsiTargetHandle(m_target);
    }
};

TEST_F(Win98DriverTest, RequestKindsReachTheDriveAndReportThroughTheStatusWord) {
    BYTE cdb[6] = {proto::OP_INQUIRY, 0, 0, 0, 96, 0};
    BYTE data[96] = {};
    ULONG status = 77;
    W98STOR_REQUEST_LUN r{};
    // The command, data and status are passed as addresses of the caller's own variables, and the
    // results arrive through them. They must stay alive for the whole call.
    r.Request = {W98STOR_KIND_PASS_THROUGH, ULONG_PTR(cdb), 6, ULONG_PTR(data), 96, 1, ULONG_PTR(&status), 0};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(m_handle, IOCTL_W98STOR_REQUEST, &r, sizeof r.Request, &r, sizeof r.Request,
                                &returned, nullptr));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 5), "Q-Trn");
    // The short form has no field for a unit, and the drive sees that as "none given" rather than
    // as unit 0.
    EXPECT_EQ(m_target->last().lun, qmsim::LUN_NONE);

    BYTE capacity[10] = {proto::OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    r.Request = {
        W98STOR_KIND_PASS_THROUGH_LUN, ULONG_PTR(capacity), 10, ULONG_PTR(data), 8, 1, ULONG_PTR(&status), 0};
    r.Lun = 2; // the drive has a disk unit and a CD-ROM unit only
    // Reset because the first request left 0 here; the check below must see a value written by the
    // second.
    status = 77;
    // As with pass-through, the drive's refusal leaves the call itself successful and is reported
    // in the status word.
    ASSERT_TRUE(
        DeviceIoControl(m_handle, IOCTL_W98STOR_REQUEST, &r, sizeof r, &r, sizeof r, &returned, nullptr));
    EXPECT_EQ(m_target->last().lun, 2);
    EXPECT_EQ(status, W98STOR_STATUS_CHECK_CONDITION);
    // The form with a unit needs its longer request.
    SetLastError(0xdeadbeef);
    // Kind still asks for the form with a unit, but the size given stops before Lun, so the
    // request is refused instead of a unit being read from beyond its end.
    EXPECT_FALSE(DeviceIoControl(m_handle, IOCTL_W98STOR_REQUEST, &r, sizeof r.Request, &r, sizeof r.Request,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// Unlike the pass-through kinds, this one reports the drive's state as the result of the call,
// with ERROR_NOT_READY as the last error.
TEST_F(Win98DriverTest, TestReadySucceedsOnlyWhileTheDriveIsReady) {
    W98STOR_REQUEST r{};
    r.Kind = W98STOR_KIND_TEST_READY;
    r.DataLength = W98STOR_TEST_READY_LENGTH;
    EXPECT_TRUE(DeviceIoControl(m_handle, IOCTL_W98STOR_REQUEST, &r, sizeof r, &r, sizeof r, nullptr, nullptr));
    m_target->firmware().setNotReady(true);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeviceIoControl(m_handle, IOCTL_W98STOR_REQUEST, &r, sizeof r, &r, sizeof r, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
    // The last error still holds ERROR_NOT_READY from the call above, so the different code below
    // shows that the unknown kind set its own.
    r.Kind = 7;
    EXPECT_FALSE(DeviceIoControl(m_handle, IOCTL_W98STOR_REQUEST, &r, sizeof r, &r, sizeof r, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// Loads the ASPI module as a program would and sends requests through its two exported functions.
// The bus behind it has two adapters: number 0 is empty and number 1 carries the drive as target
// 0.
class AspiTest : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        // The module exists on the Windows Me profile and not on XP, so the load in SetUp depends
        // on this choice.
        o.profile = "winme";
        return o;
    }
    void SetUp() override {
        MachineTest::SetUp();
        m_target = std::make_shared<qmtest::FirmwareTarget>(qmtest::smallDriveProfile());
        qmplat::setAspiBus(std::make_shared<qmtest::FirmwareAspiBus>(
            std::vector<std::shared_ptr<qmplat::ScsiTarget>>{m_target}));
        m_module = LoadLibraryA("wnaspi32.dll");
        ASSERT_NE(m_module, nullptr);
        m_info = reinterpret_cast<PFN_GetASPI32SupportInfo>(GetProcAddress(m_module, "GetASPI32SupportInfo"));
        m_send = reinterpret_cast<PFN_SendASPI32Command>(GetProcAddress(m_module, "SendASPI32Command"));
        ASSERT_TRUE(m_info && m_send);
    }
    void TearDown() override {
        // Puts the machine's own bus back, so the test's bus does not stay installed for tests
        // that follow.
        qmplat::setAspiBus(nullptr);
        FreeLibrary(m_module);
        MachineTest::TearDown();
    }
    // Builds a 96-byte INQUIRY request. With an event the request asks for notification and
    // carries the handle in SRB_PostProc; with null the caller has to go by the status. Clearing
    // the block first also removes the status of an earlier use, so srb can be filled again once
    // its request has ended.
    static void inquiry(SRB_ExecSCSICmd& srb, BYTE ha, BYTE target, BYTE* data, HANDLE event) {
        std::memset(&srb, 0, sizeof srb);
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_HaId = ha;
        srb.SRB_Target = target;
        srb.SRB_Flags = SRB_DIR_IN | (event ? SRB_EVENT_NOTIFY : 0);
        srb.SRB_BufLen = 96;
        srb.SRB_BufPointer = data;
        srb.SRB_SenseLen = SENSE_LEN;
        srb.SRB_CDBLen = 6;
        srb.SRB_PostProc = event;
        BYTE cdb[6] = {proto::OP_INQUIRY, 0, 0, 0, 96, 0};
        std::memcpy(srb.CDBByte, cdb, 6);
    }
    std::shared_ptr<qmtest::FirmwareTarget> m_target;
    HMODULE m_module = nullptr;
    PFN_GetASPI32SupportInfo m_info = nullptr;
    PFN_SendASPI32Command m_send = nullptr;
};

TEST_F(AspiTest, SupportInfoCountsTheAdapters) {
    // The low byte is the number of adapters and the next byte the status: 0x01 and 2 make 0x0102.
    EXPECT_EQ(m_info(), 0x0102u); // SS_COMP, adapters 0 and 1
    struct NoAdapters : qmplat::AspiBus {
        int adapterCount() override { return 0; }
        std::shared_ptr<qmplat::ScsiTarget> target(int, int) override { return nullptr; }
    };
    // The module stays loaded while the bus is exchanged, so the count has to be taken from the
    // current bus at each call.
    qmplat::setAspiBus(std::make_shared<NoAdapters>());
    EXPECT_EQ(m_info(), 0xE800u);
    qmplat::setAspiBus(nullptr); // the machine's bus: its own controller only
    EXPECT_EQ(m_info(), 0x0101u);
}

TEST_F(AspiTest, RequestsReachTheUnitByAdapterAndTarget) {
    BYTE data[96] = {};
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SRB_ExecSCSICmd srb;
    inquiry(srb, 1, 0, data, event);
    EXPECT_EQ(m_send(&srb), DWORD(SS_COMP));
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    // A wait of zero only looks at the event, so it must already be signalled when the send
    // returns.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 5), "Q-Trn");

    struct Case {
        BYTE ha, target;
        BYTE status;
    };
    // An adapter with nothing on it, the drive's adapter with a wrong target, and a number past
    // the last adapter. The first two report a missing device and the third a bad adapter.
    for (Case c : {Case{0, 0, SS_NO_DEVICE}, Case{1, 1, SS_NO_DEVICE}, Case{2, 0, SS_INVALID_HA}}) {
        // Packs both numbers into one for the failure message: adapter 1, target 1 shows as 257.
        SCOPED_TRACE(int(c.ha) * 256 + c.target);
        inquiry(srb, c.ha, c.target, data, nullptr);
        EXPECT_EQ(m_send(&srb), DWORD(c.status));
        EXPECT_EQ(srb.SRB_Status, c.status);
    }
    CloseHandle(event);
}

TEST_F(AspiTest, HeldBackAnswerCompletesThroughTheEvent) {
    m_target->firmware().faults().delayAnswer(qmsim::scsiCommand(proto::OP_INQUIRY), 1, 2000);
    BYTE data[96] = {};
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SRB_ExecSCSICmd srb;
    inquiry(srb, 1, 0, data, event);
    EXPECT_EQ(m_send(&srb), DWORD(SS_PENDING));
    // Until the event is signalled, srb and data belong to the request in progress, so neither is
    // read before this wait succeeds.
    ASSERT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
    // The status byte is written by another thread, so it is read atomically; a plain read could
    // race with that write.
    EXPECT_EQ(std::atomic_ref<BYTE>(srb.SRB_Status).load(), SS_COMP);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 5), "Q-Trn");
    CloseHandle(event);
}

TEST_F(AspiTest, AbortedRequestIsNeverTouchedAgain) {
    // On the manual clock the drive's delay cannot run out before the abort, however slow the
    // machine is.
    struct ManualClock {
        // Switching the clock in a constructor and back in the destructor restores it even when a
        // failed ASSERT leaves the test early.
        ManualClock() { qmplat::useManualClock(true); }
        ~ManualClock() { qmplat::useManualClock(false); }
    } clock;
    m_target->firmware().faults().delayAnswer(qmsim::scsiCommand(proto::OP_INQUIRY), 1, 500);
    BYTE data[96];
    // A fill that the INQUIRY answer would replace: byte 8 would become the "Q" of the vendor
    // name, so a late write shows there.
    std::memset(data, 0xAB, sizeof data);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SRB_ExecSCSICmd srb;
    inquiry(srb, 1, 0, data, event);
    ASSERT_EQ(m_send(&srb), DWORD(SS_PENDING));
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = 1;
    // The request to cancel is identified by its address, so srb must still be the same object
    // that was sent.
    abort.SRB_ToAbort = &srb;
    EXPECT_EQ(m_send(&abort), DWORD(SS_COMP));
    EXPECT_EQ(srb.SRB_Status, SS_ABORTED);
    qmplat::advanceClock(2000); // well past the drive's delay
    // Time for a worker that ignored the abort to write; a sound one never does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(srb.SRB_Status, SS_ABORTED);
    EXPECT_EQ(data[8], 0xAB);
    // The event is checked too, since a caller that saw it signalled would take the aborted
    // request for a finished one.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(SystemModules, AspiModuleExistsOnlyOnWindowsMeAndOnlyInTheSystemFolder) {
    {
        qmtest::MachineOptions o;
        o.profile = "winme";
        // The inner block ends this machine before the XP one is created, so the two never exist
        // together.
        qmtest::TempMachine me(o);
        // The name is in capitals here and in small letters elsewhere, so this also covers lookup
        // without regard to case.
        HMODULE m = LoadLibraryA("WNASPI32.DLL");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(GetProcAddress(m, "Nothing"), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
        EXPECT_TRUE(FreeLibrary(m));
        HMODULE sys = LoadLibraryA("C:\\WINDOWS\\SYSTEM\\wnaspi32.dll");
        EXPECT_NE(sys, nullptr);
        FreeLibrary(sys);
        SetLastError(0xdeadbeef);
        // A name with a folder in it is looked up in that folder alone; falling back to the system
        // folder would make this load succeed.
        EXPECT_EQ(LoadLibraryA(".\\wnaspi32.dll"), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
        EXPECT_EQ(LoadLibraryA("C:\\Program Files\\wnaspi32.dll"), nullptr);
    }
    qmtest::TempMachine xp("xp-sp2");
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LoadLibraryA("wnaspi32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

} // namespace
