// A program the machine's shell starts in tests. It writes what it was told about itself to
// "C:\program-report.txt" (one "key=value" line each, "end" last), then waits for the named
// event "program-helper-exit" and exits with 7 (3 when nobody set it within a machine day).
// With a parameter "--exit=N" it exits with N at once after the report; with "--hold=PATH" it
// keeps PATH open for reading without sharing it until it exits.
#include "win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string report;
    report += "argc=" + std::to_string(__argc) + "\n";
    for (int i = 0; i < __argc; ++i)
        report += "argv" + std::to_string(i) + "=" + __argv[i] + "\n";
    bool same = argc == __argc;
    for (int i = 0; same && i < argc; ++i)
        same = std::strcmp(argv[i], __argv[i]) == 0;
    report += std::string("main-argv=") + (same ? "same" : "different") + "\n";
    report += std::string("cmdline=") + GetCommandLineA() + "\n";
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    report += "module=" + std::string(buf, n) + "\n";
    n = GetCurrentDirectoryA(sizeof buf, buf);
    report += "cwd=" + std::string(buf, n < sizeof buf ? n : 0) + "\n";
    HANDLE held = INVALID_HANDLE_VALUE;
    for (int i = 1; i < __argc; ++i)
        if (std::strncmp(__argv[i], "--hold=", 7) == 0) {
            held = CreateFileA(__argv[i] + 7, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            report += "held=" + std::to_string(held == INVALID_HANDLE_VALUE ? GetLastError() : 0) + "\n";
        }
    report += "end\n";
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "program-helper-exit");
    HANDLE out = CreateFileA("C:\\program-report.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (out == INVALID_HANDLE_VALUE ||
        !WriteFile(out, report.data(), DWORD(report.size()), &written, nullptr)) {
        std::fprintf(stderr, "program_helper: cannot write its report: error %u\n", GetLastError());
        return 1;
    }
    CloseHandle(out);
    for (int i = 1; i < __argc; ++i)
        if (std::strncmp(__argv[i], "--exit=", 7) == 0)
            return std::atoi(__argv[i] + 7);
    if (!event)
        return 1;
    DWORD r = WaitForSingleObject(event, 24u * 3600u * 1000u);
    CloseHandle(event);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    return r == WAIT_OBJECT_0 ? 7 : 3;
}
