// The per-device object and its public handle over drives plugged into an XP machine with
// raw device access: size, write protection in its synchronous, asynchronous and waiting
// forms with their refusals, the volume state of a removed drive, eject, and the pulse of
// the family's drives and of another maker's stick.
#include "ChildProcess.h"
#include "DeviceHandle.h"
#include "DeviceIdentifier.h"
#include "DriveVolume.h"
#include "FactorySeams.h"
#include "RecordingCallback.h"
#include "StatusCallback.h"
#include "ToolkitMachine.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using qmsim::privateCommand;
using qmsim::scsiCommand;

// These two opcodes tell a sector read and a sector write apart in the drive's command log, where
// the pulse of another maker's stick shows up. The family's pulse is looked for as a vendor
// command instead.
constexpr uint8_t OP_READ_10 = 0x28;
constexpr uint8_t OP_WRITE_10 = 0x2A;

using zyktest::RecordingCallback;

// Opening at the end makes tellg return the size, so the string is allocated once; the seek back
// to 0 is needed before reading. Binary mode keeps the image bytes unchanged for comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

class DeviceOperationsTest : public zyktest::ToolkitMachineTest {
protected:
    // The registrar and the eject creator are set through static or free functions and so outlive
    // a test object. They are reset here because a failed ASSERT leaves the test body early and
    // would otherwise pass a stub on to the next test.
    void TearDown() override {
        zyk::CZYKImpl::setReconnectRegistrar(nullptr);
        zyk::setDeviceEjectCreator(nullptr);
        ToolkitMachineTest::TearDown();
    }

    // Makes and plugs a drive; its removable unit on `letter`.
    std::shared_ptr<qmsim::DriveFirmware> plug(const std::string& name, qmsim::DriveProfile profile,
                                               char letter) {
        // The drive is made first and plugged by name afterwards. A plug that yields no unit gives
        // null, which is why callers assert the pointer before using it.
        qmtest::makeDrive(machine(), name, profile);
        if (qmtest::plugDrive(name, letter).empty())
            return nullptr;
        return firmwareOf(name);
    }
    // The bus hands out firmware by plug id, so the name is first matched against the listed
    // drives. A name that is not on the bus gives null.
    std::shared_ptr<qmsim::DriveFirmware> firmwareOf(const std::string& name) {
        qmsim::DriveBus& bus = machine().server()->service().bus();
        for (const auto& d : bus.drives())
            if (d.name == name)
                return bus.firmware(d.plugId);
        return nullptr;
    }
    // The CD area is set to 0 so that the capacity belongs to the removable unit alone. The
    // default of 16ull << 20 is 16,777,216 bytes.
    static qmsim::DriveProfile profile(const char* firmware, uint64_t capacity = 16ull << 20) {
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.firmware = firmware;
        p.capacityBytes = capacity;
        p.cdAreaBytes = 0;
        return p;
    }
    // The descriptor is filled by hand rather than by identification, so a test can give the
    // object a firmware version or kind that differs from the plugged drive. The mask has one bit
    // per letter counted from 'A': 'E' gives 1u << 4, or 0x10.
    static zyk::CDeviceParams descriptor(char letter, const char* firmware, int kind = 0) {
        zyk::CDeviceParams p;
        p.setSerialNumber("0123456789ABCDEF");
        p.m_firmwareVersion = zyk::CVersion(firmware);
        p.m_nDriveMask = 1u << (letter - 'A');
        p.m_nState = 0;
        p.m_nKind = kind;
        p.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
        return p;
    }
    static size_t count(qmsim::DriveFirmware& fw, qmsim::CommandId id) { return fw.commandLog().count(id); }
    // Adds the comparison result, 0 or 1, for each log entry, so the sum counts vendor commands
    // whatever their number. Tests use it to show that a path sends none at all.
    static size_t vendorCommands(qmsim::DriveFirmware& fw) {
        size_t n = 0;
        for (const auto& e : fw.commandLog().entries())
            n += e.id.kind == qmsim::CommandKind::Private;
        return n;
    }
    // WriteFile of one sector at the start of the volume: its error (ERROR_SUCCESS when written).
    static DWORD writeFirstSector(char letter, const BYTE* data) {
        // The \\.\E: form opens the volume itself and not a file on it, so the write goes to the
        // first sector. Such raw writes must cover whole sectors, hence the 512 bytes.
        std::string path = std::string("\\\\.\\") + letter + ":";
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        DWORD done = 0;
        // The marker replaces any stale error, so a failed write that sets no code of its own
        // comes back as 0xdeadbeef and cannot be mistaken for success or for an older failure.
        SetLastError(0xdeadbeef);
        // The error is taken before CloseHandle, which could overwrite it.
        DWORD e = WriteFile(h, data, 512, &done, nullptr) ? ERROR_SUCCESS : GetLastError();
        CloseHandle(h);
        return e;
    }
};

