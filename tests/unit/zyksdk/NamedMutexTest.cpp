// Named mutexes through the machine service: within a process, across processes, and
// after their holder died.
#include "ChildProcess.h"
#include "MachineFixture.h"

#include "NamedMutex.h"
#include "WinEvent.h"

#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

using zyk::CNamedMutex;
using zyk::CNamedMutexGuard;
using zyktest::runHelper;

class NamedMutexTest : public qmtest::MachineTest {};

namespace {

// Quoted for the helper's command line.
std::string arg(const std::string& text) { return "'" + text + "'"; }

// tryLock from another thread of this process: its result and errno.
std::pair<int, int> tryLockOnOtherThread(const char* name) {
    // The 99 occurs in none of the expected pairs, so a result that the thread never stored cannot
    // pass for 0 or -1.
    std::pair<int, int> result{99, 0};
    // A second thread is needed because the mutex is recursive: on the owner's own thread tryLock
    // would succeed and prove nothing. The thread builds its own CNamedMutex, so the two meet only
    // through the name.
    std::thread other([&] {
        CNamedMutex mutex(name);
        // errno belongs to the thread, so it is cleared and read inside the lambda; after the join
        // the caller would see only its own errno.
        errno = 0;
        result.first = mutex.tryLock();
        result.second = errno;
        // Unlocks only what it took, and does so before the thread ends. A thread that ended as
        // the holder would leave the mutex abandoned for the next check.
        if (result.first == 0)
            mutex.unlock();
    });
    // The lambda writes to a local by reference, so the join has to come before result is read or
    // goes out of scope.
    other.join();
    return result;
}

} // namespace

TEST_F(NamedMutexTest, LocksRecursivelyForItsOwnerAndExcludesOtherThreads) {
    CNamedMutex mutex("ZYK_TEST_MUTEX_THREADS");
    ASSERT_TRUE(mutex.isValid());
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_EQ(mutex.lock(), 0);
    // Another thread gets -1 with errno 16 at once, while the owner's second lock above succeeded.
    EXPECT_EQ(tryLockOnOtherThread("ZYK_TEST_MUTEX_THREADS"), std::make_pair(-1, 16));
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_EQ(tryLockOnOtherThread("ZYK_TEST_MUTEX_THREADS"), std::make_pair(-1, 16)); // held once more
    EXPECT_EQ(mutex.unlock(), 0);
    // Two locks need two unlocks: only after the second one does the other thread get the mutex.
    EXPECT_EQ(tryLockOnOtherThread("ZYK_TEST_MUTEX_THREADS"), std::make_pair(0, 0));

    // Releasing a mutex one does not hold fails with the system's error in errno.
    errno = 0;
    EXPECT_EQ(mutex.unlock(), -1);
    EXPECT_EQ(errno, static_cast<int>(ERROR_NOT_OWNER));
}

TEST_F(NamedMutexTest, NullNameMeansTheDefaultName) {
    CNamedMutex byDefault(nullptr);
    ASSERT_TRUE(byDefault.isValid());
    ASSERT_EQ(byDefault.lock(), 0);
    // The other thread opens the default name by its literal text, so a busy answer shows that
    // null and this text lead to the same mutex.
    EXPECT_EQ(tryLockOnOtherThread("___ZYK_MUTEX_DEFAULT_NAME"), std::make_pair(-1, 16));
    EXPECT_EQ(byDefault.unlock(), 0);
}

TEST_F(NamedMutexTest, GuardHoldsForItsScope) {
    CNamedMutex mutex("ZYK_TEST_MUTEX_GUARD");
    {
        // The constructor locks and the destructor unlocks. The inner braces end the guard's life
        // before the last tryLock, which must then succeed.
        CNamedMutexGuard guard(mutex);
        EXPECT_TRUE(guard.isLocked());
        EXPECT_EQ(tryLockOnOtherThread("ZYK_TEST_MUTEX_GUARD"), std::make_pair(-1, 16));
    }
    EXPECT_EQ(tryLockOnOtherThread("ZYK_TEST_MUTEX_GUARD"), std::make_pair(0, 0));
}

TEST_F(NamedMutexTest, ExcludesAcrossProcesses) {
    // Per-device names carry a drive's serial, whatever characters it holds.
    const std::string name = std::string("ZYK_SDK_HID_MUTEX_") + "AB\\12 34/\xC3\xBC";
    CNamedMutex mutex(name.c_str());
    ASSERT_EQ(mutex.lock(), 0);
    // The helper runs while this process holds the mutex. The name contains a space, a backslash,
    // a slash and non-ASCII bytes, and both processes must still arrive at the same object.
    auto busy = runHelper("mutex-try " + arg(name));
    EXPECT_EQ(busy.exitCode, 0);
    EXPECT_EQ(busy.lines, std::vector<std::string>{"trylock -1 errno 16"});
    ASSERT_EQ(mutex.unlock(), 0);
    auto free = runHelper("mutex-try " + arg(name));
    EXPECT_EQ(free.lines, std::vector<std::string>{"trylock 0 errno 0"});
}

TEST_F(NamedMutexTest, LockAfterTheHolderProcessDiedReturnsZero) {
    CNamedMutex mutex("ZYK_TEST_MUTEX_ABANDONED");
    ASSERT_TRUE(mutex.isValid());
    // The helper takes the lock and ends without releasing it. The mutex was opened above, so the
    // named object outlives the helper and the next lock meets an abandoned mutex instead of a
    // newly made one.
    auto holder = runHelper("mutex-die ZYK_TEST_MUTEX_ABANDONED");
    ASSERT_EQ(holder.lines, std::vector<std::string>{"lock 0"});
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_EQ(tryLockOnOtherThread("ZYK_TEST_MUTEX_ABANDONED"), std::make_pair(-1, 16)); // now ours
    EXPECT_EQ(mutex.unlock(), 0);
    // The same holds for tryLock.
    holder = runHelper("mutex-die ZYK_TEST_MUTEX_ABANDONED");
    ASSERT_EQ(holder.lines, std::vector<std::string>{"lock 0"});
    EXPECT_EQ(mutex.tryLock(), 0);
    EXPECT_EQ(mutex.unlock(), 0);
}

TEST_F(NamedMutexTest, NameOfAnotherKindOfObjectLeavesNoUsableMutex) {
    // Windows keeps events and mutexes in one name space, so while this event lives, a mutex of
    // the same name can be neither created nor opened.
    zyk::CWinEvent event(true, false, "ZYK_TEST_NOT_A_MUTEX");
    ASSERT_TRUE(event.isValid());
    CNamedMutex mutex("ZYK_TEST_NOT_A_MUTEX");
    EXPECT_FALSE(mutex.isValid());
    errno = 0;
    EXPECT_EQ(mutex.lock(), -1);
    // Only a nonzero errno is required here; the test does not fix which error it is.
    EXPECT_NE(errno, 0);
    EXPECT_EQ(mutex.tryLock(), -1);
    EXPECT_EQ(mutex.unlock(), -1);
    // A guard over an unusable mutex must report that it holds nothing, and its destructor still
    // runs at the end of the test.
    CNamedMutexGuard guard(mutex);
    EXPECT_FALSE(guard.isLocked());
}
