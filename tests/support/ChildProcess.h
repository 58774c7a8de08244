// A child process with pipes to its stdin and stdout, for cross-process tests.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qmtest {

class ChildProcess {
public:
    // Starts `argv[0]` with the test's environment (so it finds the same machine).
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess(); // kills the child if it still runs

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Reads one line of output (without the line feed); false on end of output or when nothing
    // came within `timeoutMs` of real time (a guard against hanging tests, not a timing check).
    bool readLine(std::string* line, int timeoutMs = 20000);
    bool writeLine(const std::string& line);
    void kill();
    // Waits for the child's end; answers its exit code, or -1 when it was killed by a signal.
    int wait();

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_waited = false;
    int m_status = 0;
};

// Runs a program to its end; answers its exit code and fills *output with its stdout.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

struct ToolResult {
    int status = -1;    // the exit code; -1 when the command could not run or was killed
    std::string output; // stdout and stderr together
};

// Runs a shell command line; the caller quotes what it passes.
ToolResult runTool(const std::string& command);
// Runs the qmsim command line with `args`, a shell text, on the test's machine.
ToolResult runQmsim(const std::string& args);

} // namespace qmtest
