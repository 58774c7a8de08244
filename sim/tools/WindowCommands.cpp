// qmsim event logoff|shutdown|suspend|resume|console-disconnect|console-connect, qmsim windows:
// session and power events sent to the windows of every running program, and the list of
// those windows.
#include "qmplatform/service.h"
#include "sim/machine/Broadcasts.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace qmsim {
namespace {

// One row per event: the word typed on the command line, the code sent to the service, and the
// closing line for each outcome. Resume and the two console events carry the same text in both
// outcome columns, so their closing line reads the same whatever the report says; the exit code
// still follows the report.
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

// Names a delivered message by its Windows constant, choosing on the message number first and then
// on wParam where one message covers several events. A message or power event without a name here
// is still printed, as plain numbers.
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
        // An unlisted power event leaves both switches here and gets the numeric form below.
        break;
    case bcast::kSessionChange:
        return d.wParam == bcast::kConsoleConnect ? "WM_WTSSESSION_CHANGE(WTS_CONSOLE_CONNECT)"
                                                  : "WM_WTSSESSION_CHANGE(WTS_CONSOLE_DISCONNECT)";
    case bcast::kDeviceChange:
        return d.wParam == bcast::kDeviceArrival ? "WM_DEVICECHANGE(DBT_DEVICEARRIVAL)"
                                                 : "WM_DEVICECHANGE(DBT_DEVICEREMOVECOMPLETE)";
    }
    // Message 0x10 with wParam 0 comes out as "message 0x0010(0x0)". With 8 hex digits for the
    // message and 16 for wParam the text is 38 characters, so the buffer has room to spare.
    std::snprintf(buf, sizeof(buf), "message 0x%04X(0x%llX)", d.msg,
                  static_cast<unsigned long long>(d.wParam));
    return buf;
}

// Prints no line break, because each caller adds its own ending: the answer in eventCommand,
// thread and state in printEntry. The handle is padded to 8 digits, so 0x1A2B prints as
// 0x00001A2B, and a wider one is printed in full.
void printWindow(uint64_t hwnd, uint32_t process, const std::string& cls, const std::string& caption) {
    std::printf("0x%08llX pid %u [%s] \"%s\"", static_cast<unsigned long long>(hwnd), process, cls.c_str(),
                caption.c_str());
}

// main answers "--help" before a command runs, so through main it is "-h" that brings a command to
// its own help text.
bool wantsHelp(const Args& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

// Looks the word up in kEvents, has the service send the event, then prints one line per delivery
// and the outcome. Returns 0 only when the event went ahead (or for help), so a script can tell a
// refusal by the exit code.
int eventCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf(
            "usage: qmsim event logoff|shutdown|suspend|resume|console-disconnect|console-connect\n"
            "  sends the session or power event to every program's windows and prints their answers\n");
        return 0;
    }
    if (args.size() != 1)
        return fail(kExitUsage,
                    "event: expected one of logoff, shutdown, suspend, resume, console-disconnect, "
                    "console-connect");
    for (const auto& e : kEvents) {
        // The match is exact and case-sensitive: "Logoff" passes every row and ends at the
        // unknown-event error.
        if (args[0] != e.name)
            continue;
        proto::Writer body;
        body.u8(e.event);
        std::string response;
        uint32_t status =
            qmplat::callMachineService(proto::Family::Windows, proto::kWinEvent, body, &response);
        // Tested before the general failure so that an unreachable service gets a plain sentence
        // instead of the system's text for the code.
        if (status == ERROR_SERVICE_NOT_ACTIVE)
            return fail(kExitFailed, "the machine's service cannot be reached");
        if (status != ERROR_SUCCESS)
            return fail(kExitFailed, "event " + args[0] + ": " + systemMessage(status));
        BroadcastReport report;
        // The report is decoded completely before anything is printed, so a malformed answer gives
        // one error and no partial list.
        try {
            proto::Reader r(response);
            report = BroadcastReport::read(r);
        } catch (const proto::ProtocolError&) {
            return fail(kExitFailed, "event " + args[0] + ": unreadable answer from the service");
        }
        for (const Delivery& d : report.deliveries) {
            std::printf("%s -> ", messageText(d).c_str());
            printWindow(d.window.hwnd, d.window.process, d.window.className, d.window.caption);
            // A window that did not answer has no result to show, and is kept apart from one that
            // answered 0.
            if (d.answered)
                std::printf(": %lld\n", static_cast<long long>(d.result));
            else
                std::printf(": no answer\n");
        }
        // Having no windows is not an error in itself; the outcome line and the exit code still
        // come from wentAhead.
        if (report.deliveries.empty())
            std::printf("no window to tell\n");
        std::printf("%s\n", report.wentAhead ? e.goesAhead : e.refused);
        return report.wentAhead ? 0 : kExitFailed;
    }
    return fail(kExitUsage, "event: unknown event '" + args[0] + "'");
}

