/*
 * Starts a program with pipes on its stdin and stdout, hands its output over line by line and
 * collects its exit code. Bytes read from the pipe gather in a buffer until a line feed arrives.
 * The run helpers build on this or on a shell, and return once the program has ended.
 */
#include "ChildProcess.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qmtest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of spawned programs. The copies made by dup2 lack
    // the flag, so the child gets just 0 and 1.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The list must end in null. Its pointers lead into argv, which outlives the spawn call.
    args.push_back(nullptr);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        m_pid = -1;
    // The parent must drop its copies of the child's ends: while it held out[1] open, reading
    // would never meet the end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
}

ChildProcess::~ChildProcess() {
    // Killed before the wait, since a child still waiting for input would block it forever.
    if (m_pid > 0 && !m_waited) {
        kill();
        wait();
    }
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
}

// Serves buffered lines first, as one read may bring several. The timeout starts again with each
// poll, so it limits silence, not the whole call.
bool ChildProcess::readLine(std::string* line, int timeoutMs) {
    for (;;) {
        size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            *line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        pollfd p{m_out, POLLIN, 0};
        int rc = ::poll(&p, 1, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        char buf[256];
        ssize_t n = ::read(m_out, buf, sizeof(buf));
        if (n <= 0)
            return false;
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

bool ChildProcess::writeLine(const std::string& line) {
    std::string data = line + "\n";
    return ::write(m_in, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void ChildProcess::kill() {
    if (m_pid > 0 && !m_waited)
        ::kill(m_pid, SIGKILL);
}

int ChildProcess::wait() {
    if (m_pid <= 0)
        return -1;
    // A child can be reaped just once, so the status is kept and later calls answer from it.
    if (!m_waited) {
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_waited = true;
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

int runProgram(const std::vector<std::string>& argv, std::string* output) {
    ChildProcess child(argv);
    if (!child.started())
        return -1;
    std::string line, all;
    // Output is drained before the wait: a child that fills the pipe would otherwise block and
    // never exit.
    while (child.readLine(&line))
        all += line + "\n";
    if (output)
        *output = all;
    return child.wait();
}

ToolResult runTool(const std::string& command) {
    ToolResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.output.append(buf.data(), n);
    // pclose waits for the shell and answers its wait status, which still has to be unpacked.
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

ToolResult runQmsim(const std::string& args) {
    return runTool(std::string(QMSIM_BINARY) + " " + args);
}

} // namespace qmtest