TEST_F(DeviceOperationsTest, WriteProtectionOfACurrentDrive) {
    // 6 GiB is 6,442,450,944 bytes and does not fit in 32 bits; a truncated size would read
    // 2,147,483,648 and fail the size check below.
    auto fw = plug("big", profile("4.52", 6ull << 30), 'E');
    ASSERT_TRUE(fw);
    ASSERT_TRUE(zyk::CSDKUtils::isPrivilegedAccess());
    zyk::CZYKImpl impl(descriptor('E', "4.52"));
    zyk::CZYK device;
    device.attach(&impl);

    uint64_t size = 0;
    EXPECT_EQ(device.getDeviceSize(size), ZYK_OK);
    EXPECT_EQ(size, 6ull << 30);
    // Starts as the opposite of the expected answer, so a getter that returns ZYK_OK without
    // writing the flag fails the test.
    bool enabled = true;
    EXPECT_EQ(device.getWriteProtection(enabled), ZYK_OK);
    EXPECT_FALSE(enabled);

    // Clearing the log drops the commands of the size and state queries, so the counts below
    // belong to the one configure call.
    fw->commandLog().clear();
    EXPECT_EQ(device.configureWriteProtection(true, false), ZYK_OK);
    EXPECT_EQ(count(*fw, privateCommand(0x004A)), 1u);
    EXPECT_EQ(count(*fw, privateCommand(0x0049)), 1u);
    EXPECT_EQ(count(*fw, privateCommand(0x0043)), 1u);
    // In this test the first protect word is 2 with protection on and 0 with it off. The raw write
    // that follows checks that the drive also enforces the state.
    EXPECT_EQ(fw->state().protectWords[0], 2u);
    BYTE sector[512] = {1, 2, 3};
    EXPECT_EQ(writeFirstSector('E', sector), DWORD(ERROR_WRITE_PROTECT));
    EXPECT_EQ(device.getWriteProtection(enabled), ZYK_OK);
    EXPECT_TRUE(enabled);

    // Asked again: nothing to do, reported from another thread.
    RecordingCallback callback;
    // The return value and the report differ here: the caller gets ZYK_OK_ALREADY while the
    // callback gets plain ZYK_OK. A report still comes, so code that waits for one is not left
    // hanging.
    EXPECT_EQ(device.configureWriteProtectionAsync(true, &callback, false), ZYK_OK_ALREADY);
    ASSERT_TRUE(callback.waitReport());
    EXPECT_EQ(callback.status.load(), int(ZYK_OK));
    EXPECT_NE(callback.thread.load(), GetCurrentThreadId());

    // And back, reported from another thread after the work.
    RecordingCallback done;
    EXPECT_EQ(device.configureWriteProtectionAsync(false, &done, false), ZYK_OK);
    // Besides ordering the checks, the wait keeps the callback, a local object, alive until the
    // other thread has used it.
    ASSERT_TRUE(done.waitReport());
    EXPECT_EQ(done.status.load(), int(ZYK_OK));
    EXPECT_NE(done.thread.load(), GetCurrentThreadId());
    EXPECT_EQ(fw->state().protectWords[0], 0u);
    EXPECT_EQ(writeFirstSector('E', sector), DWORD(ERROR_SUCCESS));
}

