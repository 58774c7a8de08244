// Child process for toolkit tests that need a process of their own:
//   singletons       creates singletons of several longevities; their destructors log
//                    through the logger, whose sink prints each line to stdout
//   no-singletons    creates none and reports the deleter count at exit
//   logger-race      eight threads make the first logger calls at the same time
//   mutex-die NAME   locks the named mutex and ends without releasing it
//   mutex-try NAME   prints the result of tryLock (and errno) on the named mutex
//   toolkit-singletons  a singleton of its own, then the toolkit's factories and HID handle
//                    manager in the toolkit's start order, then one more of its own; each of
//                    its own logs how many deleters are left when it is destroyed
//   listen FLAGS COUNT [no-fini]  prints the init flag word before the toolkit starts, starts
//                    it with FLAGS (hexadecimal), listens until COUNT drives connected (or a
//                    minute), prints each, then stops the toolkit unless no-fini is given and
//                    leaves main with the poll thread still running
//   sync SCENARIO    starts the toolkit with init flag 0x400, registers a window of its own
//                    and waits for the first drive's WM_USER+292; then, on the window's thread:
//                      toggle   sets the write protection to the opposite of its state, then to
//                               the same again, a message posted to the window beforehand
//                      quit     the same toggle with a message posted beforehand whose window
//                               procedure posts WM_QUIT; then waits for the report to arrive
//                      opposite starts the toggle asynchronously, then asks the opposite at once
//                      fini     stops the toolkit and asks the drive's status by its id
//                      cd       configures a CD area of 8 MiB (plain), a message posted to the
//                               window beforehand
//                    prints "status N" per call, "dispatched N", "quit-queued N", "late-report N"
//   login-pairs LETTER SERIAL FIRMWARE COUNT  reads a password from stdin and logs the drive
//                    on LETTER in and out COUNT times through its Deposit API; prints
//                    "failures N"
//   hid-exchange FOLDER  runs private command 0x0040 over the HID interface of the drive in
//                    FOLDER; prints "busy" when its HID mutex was held at the start, then "ok"
//                    with the total sectors, or "failed"
#include "CD.h"
#include "DepositImpl.h"
#include "DeviceListener.h"
#include "SDKUtils.h"
#include "CookieImpl.h"
#include "SDKInitFlags.h"
#include "WMListeningMgr.h"
#include "ZYK.h"
#include "win32.h"
#include "ZYKImpl.h"
#include "HIDExec.h"
#include "SDK.h"
#include "HIDHandleMgr.h"
#include "HIDPacket.h"
#include "HidDrive.h"
#include "Logger.h"
#include "PrivateCommands.h"
#include "NamedMutex.h"
#include "PlatformFactory.h"
#include "Singleton.h"
#include "VersionFactory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

