// A machine belongs to the user who made it: its folders are 0700 and its files and socket
// 0600 whatever the umask, and the service speaks to no other user even when the folder's
// modes would let one in.
#include "DriveVolume.h"
#include "MachineFixture.h"
#include "RawServiceClient.h"
#include "sim/machine/WinCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace qmsim;

// Sets the umask for its lifetime.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Every entry below `root` whose mode is not the owner's alone: "path 0755".
std::vector<std::string> openEntries(const std::filesystem::path& root) {
    std::vector<std::string> found;
    auto check = [&](const std::filesystem::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            return;
        mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 07777) != want)
            found.push_back(p.string() + " " + octal(st.st_mode));
    };
    check(root);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        check(e.path());
    return found;
}

TEST(MachineAccess, AMachineMadeUnderAnOpenUmaskIsTheOwnersAlone) {
    Umask open(0);
    qmtest::TempMachine machine;
    qmtest::DriveVolume volume;
    std::string message;
    ASSERT_TRUE(qmtest::DriveVolume::make(machine, "d", 'E', "8M", &volume, &message)) << message;
    Service& service = machine.server()->service();
    ASSERT_EQ(service.registry().setValue(win::kHkeyCurrentUser, "", "secret", win::kRegSz, "s"),
              win::kSuccess);
    // A volume file held open has its working copy in run/volumes.
    VolumeOpenResult opened;
    ASSERT_EQ(service.volumes().open(static_cast<uint32_t>(getpid()), 'E', "/NEW.TXT", 0x40000000, 0, 2, 0x80,
                                     &opened),
              win::kSuccess);
    ASSERT_FALSE(std::filesystem::is_empty(machine.folder().runDir() / "volumes"));

    struct stat st {};
    ASSERT_EQ(::stat(machine.folder().socketFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(octal(st.st_mode), "0600") << "the socket";
    for (const std::string& entry : openEntries(machine.root()))
        ADD_FAILURE() << "open to others: " << entry;
    EXPECT_EQ(service.volumes().close(static_cast<uint32_t>(getpid()), opened.id), win::kSuccess);
}

TEST(MachineAccess, AnOlderMachineIsClosedWhenItsServiceStarts) {
    qmtest::MachineOptions options;
    options.startService = false;
    qmtest::TempMachine machine(options);
    for (const auto& dir : {machine.root(), machine.folder().runDir(), machine.folder().drivesDir()})
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    machine.startService();
    for (const auto& dir : {machine.root(), machine.folder().runDir(), machine.folder().drivesDir()}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(octal(st.st_mode), "0700") << dir;
    }
}

// The working copies of files a service had open when it ended are neither written back nor
// kept.
TEST(MachineAccess, LeftoverWorkingCopiesGoAtStart) {
    qmtest::MachineOptions options;
    options.startService = false;
    qmtest::TempMachine machine(options);
    std::filesystem::path volumes = machine.folder().runDir() / "volumes";
    std::filesystem::create_directories(volumes / "nested");
    std::ofstream(volumes / "open-1-0") << "never acknowledged";
    std::ofstream(volumes / "nested" / "x") << "x";
    ::chmod(volumes.c_str(), 0755);
    machine.startService();
    ASSERT_TRUE(std::filesystem::is_directory(volumes));
    EXPECT_TRUE(std::filesystem::is_empty(volumes));
    struct stat st {};
    ASSERT_EQ(::stat(volumes.c_str(), &st), 0);
    EXPECT_EQ(octal(st.st_mode), "0700");
}

constexpr uid_t kNobody = 65534;

// What a client of user `nobody` met: runs in a child, reports in its exit code.
enum ChildResult { kRefusedAtTheFolder = 10, kRefusedByTheService = 11, kServed = 12, kOther = 13 };

int connectAsNobody(const std::string& socketPath) {
    // Everything the child needs is ready before fork: it only makes system calls.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    proto::Writer hello;
    hello.u16(0).u16(proto::kHello).u8(0);
    hello.u32(proto::kMagic).u16(proto::kVersion).u32(0).u32(1);
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>((hello.data().size() >> (8 * i)) & 0xFF);
    frame += hello.data();
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(kOther);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            ::_exit(kOther);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(errno == EACCES ? kRefusedAtTheFolder : kOther);
        // The hello names this child's pid as 0: the service must not even get that far.
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0)
            ::_exit(kRefusedByTheService);
        uint8_t answer[8];
        size_t got = 0;
        while (got < sizeof answer) {
            ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (got < sizeof answer)
            ::_exit(kRefusedByTheService); // closed without an answer
        uint32_t status = uint32_t(answer[4]) | uint32_t(answer[5]) << 8 | uint32_t(answer[6]) << 16 |
                          uint32_t(answer[7]) << 24;
        ::_exit(status == win::kAccessDenied ? kRefusedByTheService : kServed);
    }
    if (child < 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MachineAccess, AnotherUserIsRefusedAtTheSocket) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a client as another user needs root; this test runs as uid " << ::geteuid();
    qmtest::TempMachine machine;
    const std::string socket = machine.folder().socketFile().string();
    EXPECT_EQ(connectAsNobody(socket), kRefusedAtTheFolder) << "the machine's folder keeps others out";

    // Opened up by hand, the folder lets another user reach the socket: the service itself
    // still refuses them.
    for (std::filesystem::path p = machine.root().parent_path(); p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            GTEST_SKIP() << p << " is closed to other users, so no other user can reach a machine below it";
    }
    ASSERT_EQ(::chmod(machine.root().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(machine.folder().runDir().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    EXPECT_EQ(connectAsNobody(socket), kRefusedByTheService);

    qmtest::RawServiceClient owner(machine.folder());
    EXPECT_EQ(owner.hello(), 0) << "the machine's own user is served";
    EXPECT_TRUE(owner.ping("still served"));
}

} // namespace