// A client whose callbacks throw: the toolkit swallows what they throw.
class ThrowingCallback : public RecordingCallback {
public:
    // The report is recorded before the throw, so the test can still count it and see its thread
    // and status.
    void onDone() override {
        RecordingCallback::onDone();
        throw std::runtime_error("client fault");
    }
    void onError(ZYKStatus code, const char* message) override {
        RecordingCallback::onError(code, message);
        throw std::runtime_error("client fault");
    }
};

TEST_F(DeviceOperationsTest, SynchronousReportsComeOnTheCallersThread) {
    auto fw = plug("sync", profile("4.52"), 'N');
    ASSERT_TRUE(fw);
    zyk::CZYKImpl impl(descriptor('N', "4.52"));
    // Starting from an unprotected drive, the three rounds cover a real change (word 0 to 2), a
    // repeat that has nothing to do (2 stays 2), and the change back (2 to 0).
    for (bool enable : {true, true, false}) {
        SCOPED_TRACE(enable);
        ThrowingCallback callback;
        bool handedOn = false;
        // Worked out from the drive's word before the call, since the call changes it. In the
        // second round the word is already 2 and enable is true, so ZYK_OK_ALREADY is expected.
        ZYKStatus expected = fw->state().protectWords[0] == (enable ? 2u : 0u) ? ZYK_OK_ALREADY : ZYK_OK;
        EXPECT_EQ(impl.configureWriteProtection(enable, &callback, true, false, &handedOn), expected);
        // The flag is set in the repeated round too, because a report is delivered there as well.
        EXPECT_TRUE(handedOn);
        // No wait comes before this check: a count of 1 straight after the return shows that the
        // report was made inside the call.
        EXPECT_EQ(callback.reports.load(), 1) << "reported before the call returned";
        EXPECT_EQ(callback.thread.load(), GetCurrentThreadId());
        EXPECT_EQ(callback.status.load(), int(ZYK_OK));
    }
    EXPECT_EQ(fw->state().protectWords[0], 0u);
}

TEST_F(DeviceOperationsTest, WriteProtectionRefusals) {
    // Each row pairs a drive and descriptor with the refusal expected. A failing 0x004A must keep
    // 0x0049 from being sent, which fixes the order of the two commands; a failing 0x0049 has
    // itself been sent. The last row differs from a supported drive only in its kind.
    struct Row {
        int line;
        const char* firmware;
        int kind;
        const char* fault; // armed on the drive first, or null
        ZYKStatus status;
        bool sent0049;
    } rows[] = {
        {__LINE__, "4.52", 0, "fail private:0x004A 1", ZYK_COMM_FAILURE, false},
        {__LINE__, "4.52", 0, "fail private:0x0049 1", ZYK_COMM_FAILURE, true},
        {__LINE__, "2.50", 0, nullptr, ZYK_NOT_SUPPORTED, false},
        {__LINE__, "4.52", 2, nullptr, ZYK_NOT_SUPPORTED, false},
    };
    char letter = 'F';
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        auto fw = plug("refuse" + std::to_string(++n), profile(r.firmware), letter);
        ASSERT_TRUE(fw);
        if (r.fault) {
            std::string error;
            ASSERT_TRUE(fw->faults().apply(r.fault, error)) << error;
        }
        zyk::CZYKImpl impl(descriptor(letter, r.firmware, r.kind));
        RecordingCallback callback;
        // Preset to true, so the call has to clear it actively when it refuses.
        bool handedOn = true;
        EXPECT_EQ(impl.configureWriteProtection(true, &callback, false, false, &handedOn), r.status);
        EXPECT_FALSE(handedOn);
        EXPECT_EQ(count(*fw, privateCommand(0x0049)) > 0, r.sent0049);
        // An unsupported firmware or kind is decided from the descriptor, before any vendor
        // command reaches the drive.
        if (r.status == ZYK_NOT_SUPPORTED) {
            EXPECT_EQ(vendorCommands(*fw), 0u);
        }
        // A refusal is told by the return value alone. Together with handedOn being false, this
        // tells a caller not to wait for the callback.
        EXPECT_EQ(callback.reports.load(), 0);
        // Drives from earlier rows stay plugged, so each row needs a free letter: F, H, J and L.
        letter = char(letter + 2);
    }
}

