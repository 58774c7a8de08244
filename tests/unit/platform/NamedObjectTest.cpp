// Named mutexes and events through the machine service, within one process and across two.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using NamedObjects = qmtest::MachineTest;

TEST_F(NamedObjects, CreateOfExistingNameSucceedsWithAlreadyExists) {
    // The marker shows that a first create resets the error to ERROR_SUCCESS by itself. Callers
    // tell a new mutex from an existing one by this value alone, since both return a valid handle.
    SetLastError(0xdeadbeef);
    HANDLE a = CreateMutexA(nullptr, FALSE, "Brantile");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    SetLastError(0xdeadbeef);
    HANDLE b = CreateMutexA(nullptr, TRUE, "Brantile");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The second create did not take ownership: releasing fails.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReleaseMutex(b));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    SetLastError(0xdeadbeef);
    // Mutexes and events share one set of names. Both mutex handles must still be open here, or
    // the name would be free and the event would be created.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "Brantile");
    EXPECT_EQ(e, nullptr) << "a name holds one kind of object";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(NamedObjects, OpenFindsOnlyLiveObjectsOfItsKind) {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "nobody"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // The first FALSE makes this an auto-reset event: the first successful wait below consumes the
    // signal, so the second one times out.
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, "evt");
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "evt");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "evt"), nullptr);
    // Setting through one handle and waiting on the other shows that both reach the same event.
    ASSERT_TRUE(SetEvent(opened));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "auto-reset event stayed set";
    CloseHandle(opened);
    CloseHandle(e);
    // The last handle closed: the name is free again.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "evt"), nullptr);
}

TEST_F(NamedObjects, NamesAreCarriedWhateverTheyHold) {
    // Quotes, path separators, control bytes and non-ASCII bytes must survive the trip unchanged.
    // The last name has 260 characters, the longest length accepted; 261 is refused below.
    const std::string names[] = {"serial \"0123\"; rm -rf /", "../../etc/passwd", "Z\xc3\xa4hler\t\x01",
                                 "a\\b\\c", std::string(260, 'x')};
    std::vector<HANDLE> handles;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
        ASSERT_NE(m, nullptr) << GetLastError();
        HANDLE again = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        ASSERT_NE(again, nullptr);
        // Ownership belongs to the thread, not to the handle. Taking the mutex through one handle
        // and releasing it through the other works only if both name the same mutex.
        EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
        handles.push_back(m);
        handles.push_back(again);
    }
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, std::string(261, 'x').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    for (HANDLE h : handles)
        CloseHandle(h);
}

TEST_F(NamedObjects, MutexIsRecursiveForItsThreadAndExcludesOthers) {
    // Creating with ownership counts as the first acquisition and the wait adds a second. Two
    // releases are therefore needed, and a third one fails.
    HANDLE m = CreateMutexA(nullptr, TRUE, "rec");
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    DWORD other = 0;
    // The immediate join makes it safe to read the result afterwards, and keeps the main thread
    // the owner during the whole attempt.
    std::thread([&] {
        HANDLE mine = OpenMutexA(SYNCHRONIZE, FALSE, "rec");
        other = WaitForSingleObject(mine, 100);
        CloseHandle(mine);
    }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    // This time the thread waits on the creator's own handle and is still shut out, since the
    // waiting thread decides and not the handle.
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT) << "released once of twice: still owned";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST_F(NamedObjects, MutexOfEndedThreadIsAbandonedOnce) {
    HANDLE m = CreateMutexA(nullptr, FALSE, "abandon-thread");
    // The thread takes the free mutex and ends without releasing it. Its wait result becomes its
    // exit code, which proves below that it really was the owner.
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 0); }, m, 0,
        nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    ASSERT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(t);
    // An abandoned wait still grants ownership, which is why the release succeeds. The state is
    // reported once, so the next wait is an ordinary one.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST_F(NamedObjects, WaitOnNamedAndLocalObjectsTogether) {
    HANDLE local = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE named = CreateEventA(nullptr, TRUE, FALSE, "mixed");
    // The order matters: a wait for any object returns WAIT_OBJECT_0 plus the index, so the named
    // event answers with 1.
    HANDLE both[2] = {local, named};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    std::thread setter([&] {
        HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, "mixed");
        SetEvent(e);
        CloseHandle(e);
    });
    // The local event is still unset here, so the endless wait can end only through the other
    // thread's SetEvent.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    // Both events are manual-reset. The named one is still set from before, so setting the local
    // one completes the wait for all with a zero timeout.
    SetEvent(local);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    CloseHandle(local);
    CloseHandle(named);
}