class StdoutSink : public zyk::CLogSink {
public:
    void write(int, const char* line) override {
        std::fputs(line, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

StdoutSink s_sink; // constructed before main: outlives every at-exit handler of main

template <int Id> struct Named {
    ~Named() { ZYK_LOG_INFO("destroyed %s", name); }
    const char* name = nullptr;
};

template <int Id, unsigned int Longevity> Named<Id>* make(const char* name) {
    Named<Id>* object = zyk::CSingleton<Named<Id>, Longevity>::Instance();
    object->name = name;
    // A second call gives the same object.
    if (zyk::CSingleton<Named<Id>, Longevity>::Instance() != object)
        std::printf("second instance\n");
    return object;
}

void reportLoggerAtExit() {
    std::printf("logger %s\n", zyk::CLogger::Instance() == nullptr ? "gone" : "alive");
    std::fflush(stdout);
}

void reportDeletersAtExit() {
    std::printf("deleters at exit %u\n", zyk::atExitDeleterCount());
    std::fflush(stdout);
}

int singletons() {
    // Registered first, so it runs after every handler registered below.
    std::atexit(reportLoggerAtExit);
    zyk::CLogger* logger = zyk::CLogger::Instance();
    std::printf("format %s\n", logger->getFormat());
    logger->setFormat("%M");
    logger->addSink("stdout", &s_sink);

    make<1, 7>("C7");
    make<2, 1>("A1");
    make<3, 0xFFFFFFFEu>("E-nearly-last");
    make<4, 1>("B1");
    make<5, 7>("D7");
    make<6, 0>("Z0");
    make<7, 1>("F1");
    std::printf("deleters %u\n", zyk::atExitDeleterCount());
    std::fflush(stdout);
    return 0;
}

template <int Id> struct Counted {
    ~Counted() { ZYK_LOG_INFO("destroyed %s, %u left", name, zyk::atExitDeleterCount()); }
    const char* name = nullptr;
};

int toolkitSingletons() {
    zyk::CLogger* logger = zyk::CLogger::Instance();
    logger->setFormat("%M");
    logger->addSink("stdout", &s_sink);
    zyk::CSingleton<Counted<1>>::Instance()->name = "first";
    zyk::CPlatformFactory::Instance();
    zyk::CVersionFactory::Instance();
    zyk::CHIDHandleMgr::Instance();
    zyk::CSingleton<Counted<2>>::Instance()->name = "last";
    std::printf("deleters %u\n", zyk::atExitDeleterCount());
    std::fflush(stdout);
    return 0;
}

int noSingletons() {
    std::printf("deleters %u\n", zyk::atExitDeleterCount());
    std::atexit(reportDeletersAtExit);
    return 0;
}

int loggerRace() {
    std::atomic<bool> go{false};
    std::vector<zyk::CLogger*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&go, &seen, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = zyk::CLogger::Instance();
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    bool same = true;
    for (zyk::CLogger* logger : seen)
        same = same && logger != nullptr && logger == seen[0];
    std::printf("same %s deleters %u\n", same ? "yes" : "no", zyk::atExitDeleterCount());
    return 0;
}

int mutexDie(const char* name) {
    zyk::CNamedMutex mutex(name);
    int result = mutex.lock();
    std::printf("lock %d\n", result);
    std::fflush(stdout);
    // Ends without unlocking or closing: the mutex is abandoned.
    std::_Exit(result == 0 ? 0 : 1);
}

int mutexTry(const char* name) {
    zyk::CNamedMutex mutex(name);
    errno = 0;
    int result = mutex.tryLock();
    std::printf("trylock %d errno %d\n", result, result == 0 ? 0 : errno);
    if (result == 0)
        mutex.unlock();
    std::fflush(stdout);
    return 0;
}

int hidExchange(const char* folder) {
    std::unique_ptr<qmtest::HidDrive> drive = qmtest::HidDrive::openFolder(folder);
    if (!drive->ok())
        return 2;
    zyk::CNamedMutex* mutex = zyk::CHIDHandleMgr::Instance()->getMutexOf(drive->serial().c_str());
    if (mutex && mutex->tryLock() == 0)
        mutex->unlock();
    else
        std::printf("busy\n");
    std::fflush(stdout);
    zyk::CHIDExecWin exec;
    zyk::CPrivateCommand0040 command;
    zyk::CHIDPacket packet(command);
    zyk::CHIDTarget target{drive->serial().c_str(), drive->writeHandle(), drive->readHandle()};
    if (!exec.exec(target, packet)) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("ok %u\n", unsigned(command.getTotalSectors()));
    return 0;
}

} // namespace

class PrintingListener : public zyk::CDeviceListener {
public:
    ~PrintingListener() override { stopListening(); }
    void deviceConnected(const zyk::CZYK& device) override { print("connected", device); }
    void deviceDisconnected(const zyk::CZYK& device) override { print("disconnected", device); }
    void deviceReconnected(const zyk::CZYK& device) override { print("reconnected", device); }
    std::atomic<int> connected{0};

private:
    void print(const char* what, const zyk::CZYK& device) {
        char serial[32] = {};
        unsigned int length = sizeof(serial);
        if (device.getSerialNumber(serial, length) != 0)
            serial[0] = 0;
        std::printf("%s %s\n", what, serial);
        std::fflush(stdout);
        if (std::strcmp(what, "connected") == 0)
            ++connected;
    }
};

int listen(const char* flagsText, const char* countText, bool fini) {
    std::printf("flags before init %u\n", *zyk::ZYKSDKGetInitFlags());
    unsigned int flags = static_cast<unsigned int>(std::strtoul(flagsText, nullptr, 16));
    int count = std::atoi(countText);
    zyk::ZYKSDKInit(&flags);
    std::printf("flags after init %x\n", *zyk::ZYKSDKGetInitFlags());
    // Static: it outlives main, so the poll thread may still call it while the process ends.
    static PrintingListener listener;
    listener.startListening();
    for (int i = 0; i < 600 && listener.connected.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("heard %d\n", listener.connected.load());
    if (fini)
        zyk::ZYKSDKFini();
    std::printf("leaving\n");
    std::fflush(stdout);
    return 0;
}

namespace syncmode {

constexpr UINT kPing = WM_USER + 50;
constexpr UINT kQuitRequest = WM_USER + 51;
std::atomic<int> g_pings{0};
WPARAM g_deviceId = 0;

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case zyk::WM_ZYK_DEVICE_CONNECTED:
        if (g_deviceId == 0)
            g_deviceId = wParam;
        return 0;
    case kPing:
        ++g_pings;
        return 0;
    case kQuitRequest:
        ++g_pings;
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

class ReportCounter : public zyk::CStatusCallback {
public:
    void onDone() override { finish(0); }
    void onError(ZYKStatus code, const char*) override { finish(int(code)); }
    std::atomic<int> reports{0};
    std::atomic<int> status{-1};

private:
    void finish(int code) {
        status = code;
        ++reports;
    }
};

bool quitQueued() {
    MSG msg;
    return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

int run(const std::string& scenario) {
    if (scenario != "toggle" && scenario != "quit" && scenario != "opposite" && scenario != "fini" &&
        scenario != "cd") {
        std::fprintf(stderr, "sync: unknown scenario '%s' (toggle, quit, opposite, fini, cd)\n",
                     scenario.c_str());
        return 2;
    }
    zyk::CLogger::Instance()->addSink("stdout", &s_sink);
    unsigned int flags = zyk::INIT_FLAG_ASYNC;
    zyk::ZYKSDKInit(&flags);
    WNDCLASSA wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ToolkitHelperSync";
    if (RegisterClassA(&wc) == 0) {
        std::printf("failed RegisterClassA %u\n", unsigned(GetLastError()));
        return 1;
    }
    HWND hwnd =
        CreateWindowExA(0, wc.lpszClassName, "sync", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (hwnd == nullptr) {
        std::printf("failed CreateWindowExA %u\n", unsigned(GetLastError()));
        return 1;
    }
    zyk::ZYKSDKAddHWNDListener(hwnd);
    // Machine time: an hour at most for the drive.
    for (int i = 0; i < 3600 && g_deviceId == 0; ++i) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        if (g_deviceId == 0)
            Sleep(1000);
    }
    if (g_deviceId == 0) {
        std::printf("no drive\n");
        return 1;
    }
    zyk::CZYK* device = zyk::ZYKSDKGetCZYK(uint32_t(g_deviceId));
    std::printf("device %u\n", unsigned(g_deviceId));
    std::fflush(stdout);
    if (scenario == "fini") {
        zyk::ZYKSDKFini();
        std::printf("status %d\n", int(device->getStatus()));
        return 0;
    }
    if (scenario == "cd") {
        if (!PostMessageA(hwnd, kPing, 0, 0)) {
            std::printf("failed PostMessageA %u\n", unsigned(GetLastError()));
            return 1;
        }
        zyk::CCD cd(*device);
        std::printf("status %d\n", int(cd.configureCD(8ull << 20, false, nullptr, nullptr)));
        std::printf("dispatched %d\n", g_pings.load());
        zyk::ZYKSDKRemoveHWNDListener(hwnd);
        DestroyWindow(hwnd);
        zyk::ZYKSDKFini();
        std::printf("leaving\n");
        std::fflush(stdout);
        return 0;
    }
    bool enabled = false;
    ZYKStatus state = device->getWriteProtection(enabled);
    std::printf("protection status %d enabled %d\n", int(state), enabled ? 1 : 0);
    if (scenario == "opposite") {
        ReportCounter first;
        bool handedOn = false;
        std::printf("status %d\n",
                    int(device->configureWriteProtectionAsync(!enabled, &first, false, &handedOn)));
        std::printf("status %d\n", int(device->configureWriteProtection(enabled, false)));
        for (int i = 0; i < 3600 && first.reports.load() == 0; ++i)
            Sleep(1000);
        std::printf("late-report %d\n", first.status.load());
    } else {
        const bool quit = scenario == "quit";
        if (!PostMessageA(hwnd, quit ? kQuitRequest : kPing, 0, 0)) {
            std::printf("failed PostMessageA %u\n", unsigned(GetLastError()));
            return 1;
        }
        ZYKStatus status = device->configureWriteProtection(!enabled, false);
        std::printf("status %d\n", int(status));
        std::printf("dispatched %d\n", g_pings.load());
        if (quit) {
            std::printf("quit-queued %d\n", quitQueued() ? 1 : 0);
            // The report still comes, to the toolkit's own callback; give it time to arrive.
            Sleep(60000);
        } else {
            std::printf("status %d\n", int(device->configureWriteProtection(!enabled, false)));
        }
    }
    zyk::ZYKSDKRemoveHWNDListener(hwnd);
    DestroyWindow(hwnd);
    zyk::ZYKSDKFini();
    std::printf("leaving\n");
    std::fflush(stdout);
    return 0;
}

} // namespace syncmode

int loginPairs(const char* letter, const char* serial, const char* firmware, const char* count) {
    char password[64] = {};
    if (std::fgets(password, sizeof password, stdin) == nullptr)
        return 2;
    password[std::strcspn(password, "\r\n")] = '\0';
    zyk::CDeviceParams p;
    p.setSerialNumber(serial);
    p.m_firmwareVersion = zyk::CVersion(firmware);
    p.m_nDriveMask = 1u << (letter[0] - 'A');
    p.m_nState = 0;
    p.m_nKind = 0;
    p.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    zyk::CZYKImpl impl(p);
    zyk::CDepositImpl deposit(&impl);
    BYTE block[16];
    ZYKStatus made = zyk::CDepositImpl::makePasswordBlock(password, block);
    std::memset(password, 0, sizeof password);
    if (made != ZYK_OK)
        return 2;
    int failures = 0;
    for (int i = 0, n = std::atoi(count); i < n; ++i) {
        failures += deposit.enterSafePartition(block, false) != ZYK_OK;
        failures += deposit.exitSafePartition(false) != ZYK_OK;
    }
    std::memset(block, 0, sizeof block);
    std::printf("failures %d\n", failures);
    std::fflush(stdout);
    return 0;
}

// The cookie store of the drive at `letter` (firmware "4.30", serial 0123456789ABCDEF):
// `count` names of its own under `prefix`, and `increments` times the shared int "shared"
// raised by one under the store's own named mutex. With `count` 0 and a negative
// `increments`, sets a 4000-byte binary for ever (a process to be killed mid-commit).
int cookies(const char* letterText, const char* prefix, int count, int increments) {
    zyk::CPlatformFactory::Instance()->detect();
    zyk::CSDKUtils::resetPrivilegedAccess();
    zyk::CVersionFactory::Instance()->detect();
    zyk::CDeviceParams params;
    params.setSerialNumber("0123456789ABCDEF");
    params.m_firmwareVersion = zyk::CVersion("4.30");
    params.m_nDriveMask = 1u << (letterText[0] - 'A');
    params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    zyk::CZYKImpl device(params);
    auto* store = dynamic_cast<zyk::CCookieImpl*>(device.getAPI(zyk::CCookieImpl::API_NAME));
    if (store == nullptr)
        return 2;
    if (increments < 0) {
        std::vector<BYTE> value(4000, 0);
        std::printf("ready\n");
        std::fflush(stdout);
        for (BYTE round = 1;; ++round) {
            std::fill(value.begin(), value.end(), round);
            store->setBinary("S", "big", value.data(), DWORD(value.size()));
        }
    }
    zyk::CNamedMutex lock((std::string(zyk::CCookieImpl::MUTEX_PREFIX) + "0123456789ABCDEF").c_str());
    for (int i = 0; i < std::max(count, increments); ++i) {
        if (i < count) {
            std::string name = std::string(prefix) + std::to_string(i);
            ZYKStatus r = store->setInt("own", name.c_str(), DWORD(i));
            if (r != ZYK_OK) {
                std::printf("setInt %s: %d\n", name.c_str(), int(r));
                return 3;
            }
        }
        if (i < increments) {
            if (lock.lock() != 0)
                return 4;
            DWORD v = 0;
            ZYKStatus r = store->getInt("shared", "counter", v);
            if (r == ZYK_DATA_NOT_FOUND)
                v = 0;
            else if (r != ZYK_OK)
                return 5;
            r = store->setInt("shared", "counter", v + 1);
            lock.unlock();
            if (r != ZYK_OK)
                return 6;
        }
    }
    std::printf("done\n");
    return 0;
}

// Reads the cookie store of the drive at `letter` (firmware "4.30", serial 0123456789ABCDEF)
// for the requests on standard input, one a line: "int|string|binary SECTION NAME" or
// "token ID BYTE" (a token of 48 such bytes); answers each with "STATUS VALUE" (a binary as
// its length and a sum of its bytes), then "end".
int cookieRead(const char* letterText) {
    zyk::CPlatformFactory::Instance()->detect();
    zyk::CSDKUtils::resetPrivilegedAccess();
    zyk::CVersionFactory::Instance()->detect();
    zyk::CDeviceParams params;
    params.setSerialNumber("0123456789ABCDEF");
    params.m_firmwareVersion = zyk::CVersion("4.30");
    params.m_nDriveMask = 1u << (letterText[0] - 'A');
    params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    zyk::CZYKImpl device(params);
    auto* store = dynamic_cast<zyk::CCookieImpl*>(device.getAPI(zyk::CCookieImpl::API_NAME));
    if (store == nullptr)
        return 2;
    char line[512];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        char kind[16] = {}, section[200] = {}, name[200] = {};
        if (std::sscanf(line, "%15s %199s %199s", kind, section, name) < 3)
            break;
        if (std::strcmp(kind, "int") == 0) {
            DWORD v = 0;
            ZYKStatus r = store->getInt(section, name, v);
            std::printf("%d %u\n", int(r), r == ZYK_OK ? v : 0u);
        } else if (std::strcmp(kind, "string") == 0) {
            std::vector<char> text(4096);
            DWORD size = DWORD(text.size());
            ZYKStatus r = store->getString(section, name, text.data(), size);
            std::printf("%d %s\n", int(r), r == ZYK_OK ? text.data() : "");
        } else if (std::strcmp(kind, "binary") == 0) {
            std::vector<BYTE> bytes(4096);
            DWORD length = DWORD(bytes.size());
            DWORD needed = 0;
            ZYKStatus r = store->getBinary(section, name, nullptr, needed);
            unsigned long sum = 0;
            if (r == ZYK_BUFFER_TOO_SMALL && needed <= length) {
                r = store->getBinary(section, name, bytes.data(), needed);
                for (DWORD i = 0; i < needed; ++i)
                    sum += bytes[i];
            }
            std::printf("%d %u %lu\n", int(r), r == ZYK_OK ? needed : 0u, sum);
        } else if (std::strcmp(kind, "token") == 0) {
            BYTE token[48];
            std::memset(token, std::atoi(name), sizeof token);
            std::printf("%d\n", int(store->verifyToken(token, DWORD(std::strtoul(section, nullptr, 10)))));
        }
        std::fflush(stdout);
    }
    std::printf("end\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "cookie-read") == 0)
        return cookieRead(argv[2]);
    if (argc >= 6 && std::strcmp(argv[1], "cookies") == 0)
        return cookies(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc >= 6 && std::strcmp(argv[1], "login-pairs") == 0)
        return loginPairs(argv[2], argv[3], argv[4], argv[5]);
    if (argc >= 4 && std::strcmp(argv[1], "listen") == 0)
        return listen(argv[2], argv[3], !(argc >= 5 && std::strcmp(argv[4], "no-fini") == 0));
    if (argc >= 3 && std::strcmp(argv[1], "sync") == 0)
        return syncmode::run(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "hid-exchange") == 0)
        return hidExchange(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "singletons") == 0)
        return singletons();
    if (argc >= 2 && std::strcmp(argv[1], "toolkit-singletons") == 0)
        return toolkitSingletons();
    if (argc >= 2 && std::strcmp(argv[1], "no-singletons") == 0)
        return noSingletons();
    if (argc >= 2 && std::strcmp(argv[1], "logger-race") == 0)
        return loggerRace();
    if (argc >= 3 && std::strcmp(argv[1], "mutex-die") == 0)
        return mutexDie(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "mutex-try") == 0)
        return mutexTry(argv[2]);
    std::fprintf(stderr, "usage: toolkit_helper singletons | toolkit-singletons | no-singletons | "
                         "logger-race | mutex-die NAME | mutex-try NAME | sync SCENARIO\n");
    return 2;
}