TEST_F(DeviceOperationsTest, ALockThatCannotBeTakenAnswers202) {
    qmtest::DriveVolume volume;
    std::string message;
    ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "held", 'E', "32M", &volume, &message)) << message;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next command copies it to the drive.
    std::ofstream(machine().root() / "doc.txt") << "open document";
    ASSERT_EQ(qmtest::runProgram(
                  {QMSIM_BINARY, "files", "E:", "put", (machine().root() / "doc.txt").string(), "doc.txt"}),
              0);
    qmtest::ChildProcess holder({QMSIM_BINARY, "files", "E:", "hold", "doc.txt", "60"});
    std::string line;
    // Waiting for the holder's first line of output makes sure it has started and spoken before
    // the lock is tried; without this the two processes would race.
    ASSERT_TRUE(holder.readLine(&line));
    zyk::CZYKImpl impl(descriptor('E', "4.52"));
    auto fw = volume.firmware(machine());
    ASSERT_TRUE(fw);
    fw->commandLog().clear();
    EXPECT_EQ(impl.configureWriteProtection(true, nullptr, true, true), ZYK_LOCK_FAILURE);
    // The lock is tried ahead of 0x0049, so a failed lock leaves the drive's protection as it was.
    EXPECT_EQ(count(*fw, privateCommand(0x0049)), 0u);
    EXPECT_EQ(fw->state().protectWords[0], 0u);
    holder.kill();
    holder.wait();
}

// A reconnection carrier standing in for the real one: accepts, reports done on a thread.
std::atomic<int> g_reconnects{0};
std::atomic<bool> g_commandFlag{false};
// Stands in for a registrar that accepts: it takes ownership of the handle and deletes it, and
// returning true means the report will come from here. The callback pointer is used on a detached
// thread, so the callback must live until its report has arrived.
bool acceptingRegistrar(zyk::CZYKImpl&, zyk::CDeviceHandle* handle, DWORD timeoutMs, bool commandFlag,
                        zyk::CStatusCallback* callback, bool) {
    delete handle;
    ++g_reconnects;
    g_commandFlag = commandFlag;
    EXPECT_EQ(timeoutMs, 60000u);
    // A caller may pass no callback, in which case the reconnection is counted but nothing is
    // reported.
    if (callback)
        std::thread([callback] { callback->onDone(); }).detach();
    return true;
}

TEST_F(DeviceOperationsTest, OlderFirmwareHandsTheReportToTheReconnection) {
    auto fw = plug("old", profile("4.2"), 'G');
    ASSERT_TRUE(fw);
    zyk::CZYKImpl impl(descriptor('G', "4.2"));
    zyk::CZYK device;
    device.attach(&impl);
    zyk::CZYKImpl::setReconnectRegistrar(&acceptingRegistrar);
    // The counter is global and keeps its value between tests, so it is reset before the exact
    // counts below.
    g_reconnects = 0;
    RecordingCallback callback;
    bool handedOn = false;
    EXPECT_EQ(impl.configureWriteProtection(true, &callback, false, false, &handedOn), ZYK_OK);
    EXPECT_TRUE(handedOn);
    ASSERT_TRUE(callback.waitReport());
    EXPECT_EQ(g_reconnects.load(), 1);
    EXPECT_TRUE(g_commandFlag.load()) << "below 4.3 the reconnection sends the command";
    // Waiting form: the facade waits for the reconnection's report.
    zyktest::adoptMachine(zyk::INIT_FLAG_ASYNC);
    EXPECT_EQ(device.configureWriteProtection(false, false), ZYK_OK);
    // The count going from 1 to 2 shows that the waiting form took the reconnection route too, and
    // did not return ZYK_OK by some shorter way.
    EXPECT_EQ(g_reconnects.load(), 2);
}