// Every window of the machine (children too with `all`), front to back; nullopt with the
// error printed when the service cannot tell.
std::optional<std::vector<WindowEntry>> listWindows(bool all, int* code) {
    proto::Writer body;
    // The field order is part of the request: a 64-bit value first, then the one-byte flag for
    // children.
    body.u64(0).u8(all ? 1 : 0);
    std::string response;
    // *code is written only on the paths that return nullopt, so a caller reads it only after
    // finding no list. An empty list is a success.
    uint32_t status = qmplat::callMachineService(proto::Family::Windows, proto::kWinList, body, &response);
    if (status == ERROR_SERVICE_NOT_ACTIVE) {
        *code = fail(kExitFailed, "the machine's service cannot be reached");
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        *code = fail(kExitFailed, "windows: " + systemMessage(status));
        return std::nullopt;
    }
    std::optional<std::vector<WindowEntry>> out = readWindowList(response);
    if (!out)
        *code = fail(kExitFailed, "windows: unreadable answer from the service");
    return out;
}

// A non-zero parent marks a child window, which is indented and introduced by its parent's handle.
// The details are appended to the same line, and the line break comes last.
void printEntry(const WindowEntry& e, bool details) {
    if (e.parent)
        std::printf("  child of 0x%08llX: ", static_cast<unsigned long long>(e.parent));
    printWindow(e.hwnd, e.process, e.className, e.caption);
    std::printf(" thread %u%s%s", e.thread, e.visible() ? " visible" : " hidden",
                e.topmost() ? " topmost" : "");
    if (details) {
        // The rectangle is on the screen for a top-level window, in the parent's client area for
        // a child.
        std::printf(" %s rect %d,%d,%d,%d (%dx%d)", (e.style & WS_DISABLED) ? "disabled" : "enabled", e.left,
                    e.top, e.right, e.bottom, e.right - e.left, e.bottom - e.top);
        if (e.parent)
            std::printf(" id %llu", static_cast<unsigned long long>(e.id));
    }
    std::printf("\n");
}

// Parses all arguments before asking the service, then either polls for a caption or prints one
// listing. Options may come in any order, and a repeated one replaces the earlier value.
int windowsCommand(const Args& args) {
    if (wantsHelp(args)) {
        std::printf("usage: qmsim windows [--all]\n"
                    "       qmsim windows --wait CAPTION [--timeout MS]\n"
                    "  lists the top-level windows of every program (--all: children too, with their\n"
                    "  rectangles, control ids and whether they are enabled); --wait waits up to MS\n"
                    "  milliseconds (default 10000) for a shown top-level window with that caption\n");
        return 0;
    }
    bool all = false;
    std::optional<std::string> wait;
    int timeoutMs = 10000;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--all") {
            all = true;
        } else if (args[i] == "--wait" && i + 1 < args.size()) {
            wait = args[++i];
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            char* end = nullptr;
            long v = std::strtol(args[++i].c_str(), &end, 10);
            // The whole text must be a number: "500x" stops at the x and is refused. A number too
            // large for long is clamped by strtol and then fails the upper limit. The range also
            // makes the cast to int lossless.
            if (!end || *end || v < 0 || v > 600000)
                return fail(kExitUsage, "windows: bad --timeout '" + args[i] + "' (0 to 600000 ms)");
            timeoutMs = static_cast<int>(v);
        } else {
            return fail(kExitUsage,
                        "windows: unexpected '" + args[i] + "'; expected --all or --wait CAPTION");
        }
    }
    int code = 0;
    if (wait) {
        // The steady clock keeps the deadline right when the system time is changed during the
        // wait.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            // Children are not requested, whatever --all says, since only a top-level window can
            // match. A service failure ends the wait at once and is not retried.
            auto list = listWindows(false, &code);
            if (!list)
                return code;
            // The caption must match in full, including case. With several matches the first in
            // list order is printed.
            for (const auto& e : *list)
                if (!e.parent && e.visible() && e.caption == *wait) {
                    printEntry(e, false);
                    return 0;
                }
            // The deadline is checked after the look, so --timeout 0 still examines the windows
            // once.
            if (std::chrono::steady_clock::now() >= end)
                return fail(kExitFailed, "windows: no shown window '" + *wait + "' after " +
                                             std::to_string(timeoutMs) + " ms");
            // Pauses between looks so that waiting does not keep the processor and the service
            // busy.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    auto list = listWindows(all, &code);
    if (!list)
        return code;
    for (const auto& e : *list)
        printEntry(e, all);
    if (list->empty())
        std::printf("no windows\n");
    return 0;
}

// Constructing this global registers the command before main runs; main compares the name with the
// first argument. The usage text has a layout that usageOf parses: two spaces start an entry, and
// lines indented by 41 columns are description. Shifting the second line left would turn it into
// syntax.
CommandGroup
    g_event("event",
            "  event logoff|shutdown|suspend|resume|console-disconnect|console-connect\n"
            "                                         tell every program's windows; prints their answers",
            eventCommand);
// Registered in the same way. The three deeply indented lines form the description of the single
// entry.
CommandGroup
    g_windows("windows",
              "  windows [--all] | --wait CAPTION [--timeout MS]\n"
              "                                         list the windows (--all: children, rectangles,\n"
              "                                         ids, enabled); --wait for a shown window",
              windowsCommand);

} // namespace
} // namespace qmsim
