// Runs the toolkit helper executable and collects its standard output lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zyktest {

struct ChildResult {
    int exitCode = -1;
    std::vector<std::string> lines;
};

inline ChildResult runHelper(const std::string& arguments) {
    ChildResult result;
    std::string command = std::string("'") + ZYK_TEST_HELPER + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::string line;
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        if (c == '\n') {
            result.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty())
        result.lines.push_back(line);
    int status = pclose(pipe);
    result.exitCode = (status >= 0 && (status & 0x7f) == 0) ? ((status >> 8) & 0xff) : -1;
    return result;
}

} // namespace zyktest
