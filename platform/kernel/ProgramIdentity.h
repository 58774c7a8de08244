// What a program started by the machine's shell is told about itself: the module path and the
// command line the starter gave, and the working folder. The service passes them in the
// environment along with the host image it ran; they count only in the process that runs that
// image, so programs the process starts itself do not inherit them.
#pragma once

#include <string>
#include <vector>

namespace qmplat {

struct ProgramIdentity {
    bool started = false; // false for a program started from the host's command line
    std::string modulePath;
    std::string commandLine;
    std::string workDir;
};
const ProgramIdentity& programIdentity();

// Splits a command line as the program's C runtime does: blanks separate arguments; a quote
// starts or ends a quoted part; 2n backslashes before a quote are n backslashes and the quote
// acts, 2n+1 are n and a literal quote; "" inside a quoted part is a literal quote. The first
// argument ends at its closing quote or first blank, its backslashes kept as written.
std::vector<std::string> splitCommandLine(const std::string& line);

// Whether a program of the machine runs from the file (letter, "/A/B"); false when the
// service cannot tell.
bool runningImage(char letter, const std::string& path);

} // namespace qmplat
