/*
 * Delivers system messages to the windows of a directory and records each delivery, with its
 * answer, in a report. Every public broadcast holds the directory's broadcast lock from start to
 * end, so two of them cannot interleave. Within one, a shared Round sends to one window after
 * another and remembers threads that did not answer, so a stuck thread costs one timeout and not
 * one for each of its windows. The report can then be written to and read back from the wire.
 */
#include "sim/machine/Broadcasts.h"

#include <set>

namespace qmsim {

namespace {

// Sends one message to each window in turn, skipping the windows of threads that already
// failed to answer during this broadcast.
class Round {
public:
    Round(WindowDirectory& windows, BroadcastReport& report) : m_windows(windows), m_report(report) {}

    const Delivery& send(const WindowEntry& w, uint32_t msg, uint64_t wParam, uint64_t lParam,
                         const std::string& data = {}) {
        Delivery d;
        d.msg = msg;
        d.wParam = wParam;
        d.window = w;
        // A skipped window still gets an entry in the report, marked by the same unanswered state
        // as a timeout.
        if (!m_hung.count(w.thread)) {
            d.answered =
                m_windows.sendAndWait(w, msg, wParam, lParam, data, bcast::kAnswerTimeoutMs, &d.result);
            if (!d.answered)
                m_hung.insert(w.thread);
        }
        m_report.deliveries.push_back(d);
        // The reference points into the report's vector, and the next send may move its elements.
        // Use it before sending again.
        return m_report.deliveries.back();
    }

private:
    WindowDirectory& m_windows;
    BroadcastReport& m_report;
    std::set<uint32_t> m_hung;
};

std::vector<WindowEntry> topLevel(WindowDirectory& windows) {
    return windows.list(0, false);
}

// A query to every window, then the follow-up to the windows that were asked: answers
// refusing when `refuses` holds for them.
template <class Refuses>
void queryThenFollow(WindowDirectory& windows, BroadcastReport& report, uint32_t msg, uint64_t queryW,
                     uint64_t lParam, Refuses refuses, uint32_t followMsg, uint64_t followAhead,
                     uint64_t followRefused, uint64_t followLParam) {
    // One round covers query and follow-up, so a thread that hung on the query is not waited for a
    // second time.
    Round round(windows, report);
    std::vector<WindowEntry> asked;
    for (const WindowEntry& w : topLevel(windows)) {
        const Delivery& d = round.send(w, msg, queryW, lParam);
        // A window that gives no answer neither refuses nor joins the follow-up. A refusal does
        // not end the loop: the remaining windows are still asked.
        if (d.answered) {
            asked.push_back(w);
            if (refuses(d.result))
                report.wentAhead = false;
        }
    }
    uint64_t followW = report.wentAhead ? followAhead : followRefused;
    // The window list is fetched again here, so windows opened since the query hear of the suspend
    // too. A refused suspend falls through to the loop below and tells only those that answered.
    if (followMsg == bcast::kPowerBroadcast && report.wentAhead) {
        // An accepted suspend query is followed by the suspend itself, to every window.
        for (const WindowEntry& w : topLevel(windows))
            round.send(w, followMsg, followW, 0);
        return;
    }
    for (const WindowEntry& w : asked)
        round.send(w, followMsg, followW, followLParam);
}

} // namespace

// Field order and widths must stay in step with read. The window's thread is not sent, so a report
// that was read back lacks it.
void BroadcastReport::write(proto::Writer& w) const {
    w.u8(wentAhead ? 1 : 0).u32(static_cast<uint32_t>(deliveries.size()));
    for (const Delivery& d : deliveries) {
        w.u32(d.msg).u64(d.wParam).u64(d.window.hwnd).u32(d.window.process).str(d.window.className);
        w.str(d.window.caption).u8(d.answered ? 1 : 0).u64(d.result);
    }
}

BroadcastReport BroadcastReport::read(proto::Reader& r) {
    BroadcastReport report;
    report.wentAhead = r.u8() != 0;
    uint32_t n = r.u32();
    for (uint32_t i = 0; i < n; ++i) {
        Delivery d;
        d.msg = r.u32();
        d.wParam = r.u64();
        d.window.hwnd = r.u64();
        d.window.process = r.u32();
        d.window.className = r.str();
        d.window.caption = r.str();
        d.answered = r.u8() != 0;
        d.result = r.u64();
        report.deliveries.push_back(std::move(d));
    }
    return report;
}

std::string volumeBroadcastData(uint32_t unitMask, uint16_t flags) {
    proto::Writer w;
    // The leading 20 is the size of the whole record: four 32-bit fields and two 16-bit ones.
    w.u32(20).u32(bcast::kDevTypeVolume).u32(0).u32(unitMask).u16(flags).u16(0);
    return w.data();
}

std::string interfaceBroadcastData(const std::string& classGuid, const std::string& name) {
    proto::Writer w;
    std::string guid = classGuid;
    // The class must fill exactly 16 bytes: a shorter one is padded with zeros, a longer one cut.
    guid.resize(16, '\0');
    // 28 is the three 32-bit fields plus the 16 class bytes, and 1 is for the closing zero. The
    // padding added below is not counted: the name "AB" gives a size of 31 in a record of 32
    // bytes.
    w.u32(static_cast<uint32_t>(28 + name.size() + 1)).u32(bcast::kDevTypeInterface).u32(0);
    std::string out = w.data() + guid + name;
    out.push_back('\0');
    // Padded to the structure's size as the platform declares it (a 1-character name array).
    while (out.size() % 4 != 0 || out.size() < 32)
        out.push_back('\0');
    return out;
}

BroadcastReport broadcastDeviceVolume(WindowDirectory& windows, bool arrival, uint32_t unitMask,
                                      uint16_t flags) {
    std::lock_guard<std::mutex> g(windows.broadcastLock());
    BroadcastReport report;
    Round round(windows, report);
    std::string data = volumeBroadcastData(unitMask, flags);
    for (const WindowEntry& w : topLevel(windows))
        round.send(w, bcast::kDeviceChange, arrival ? bcast::kDeviceArrival : bcast::kDeviceRemoveComplete, 0,
                   data);
    return report;
}

BroadcastReport broadcastDeviceInterface(WindowDirectory& windows, bool arrival, const std::string& classGuid,
                                         const std::string& name) {
    std::lock_guard<std::mutex> g(windows.broadcastLock());
    BroadcastReport report;
    Round round(windows, report);
    std::string data = interfaceBroadcastData(classGuid, name);
    // Only windows registered for this interface class are told, unlike a volume change, which
    // goes to every top-level window.
    for (const WindowEntry& w : windows.notificationTargets(proto::kNotifyDeviceInterface, classGuid))
        round.send(w, bcast::kDeviceChange, arrival ? bcast::kDeviceArrival : bcast::kDeviceRemoveComplete, 0,
                   data);
    return report;
}

BroadcastReport broadcastSystemEvent(WindowDirectory& windows, proto::SystemEvent event) {
    std::lock_guard<std::mutex> g(windows.broadcastLock());
    BroadcastReport report;
    switch (event) {
    case proto::kEventLogoff:
    case proto::kEventShutdown: {
        uint64_t lParam = event == proto::kEventLogoff ? bcast::kEndSessionLogoff : 0;
        // A result of 0 refuses. If three windows answer 1, 0 and 1, all three then get the
        // end-session message with wParam 0, meaning the session goes on.
        queryThenFollow(
            windows, report, bcast::kQueryEndSession, 0, lParam, [](uint64_t r) { return r == 0; },
            bcast::kEndSession, 1, 0, lParam);
        break;
    }
    // Only the low 32 bits of an answer are compared with the deny value, so whatever the upper
    // half holds cannot hide a refusal.
    case proto::kEventSuspend:
        // lParam 1: the query may ask the user.
        queryThenFollow(
            windows, report, bcast::kPowerBroadcast, bcast::kQuerySuspend, 1,
            [](uint64_t r) { return static_cast<uint32_t>(r) == bcast::kQueryDeny; }, bcast::kPowerBroadcast,
            bcast::kSuspend, bcast::kQuerySuspendFailed, 0);
        break;
    // Two full passes: every window is sent the automatic resume before the first one gets the
    // second message. The shared round keeps threads that hung in the first pass out of the
    // second.
    case proto::kEventResume: {
        Round round(windows, report);
        for (const WindowEntry& w : topLevel(windows))
            round.send(w, bcast::kPowerBroadcast, bcast::kResumeAutomatic, 0);
        for (const WindowEntry& w : topLevel(windows))
            round.send(w, bcast::kPowerBroadcast, bcast::kResumeSuspend, 0);
        break;
    }
    case proto::kEventConsoleDisconnect:
    case proto::kEventConsoleConnect: {
        Round round(windows, report);
        uint64_t code =
            event == proto::kEventConsoleConnect ? bcast::kConsoleConnect : bcast::kConsoleDisconnect;
        // The console session of this machine is session 0.
        for (const WindowEntry& w : windows.notificationTargets(proto::kNotifySession, {}))
            round.send(w, bcast::kSessionChange, code, 0);
        break;
    }
    }
    return report;
}

} // namespace qmsim
