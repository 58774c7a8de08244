// qmsim event logoff|shutdown|suspend|resume|console-disconnect|console-connect, qmsim windows:
// session and power events sent to the windows of every running program, and the list of
// those windows.
#include "qmplatform/service.h"
#include "sim/machine/Broadcasts.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cstdio>

namespace qmsim {
namespace {

const struct {
    const char* name;
    proto::SystemEvent event;
    const char* goesAhead;
    const char* refused;
} kEvents[] = {
    {"logoff", proto::kEventLogoff, "log-off goes ahead", "log-off refused"},
    {"shutdown", proto::kEventShutdown, "shut-down goes ahead", "shut-down refused"},
    {"suspend", proto::kEventSuspend, "suspended", "suspend refused"},
    {"resume", proto::kEventResume, "resumed", "resumed"},
    {"console-disconnect", proto::kEventConsoleDisconnect, "console disconnected", "console disconnected"},
    {"console-connect", proto::kEventConsoleConnect, "console connected", "console connected"},
};

std::string messageText(const Delivery& d) {
    char buf[96];
    switch (d.msg) {
    case bcast::kQueryEndSession:
        return "WM_QUERYENDSESSION";
    case bcast::kEndSession:
        return d.wParam ? "WM_ENDSESSION(TRUE)" : "WM_ENDSESSION(FALSE)";
    case bcast::kPowerBroadcast:
        switch (d.wParam) {
        case bcast::kQuerySuspend:
            return "WM_POWERBROADCAST(PBT_APMQUERYSUSPEND)";
        case bcast::kQuerySuspendFailed:
            return "WM_POWERBROADCAST(PBT_APMQUERYSUSPENDFAILED)";
        case bcast::kSuspend:
            return "WM_POWERBROADCAST(PBT_APMSUSPEND)";
        case bcast::kResumeSuspend:
            return "WM_POWERBROADCAST(PBT_APMRESUMESUSPEND)";
        case bcast::kResumeAutomatic:
            return "WM_POWERBROADCAST(PBT_APMRESUMEAUTOMATIC)";
        }
        break;
    case bcast::kSessionChange:
        return d.wParam == bcast::kConsoleConnect ? "WM_WTSSESSION_CHANGE(WTS_CONSOLE_CONNECT)"
                                                  : "WM_WTSSESSION_CHANGE(WTS_CONSOLE_DISCONNECT)";
    case bcast::kDeviceChange:
        return d.wParam == bcast::kDeviceArrival ? "WM_DEVICECHANGE(DBT_DEVICEARRIVAL)"
                                                 : "WM_DEVICECHANGE(DBT_DEVICEREMOVECOMPLETE)";
    }
    std::snprintf(buf, sizeof(buf), "message 0x%04X(0x%llX)", d.msg,
                  static_cast<unsigned long long>(d.wParam));
    return buf;
}

void printWindow(uint64_t hwnd, uint32_t process, const std::string& cls, const std::string& caption) {
    std::printf("0x%08llX pid %u [%s] \"%s\"", static_cast<unsigned long long>(hwnd), process, cls.c_str(),
                caption.c_str());
}

int eventCommand(const Args& args) {
    if (args.size() != 1)
        return fail(kExitUsage,
                    "event: expected one of logoff, shutdown, suspend, resume, console-disconnect, "
                    "console-connect");
    for (const auto& e : kEvents) {
        if (args[0] != e.name)
            continue;
        proto::Writer body;
        body.u8(e.event);
        std::string response;
        uint32_t status =
            qmplat::callMachineService(proto::Family::Windows, proto::kWinEvent, body, &response);
        if (status == ERROR_SERVICE_NOT_ACTIVE)
            return fail(kExitFailed, "the machine's service cannot be reached");
        if (status != ERROR_SUCCESS)
            return fail(kExitFailed, "event " + args[0] + ": " + systemMessage(status));
        BroadcastReport report;
        try {
            proto::Reader r(response);
            report = BroadcastReport::read(r);
        } catch (const proto::ProtocolError&) {
            return fail(kExitFailed, "event " + args[0] + ": unreadable answer from the service");
        }
        for (const Delivery& d : report.deliveries) {
            std::printf("%s -> ", messageText(d).c_str());
            printWindow(d.window.hwnd, d.window.process, d.window.className, d.window.caption);
            if (d.answered)
                std::printf(": %lld\n", static_cast<long long>(d.result));
            else
                std::printf(": no answer\n");
        }
        if (report.deliveries.empty())
            std::printf("no window to tell\n");
        std::printf("%s\n", report.wentAhead ? e.goesAhead : e.refused);
        return report.wentAhead ? 0 : kExitFailed;
    }
    return fail(kExitUsage, "event: unknown event '" + args[0] + "'");
}

int windowsCommand(const Args& args) {
    bool all = args.size() == 1 && args[0] == "--all";
    if (!args.empty() && !all)
        return fail(kExitUsage, "windows: expected no argument or --all");
    proto::Writer body;
    body.u64(0).u8(all ? 1 : 0);
    std::string response;
    uint32_t status = qmplat::callMachineService(proto::Family::Windows, proto::kWinList, body, &response);
    if (status == ERROR_SERVICE_NOT_ACTIVE)
        return fail(kExitFailed, "the machine's service cannot be reached");
    if (status != ERROR_SUCCESS)
        return fail(kExitFailed, "windows: " + systemMessage(status));
    try {
        proto::Reader r(response);
        uint32_t n = r.u32();
        for (uint32_t i = 0; i < n; ++i) {
            WindowEntry e = WindowEntry::read(r);
            if (e.parent)
                std::printf("  child of 0x%08llX: ", static_cast<unsigned long long>(e.parent));
            printWindow(e.hwnd, e.process, e.className, e.caption);
            std::printf(" thread %u%s%s\n", e.thread, e.visible() ? " visible" : " hidden",
                        e.topmost() ? " topmost" : "");
        }
        if (n == 0)
            std::printf("no windows\n");
    } catch (const proto::ProtocolError&) {
        return fail(kExitFailed, "windows: unreadable answer from the service");
    }
    return 0;
}

CommandGroup
    g_event("event",
            "  event logoff|shutdown|suspend|resume|console-disconnect|console-connect\n"
            "                                         tell every program's windows; prints their answers",
            eventCommand);
CommandGroup
    g_windows("windows",
              "  windows [--all]                        list the top-level windows (--all: children too)",
              windowsCommand);

} // namespace
} // namespace qmsim
