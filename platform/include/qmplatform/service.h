// A request to the machine's service on the calling thread's connection, for qmsim and tests
// (not part of win32.h). Answers the service's status, ERROR_SERVICE_NOT_ACTIVE when it
// cannot be reached.
#pragma once

#include "sim/machine/Protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qmplat {

// The machine's programs, as the service lists them (running ones, then the last that ended).
struct MachineProgram {
    uint32_t pid = 0;
    std::string modulePath;
    std::string commandLine;
    bool running = false;
    uint32_t exitCode = 0;
};
uint32_t listMachinePrograms(std::vector<MachineProgram>* programs);
// ShellExecuteA's work: answers its code and, when a program was started, its process id; on
// failure (32 or below) the last error is the Win32 error behind it.
uintptr_t shellExecuteProgram(const char* lpOperation, const char* lpFile, const char* lpParameters,
                              const char* lpDirectory, uint32_t* pid);

// Explorer windows of the machine's shell host: opens one on a folder (a tree with `tree`;
// ERROR_DIRECTORY when the path is no folder) and lists them.
struct ExplorerWindow {
    uintptr_t hwnd = 0;
    std::string className;
    std::string title;
    std::string location; // as IWebBrowser2 answers it ("file:///E:/docs")
    unsigned refreshes = 0;
    size_t entries = 0; // the folder's entries when it was last read
};
uint32_t openExplorerWindow(const char* folder, bool tree, uintptr_t* hwnd);
std::vector<ExplorerWindow> listExplorerWindows();

uint32_t callMachineService(qmsim::proto::Family family, uint16_t op, const qmsim::proto::Writer& body,
                            std::string* response);

} // namespace qmplat
