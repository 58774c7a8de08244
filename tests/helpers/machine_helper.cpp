// A small program of the machine, started by tests as a second process.
//   machine_helper hold-mutex NAME    take the mutex, print "locked", then wait for a line on
//                                     stdin; release and exit 0 (or be killed holding it)
//   machine_helper try-mutex NAME     print the result of a wait of 0 ms and exit
//   machine_helper wait-mutex NAME    wait without limit, print the result, release, exit
#include "win32.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: machine_helper hold-mutex|try-mutex|wait-mutex NAME\n");
        return 2;
    }
    std::string cmd = argv[1];
    HANDLE m = CreateMutexA(nullptr, FALSE, argv[2]);
    if (!m) {
        std::printf("error %u\n", GetLastError());
        return 1;
    }
    DWORD timeout = cmd == "try-mutex" ? 0 : INFINITE;
    DWORD r = WaitForSingleObject(m, timeout);
    if (cmd == "hold-mutex") {
        std::printf(r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? "locked\n" : "failed %u\n", r);
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    } else {
        std::printf("%u\n", r);
        std::fflush(stdout);
    }
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)
        ReleaseMutex(m);
    CloseHandle(m);
    return 0;
}
