// A small program of the machine, started by tests as a second process.
//   machine_helper hold-mutex NAME    take the mutex, print "locked", then wait for a line on
//                                     stdin; release and exit 0 (or be killed holding it)
//   machine_helper try-mutex NAME     print the result of a wait of 0 ms and exit
//   machine_helper wait-mutex NAME    wait without limit, print the result, release, exit
//   machine_helper hid-sizes PATH     send the sizes command to the HID interface at PATH and
//                                     print "sectors N status S" from its answer reports
#include "source/access/ZYKHIDProtocol.h"
#include "source/access/ZYKProtocol.h"
#include "win32.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace proto = zyk::protocol;

int hidSizes(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("error %u\n", GetLastError());
        return 1;
    }
    BYTE report[proto::HID_REPORT_SIZE] = {};
    BYTE* p = report + proto::HID_PAYLOAD_OFFSET;
    p[proto::HID_PACKET_CODE] = 0x40;
    p[proto::HID_PACKET_LENGTH] = 20;
    p[proto::HID_PACKET_REPORT_COUNT] = BYTE(proto::hidReportCount(20));
    std::memcpy(p + proto::HID_PACKET_GUARD, proto::VENDOR_GUARD, proto::VENDOR_GUARD_SIZE);
    p[proto::HID_PACKET_DIRECTION] = 1;
    DWORD n = 0;
    if (!WriteFile(h, report, sizeof report, &n, nullptr)) {
        std::printf("write error %u\n", GetLastError());
        return 1;
    }
    BYTE data[proto::HID_REPORT_SIZE], status[proto::HID_REPORT_SIZE];
    if (!ReadFile(h, data, sizeof data, &n, nullptr) || !ReadFile(h, status, sizeof status, &n, nullptr)) {
        std::printf("read error %u\n", GetLastError());
        return 1;
    }
    uint32_t sectors;
    std::memcpy(&sectors, data + proto::HID_PAYLOAD_OFFSET + 4, 4);
    unsigned s = status[proto::HID_STATUS_STATUS] | status[proto::HID_STATUS_STATUS + 1] << 8;
    std::printf("sectors %u status %u\n", sectors, s);
    CloseHandle(h);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "hid-sizes") == 0) {
        return hidSizes(argv[2]);
    }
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
