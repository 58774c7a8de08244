/*
 * Starts a program with posix_spawnp, gives it its input as a memory file and gathers its output
 * and errors through two pipes until both end, then reaps it and reports the exit code. One
 * process-wide descriptor can be handed to the children as well. Its mutex is held across the
 * spawn, so setting or clearing it waits for a start in progress.
 */
#include "sim/machine/HostTool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmsim {

namespace {

std::mutex g_heldLock;
int g_heldFd = -1; // guarded by g_heldLock
constexpr int kHeldTarget = 3;

// A value of -1 marks a closed end, so close can be repeated and the destructor covers the early
// returns. Both ends are close-on-exec; the copies that dup2 makes in the child are not.
struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void close(int i) {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        close(0);
        close(1);
    }
};

} // namespace

void setHostToolHeldDescriptor(int fd) {
    std::lock_guard<std::mutex> g(g_heldLock);
    g_heldFd = fd;
}

void clearHostToolHeldDescriptor(int fd) {
    std::lock_guard<std::mutex> g(g_heldLock);
    // A different descriptor set in the meantime stays in place.
    if (g_heldFd == fd)
        g_heldFd = -1;
}

HostToolResult runHostTool(const std::vector<std::string>& argv, const std::string& input,
                           const std::vector<std::string>& environment) {
    HostToolResult result;
    if (argv.empty())
        return result;
    // Input comes from a memory file, so a child that ends without reading it cannot raise
    // SIGPIPE in the caller.
    int inFd = ::memfd_create("input", MFD_CLOEXEC);
    // A short write counts as failure. The rewind is needed because the child shares this file
    // offset and would otherwise start reading at the end.
    if (inFd < 0 || (!input.empty() && ::write(inFd, input.data(), input.size()) != ssize_t(input.size())) ||
        ::lseek(inFd, 0, SEEK_SET) != 0) {
        if (inFd >= 0)
            ::close(inFd);
        result.err = std::strerror(errno);
        return result;
    }
    Pipe out, err;
    if (!out.open() || !err.open()) {
        ::close(inFd);
        result.err = std::strerror(errno);
        return result;
    }
    std::vector<std::string> env;
    const char* path = std::getenv("PATH");
    env.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin:/usr/sbin:/sbin"));
    bool ownLocale = std::any_of(environment.begin(), environment.end(),
                                 [](const std::string& e) { return e.rfind("LC_ALL=", 0) == 0; });
    if (!ownLocale)
        env.push_back("LC_ALL=C");
    if (const char* tz = std::getenv("TZ"))
        env.push_back(std::string("TZ=") + tz);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp, args;
    // Pointers are taken only once env is complete, as a growing vector would move its strings and
    // leave them dangling.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    // sbin tools (sfdisk, mkfs.fat) are not always in a user's PATH.
    std::string program = argv[0];
    if (program.find('/') == std::string::npos) {
        // An sbin path is used only when /usr/bin has no such program. For example, sfdisk becomes
        // /usr/sbin/sfdisk if that is executable and /usr/bin/sfdisk is not. The child still sees
        // the argv[0] it was given.
        for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
            std::string candidate = dir + program;
            if (::access(candidate.c_str(), X_OK) == 0 &&
                ::access(("/usr/bin/" + program).c_str(), X_OK) != 0) {
                program = candidate;
                break;
            }
        }
    }
    pid_t pid = -1;
    int e;
    {
        std::lock_guard<std::mutex> g(g_heldLock);
        // The child gets a duplicate without close-on-exec; one already numbered 3 is copied
        // aside first, as dup2 onto itself would keep the flag.
        int held = g_heldFd == kHeldTarget ? ::fcntl(g_heldFd, F_DUPFD_CLOEXEC, kHeldTarget + 1) : g_heldFd;
        if (held >= 0)
            posix_spawn_file_actions_adddup2(&actions, held, kHeldTarget);
        e = posix_spawnp(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
        // Only the copy made above is closed here; g_heldFd stays with whoever set it.
        if (held >= 0 && held != g_heldFd)
            ::close(held);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(inFd);
    // posix_spawnp returns the error number instead of setting errno. The status is still -1 at
    // this point.
    if (e != 0) {
        result.err = argv[0] + ": " + std::strerror(e);
        return result;
    }
    // The parent must drop its write ends, or the reads below would never see end of file.
    out.close(1);
    err.close(1);
    // Both pipes are polled together: reading one to its end first could leave the child blocked
    // on the other once that one is full.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[2];
        int n = 0, idxOut = -1, idxErr = -1;
        if (out.fd[0] >= 0)
            fds[idxOut = n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0)
            fds[idxErr = n++] = {err.fd[0], POLLIN, 0};
        if (::poll(fds, nfds_t(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buf[16384];
        // Does one read per wakeup; bytes left over make the next poll return at once. A hang-up
        // can arrive with data still queued, so the pipe is closed only when read returns 0 or
        // fails with something other than EINTR.
        auto drain = [&](int idx, Pipe& p, std::string& into) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = ::read(p.fd[0], buf, sizeof buf);
            if (got > 0)
                into.append(buf, size_t(got));
            else if (got == 0 || errno != EINTR)
                p.close(0);
        };
        drain(idxOut, out, result.out);
        drain(idxErr, err, result.err);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace qmsim
