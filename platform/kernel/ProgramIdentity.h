// What a program started by the machine's shell is told about itself: the module path and the
// command line the starter gave, and the working folder. The service passes them in the
// environment along with the host image it ran; they count only in the process that runs that
// image, so programs the process starts itself do not inherit them.
#pragma once

#include "win32/types.h"

#include <cstdint>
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

// Share modes of the files of C: across the machine's processes (kept by the service).
// shareOpen records an open of `path` ("/A/B") and answers its record in *id, or
// ERROR_SHARING_VIOLATION; without a service nothing is recorded (*id 0) and the open goes on.
DWORD shareOpen(const std::string& path, DWORD access, DWORD share, uint64_t* id);
void shareClose(uint64_t id);
// ERROR_SHARING_VIOLATION while a handle open on the file does not share deletion.
DWORD shareMayDelete(const std::string& path);

} // namespace qmplat
