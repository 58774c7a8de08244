// The machine's lock outlives a killed service as long as the tools it started still run: a
// new service waits for them (it would otherwise work on a volume they are still writing), and
// a service that answers is never started twice.
#include "MachineFixture.h"
#include "sim/machine/HostTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace qmsim;

TEST(ServiceLock, ToolsOfARunningServiceHoldItsLock) {
    qmtest::TempMachine machine;
    HostToolResult r = runHostTool({"sh", "-c", "readlink /proc/self/fd/3"});
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, machine.folder().lockFile().string() + "\n");
    machine.stopService();
    r = runHostTool({"sh", "-c", "readlink /proc/self/fd/3 || echo none"});
    EXPECT_NE(r.out, machine.folder().lockFile().string() + "\n") << "a stopped service's lock goes to no tool";
}

// A process holding the machine's lock, as a tool left by a killed service does, until told to
// let go.
class LockHolder {
public:
    explicit LockHolder(const MachineFolder& folder) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        std::string path = folder.lockFile().string();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(m_release[1]);
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
            if (::write(ready[1], &c, 1) != 1)
                ::_exit(1);
            while (::read(m_release[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char c = 0;
        m_locked = ::read(ready[0], &c, 1) == 1 && c == 'L';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    bool locked() const { return m_locked; }
    void release() {
        if (m_release[1] >= 0)
            ::close(m_release[1]);
        m_release[1] = -1;
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
    bool m_locked = false;
};

TEST(ServiceLock, AStartWaitsForWhatStillHoldsTheLockOfADeadService) {
    qmtest::MachineOptions options;
    options.startService = false;
    qmtest::TempMachine machine(options);
    LockHolder holder(machine.folder());
    ASSERT_TRUE(holder.locked());
    Server server(machine.folder());
    std::atomic<bool> starting{false};
    Server::StartResult result = Server::StartResult::Failed;
    std::string error;
    std::thread start([&] {
        starting = true;
        result = server.start(&error);
    });
    while (!starting)
        std::this_thread::yield();
    holder.release();
    start.join();
    EXPECT_EQ(result, Server::StartResult::Started) << error;
    server.stop();
}

TEST(ServiceLock, AServiceThatAnswersIsNotStartedTwice) {
    qmtest::TempMachine machine;
    Server second(machine.folder());
    std::string error;
    EXPECT_EQ(second.start(&error), Server::StartResult::AlreadyRunning);
    EXPECT_NE(error.find("already running"), std::string::npos) << error;
}

} // namespace