TEST_F(NamedObjects, NamedEventWaitTimesOutOnTheMachineClock) {
    // Scale 1/1000: a wait of 60 s machine time takes about 60 ms.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "sleepy");
    DWORD before = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(e, 60000), WAIT_TIMEOUT);
    // The unsigned difference stays right even if the tick count wraps between the two readings.
    EXPECT_GE(GetTickCount() - before, 60000u);
    CloseHandle(e);
}

std::vector<std::string> helper(const char* cmd, const char* name) { return {QM_MACHINE_HELPER, cmd, name}; }

TEST_F(NamedObjects, MutexExcludesAcrossProcesses) {
    qmtest::ChildProcess holder(helper("hold-mutex", "Global\\ZYK-0123456789"));
    std::string line;
    // Reading "locked" is the handshake: without it the create below could run before the helper
    // owns the mutex.
    ASSERT_TRUE(holder.readLine(&line));
    ASSERT_EQ(line, "locked");

    HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\ZYK-0123456789");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    std::string tryOutput;
    // The helper prints its wait result as a decimal number and a newline; WAIT_TIMEOUT is 258, so
    // the text is "258\n".
    qmtest::runProgram(helper("try-mutex", "Global\\ZYK-0123456789"), &tryOutput);
    EXPECT_EQ(tryOutput, std::to_string(WAIT_TIMEOUT) + "\n");

    holder.writeLine("release");
    // The helper releases first and then exits. Had it ended as the owner, the next wait would
    // report WAIT_ABANDONED instead.
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0) << "a released mutex is not abandoned";
    // The roles are now swapped: this process holds the mutex and the helper must time out.
    qmtest::runProgram(helper("try-mutex", "Global\\ZYK-0123456789"), &tryOutput);
    EXPECT_EQ(tryOutput, std::to_string(WAIT_TIMEOUT) + "\n") << "the other process took a held mutex";
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST_F(NamedObjects, NextWaiterGetsAbandonedWhenHolderIsKilled) {
    qmtest::ChildProcess holder(helper("hold-mutex", "serial-ABC"));
    std::string line;
    ASSERT_TRUE(holder.readLine(&line));
    ASSERT_EQ(line, "locked");
    // Opened while the holder lives, this handle keeps the mutex in existence after both helpers
    // are gone, so the last wait still has an object to check.
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "serial-ABC");
    ASSERT_NE(m, nullptr);

    // Another process is already waiting when the holder dies.
    qmtest::ChildProcess waiter(helper("wait-mutex", "serial-ABC"));
    holder.kill();
    EXPECT_EQ(holder.wait(), -1);
    ASSERT_TRUE(waiter.readLine(&line));
    // WAIT_ABANDONED is 128, so the waiter has to print "128".
    EXPECT_EQ(line, std::to_string(WAIT_ABANDONED));
    EXPECT_EQ(waiter.wait(), 0);
    // The waiter released it normally: no abandonment left over.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST_F(NamedObjects, KilledHolderWithNoWaiterAbandonsForTheNextComer) {
    // Created without ownership so that the helper can take it. The open handle also keeps the
    // mutex, and with it the abandoned state, alive past the helper's death.
    HANDLE m = CreateMutexA(nullptr, FALSE, "late-comer");
    {
        qmtest::ChildProcess holder(helper("hold-mutex", "late-comer"));
        std::string line;
        ASSERT_TRUE(holder.readLine(&line));
        holder.kill();
        holder.wait();
    }
    // The endless wait makes the result independent of how soon the holder's death is noticed.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
    ReleaseMutex(m);
    CloseHandle(m);
}

} // namespace
