// Inside of ShellExecuteA: starting a program of the machine through its service, and the
// Explorer windows of the shell host.
#pragma once

#include "kernel/FileSystem.h"

#include <cstdint>
#include <string>

namespace qmplat {

// Starts the program at `image` with the command line "\"AS_WRITTEN\" PARAMETERS" in
// `workDir`; answers a Win32 code and the program's process id.
DWORD startMachineProgram(const std::string& asWritten, const ResolvedPath& image,
                          const std::string& parameters, const ResolvedPath& workDir, uint32_t* pid);
// The host file of a Z: path (the host's root).
std::string hostPathOfZ(const ResolvedPath& p);

enum class ShellWindowKind { Folder, Tree, Web };
// Opens an Explorer window ("CabinetWClass", "ExploreWClass" or "IEFrame") showing `location`
// (a folder's Windows path or a web address), starting the shell host when it does not run.
// Answers a Win32 code and the window.
DWORD openShellWindow(const std::string& location, ShellWindowKind kind, HWND* window);

} // namespace qmplat