TEST_F(DeviceOperationsTest, WaitingFormWaitsExactlyWhenAReportComes) {
    auto fw = plug("wait", profile("4.52"), 'H');
    auto old = plug("wait250", profile("2.50"), 'J');
    ASSERT_TRUE(fw && old);
    // The drives are plugged before the toolkit is set up again with the asynchronous flag; the
    // objects are created after that, so they work under the new setting.
    zyktest::adoptMachine(zyk::INIT_FLAG_ASYNC);
    zyk::CZYKImpl impl(descriptor('H', "4.52"));
    zyk::CZYKImpl impl250(descriptor('J', "2.50"));
    zyk::CZYK device, device250;
    device.attach(&impl);
    device250.attach(&impl250);
    EXPECT_EQ(device.configureWriteProtection(true, false), ZYK_OK);
    EXPECT_EQ(fw->state().protectWords[0], 2u);
    // Already set: the report comes from a thread, and the wait gives its 0.
    EXPECT_EQ(device.configureWriteProtection(true, false), ZYK_OK);

    // A refusal reports nothing and returns at once. Were it waited for, the WM_QUIT posted a
    // machine minute later would end the wait with 104.
    DWORD self = GetCurrentThreadId();
    std::thread poster([self] {
        Sleep(60000);
        PostThreadMessageA(self, WM_QUIT, 0, 0);
    });
    // Firmware 2.50 is refused without a report. The posted quit message turns a wrong wait into a
    // wrong status, so the test fails here instead of hanging.
    EXPECT_EQ(device250.configureWriteProtection(true, false), ZYK_NOT_SUPPORTED);
    // Joining first guarantees that the quit message is already in the queue when it is drained
    // below.
    poster.join();
    MSG msg;
    // Leftover messages are removed so that a WM_QUIT cannot end a wait in a later test on this
    // thread. PeekMessage returns false once the queue is empty, and a quit message does not stop
    // it early.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST_F(DeviceOperationsTest, VolumeStateOfARemovedDriveAsksNothing) {
    auto fw = plug("gone", profile("4.52"), 'K');
    ASSERT_TRUE(fw);
    zyk::CZYKImpl impl(descriptor('K', "4.52"));
    int flags = -1;
    EXPECT_EQ(impl.getVolumeState(flags), ZYK_OK);
    // Shows that a connected drive really is asked with 0x0360; without this the empty log further
    // down would prove little.
    EXPECT_GT(count(*fw, privateCommand(0x0360)), 0u);
    fw->commandLog().clear();
    // Only the object's status changes and the drive stays plugged, so the silence that follows
    // comes from the status check and not from a missing device.
    impl.setStatus(ZYK_NOT_CONNECTED);
    EXPECT_EQ(impl.getVolumeState(flags), ZYK_NOT_CONNECTED);
    EXPECT_TRUE(fw->commandLog().entries().empty());
}

// The answers are static because the creator makes a new ejector on request and the test has no
// pointer to it. Acceptance and result are set separately, so they can also disagree.
class FakeEject : public zyk::CDeviceEject {
public:
    ZYKStatus ejectDevice(zyk::CZYKImpl&, bool& ejected) override {
        ejected = s_accept;
        return s_result;
    }
    static bool s_accept;
    static ZYKStatus s_result;
};
bool FakeEject::s_accept = true;
ZYKStatus FakeEject::s_result = ZYK_OK;

TEST_F(DeviceOperationsTest, Eject) {
    zyk::CZYKImpl impl(descriptor('E', "4.52"));
    bool ejected = false;
    // The Windows ejector finds no node of a drive that is not plugged.
    zyk::setDeviceEjectCreator(nullptr);
    // With no drive plugged the ejector fails, and the failed attempt must leave the object's
    // status at 0.
    EXPECT_EQ(impl.eject(ejected), ZYK_ERROR_OCCURED);
    EXPECT_EQ(impl.getStatus(), 0);
    zyk::setDeviceEjectCreator([]() -> zyk::CDeviceEject* { return new FakeEject; });
    // The object becomes not connected when the ejector both accepts and returns ZYK_OK. Either
    // one alone, as in the first two rows, passes the result on but leaves the status at 0.
    struct Row {
        bool accept;
        ZYKStatus result;
        int status;
    } rows[] = {{false, ZYK_OK, 0}, {true, ZYK_LOCK_FAILURE, 0}, {true, ZYK_OK, int(ZYK_NOT_CONNECTED)}};
    for (const auto& r : rows) {
        // Resets the status so that a row cannot pass on what the row before it left behind.
        impl.setStatus(0);
        FakeEject::s_accept = r.accept;
        FakeEject::s_result = r.result;
        EXPECT_EQ(impl.eject(ejected), r.result);
        EXPECT_EQ(ejected, r.accept);
        EXPECT_EQ(impl.getStatus(), r.status);
    }
}

TEST_F(DeviceOperationsTest, PulseOfTheFamilysDrive) {
    auto fw = plug("pulse", profile("4.52"), 'L');
    ASSERT_TRUE(fw);
    zyk::CZYKImpl impl(descriptor('L', "4.52"));
    zyk::CZYK device;
    device.attach(&impl);
    fw->commandLog().clear();
    EXPECT_TRUE(device.pulse());
    // The family's pulse is a single vendor command. The log was cleared after the object was
    // attached, so nothing from the setup is counted.
    EXPECT_EQ(count(*fw, privateCommand(0x0043)), 1u);
}

TEST_F(DeviceOperationsTest, PulseOfAnotherMakersStick) {
    qmsim::DriveProfile p = profile("4.52");
    p.foreign = true;
    p.hid = false;
    auto fw = plug("foreign", p, 'M');
    ASSERT_TRUE(fw);
    // The values are BYTE(i * 7 + 1): 1, 8, 15 and so on, wrapping from 253 at index 36 to 4 at
    // index 37. Neighbouring bytes differ, so a shifted or zeroed write back would show.
    BYTE pattern[512];
    for (int i = 0; i < 512; ++i)
        pattern[i] = BYTE(i * 7 + 1);
    ASSERT_EQ(writeFirstSector('M', pattern), DWORD(ERROR_SUCCESS));
    // The flush brings the sector into the image file, which the test reads directly from disk.
    ASSERT_TRUE(fw->flush());
    const std::string before = readFile(fw->imagePath());
    // Confirms that the volume's first sector lies at offset 0 of the image, so the later
    // comparison of whole images does cover the pattern.
    ASSERT_EQ(before.compare(0, 512, reinterpret_cast<const char*>(pattern), 512), 0);

    // Kind 2 makes the pulse read a sector and write the same bytes back, using plain SCSI
    // commands and no vendor command.
    zyk::CZYKImpl stick(descriptor('M', "4.52", 2));
    zyk::CZYK device;
    device.attach(&stick);
    fw->commandLog().clear();
    EXPECT_TRUE(device.pulse());
    EXPECT_GT(count(*fw, scsiCommand(OP_READ_10)), 0u);
    EXPECT_EQ(count(*fw, scsiCommand(OP_WRITE_10)), 1u);
    EXPECT_EQ(vendorCommands(*fw), 0u);
    ASSERT_TRUE(fw->flush());
    EXPECT_TRUE(readFile(fw->imagePath()) == before) << "the sector is written back unchanged";

    // The family's pulse command means nothing to this stick: it refuses it.
    zyk::CZYKImpl asFamily(descriptor('M', "4.52", 0));
    fw->commandLog().clear();
    EXPECT_FALSE(asFamily.openAndPulse());
    auto entries = fw->commandLog().entries();
    // Exactly one entry means that a refused vendor pulse does not fall back to the read and write
    // used for kind 2.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, privateCommand(0x0043));
    EXPECT_NE(entries[0].status, 0);

    // A read that fails writes nothing back.
    std::string error;
    // The fault hits the read half of the pulse. Writing back after it would put a buffer that was
    // never filled onto the user's sector.
    ASSERT_TRUE(fw->faults().apply("fail scsi:0x28 1 persistent", error)) << error;
    fw->commandLog().clear();
    EXPECT_FALSE(device.pulse());
    EXPECT_EQ(count(*fw, scsiCommand(OP_WRITE_10)), 0u);
}

} // namespace
