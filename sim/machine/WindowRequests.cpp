// Window directory requests, cross-process posting and sending, and broadcasts on request.
// A window's entry can be changed only by the process that registered it.
#include "sim/machine/Broadcasts.h"
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

// The string follows the flag even when the flag is 0, so it is read either way; skipping it would
// misalign the fields after it. Absent (nullopt) and present but empty stay two different answers.
std::optional<std::string> optionalText(proto::Reader& in) {
    bool has = in.u8() != 0;
    std::string s = in.str();
    if (!has)
        return std::nullopt;
    return s;
}

// Each known request reads its whole body and calls `in.end()` before it touches the directory, so
// a body rejected while being read has changed nothing. The return value is the status; answer
// fields go to `out`. Where the caller's process matters it comes from `session`, not from the
// body.
uint32_t handleWindows(Service& service, Session& session, uint16_t op, proto::Reader& in,
                       proto::Writer& out) {
    WindowDirectory& windows = service.windows();
    switch (op) {
    case proto::kWinAttach:
        in.end();
        windows.attachInbox(session);
        return win::kSuccess;
    case proto::kWinAllocHandles: {
        in.end();
        auto [first, count] = windows.allocateHandles(session.process);
        // The block is half open: first 4096 with count 16 gives the process handles 4096 to 4111.
        out.u64(first).u32(count);
        return win::kSuccess;
    }
    case proto::kWinRegister: {
        // These fields are not WindowEntry's own wire form: the body carries no process, so
        // WindowEntry::read cannot be used here.
        WindowEntry e;
        e.hwnd = in.u64();
        e.parent = in.u64();
        e.owner = in.u64();
        e.thread = in.u32();
        e.style = in.u32();
        e.exStyle = in.u32();
        e.className = in.str();
        e.caption = in.str();
        // Coordinates travel as unsigned 32-bit values and may be negative: 0xFFFFFFF8 becomes -8.
        e.left = static_cast<int32_t>(in.u32());
        e.top = static_cast<int32_t>(in.u32());
        e.right = static_cast<int32_t>(in.u32());
        e.bottom = static_cast<int32_t>(in.u32());
        e.id = in.u64();
        in.end();
        // Taken from the connection, so a client cannot register a window under another process.
        // The session id is what lets the directory drop the windows of a process without an inbox
        // when its connection closes.
        e.process = session.process;
        e.session = session.id;
        return windows.add(e);
    }
    case proto::kWinUpdate: {
        uint64_t hwnd = in.u64();
        uint32_t style = in.u32();
        uint32_t exStyle = in.u32();
        std::string caption = in.str();
        // Left, top, right, bottom: the order in which `place` takes them.
        int32_t rect[4];
        for (int32_t& v : rect)
            v = static_cast<int32_t>(in.u32());
        in.end();
        // Two separate directory calls: when `update` refuses the window, its code is the answer
        // and the rectangle is left alone.
        uint32_t status = windows.update(session.process, hwnd, style, exStyle, caption);
        return status != win::kSuccess
                   ? status
                   : windows.place(session.process, hwnd, rect[0], rect[1], rect[2], rect[3]);
    }
    case proto::kWinRemove: {
        uint64_t hwnd = in.u64();
        in.end();
        // `remove` reports nothing, so the answer is success whether or not an entry went.
        windows.remove(session.process, hwnd);
        return win::kSuccess;
    }
    case proto::kWinFind: {
        uint64_t parent = in.u64();
        uint64_t after = in.u64();
        auto className = optionalText(in);
        auto caption = optionalText(in);
        in.end();
        out.u64(windows.find(parent, after, className, caption));
        return win::kSuccess;
    }
    case proto::kWinList: {
        uint64_t parent = in.u64();
        bool all = in.u8() != 0;
        in.end();
        auto list = windows.list(parent, all);
        // The count goes first because the entries follow one another with no end mark.
        out.u32(static_cast<uint32_t>(list.size()));
        for (const auto& e : list)
            e.write(out);
        return win::kSuccess;
    }
    case proto::kWinInfo: {
        uint64_t hwnd = in.u64();
        in.end();
        auto e = windows.info(hwnd);
        if (!e)
            return winmsg::kInvalidWindowHandle;
        e->write(out);
        return win::kSuccess;
    }
    case proto::kWinSetEndpoint: {
        std::string name = in.str();
        in.end();
        return windows.setEndpoint(session.process, name);
    }
    case proto::kWinRoute: {
        uint64_t hwnd = in.u64();
        in.end();
        auto r = windows.route(hwnd);
        if (!r)
            return winmsg::kInvalidWindowHandle;
        // An empty endpoint is still a successful answer: the window exists, but its process has
        // none set.
        out.u32(r->process).u32(r->thread).str(r->endpoint);
        return win::kSuccess;
    }
    case proto::kWinSetPos: {
        uint64_t hwnd = in.u64();
        uint64_t after = in.u64();
        in.end();
        return windows.setPos(hwnd, after);
    }
    case proto::kWinSetForeground: {
        uint64_t hwnd = in.u64();
        in.end();
        return windows.setForeground(hwnd);
    }
    case proto::kWinGetForeground:
        in.end();
        out.u64(windows.foreground());
        return win::kSuccess;
    case proto::kWinPost: {
        uint64_t hwnd = in.u64();
        uint32_t thread = in.u32();
        uint32_t msg = in.u32();
        uint64_t wParam = in.u64();
        uint64_t lParam = in.u64();
        in.end();
        // With thread 0 the message goes to the window `hwnd`; with hwnd 0 it goes to the thread.
        return windows.post(hwnd, thread, msg, wParam, lParam);
    }
    case proto::kWinSend: {
        uint64_t token = in.u64();
        uint64_t hwnd = in.u64();
        uint32_t msg = in.u32();
        uint64_t wParam = in.u64();
        uint64_t lParam = in.u64();
        std::string data = in.str();
        in.end();
        // Success here says only that the request was taken. The window's result comes later
        // through the sender's inbox under `token`, and so does the failure for an unknown window.
        windows.send(session.process, token, hwnd, msg, wParam, lParam, data);
        return win::kSuccess;
    }
    case proto::kWinReply: {
        uint64_t id = in.u64();
        uint32_t status = in.u32();
        uint64_t result = in.u64();
        in.end();
        // `id` is the directory's send id, not the sender's token; the replying process goes along
        // with it.
        windows.reply(session.process, id, status, result);
        return win::kSuccess;
    }
    case proto::kWinNotify: {
        uint64_t hwnd = in.u64();
        uint8_t kind = in.u8();
        bool on = in.u8() != 0;
        std::string guid = in.str();
        in.end();
        // The class is either empty, meaning every class, or the 16 raw bytes of a GUID; its
        // 36-character text form is refused.
        if ((kind != proto::kNotifyDeviceInterface && kind != proto::kNotifySession) ||
            (!guid.empty() && guid.size() != 16))
            return win::kInvalidParameter;
        return windows.setNotification(session.process, hwnd, kind, on, guid);
    }
    case proto::kWinPopupRaise: {
        uint8_t kind = in.u8();
        in.end();
        // Checked before the cast, so no number above NewHardware becomes a PopupKind. A kind
        // numbered after it needs this bound moved.
        if (kind > uint8_t(PopupKind::NewHardware))
            return win::kInvalidParameter;
        return service.popups().raise(static_cast<PopupKind>(kind));
    }
    case proto::kWinPopupLog: {
        in.end();
        auto lines = service.popups().log();
        out.u32(static_cast<uint32_t>(lines.size()));
        for (const auto& line : lines)
            out.str(line);
        // The open count follows the lines, so a client has to read all of them to reach it.
        out.u32(static_cast<uint32_t>(service.popups().openCount()));
        return win::kSuccess;
    }
    case proto::kWinEvent: {
        uint8_t event = in.u8();
        in.end();
        // Both ends are included; a new event code outside this range is refused until the bounds
        // move.
        if (event < proto::kEventLogoff || event > proto::kEventConsoleConnect)
            return win::kInvalidParameter;
        // The status is success however the windows reacted; what the broadcast yields is in the
        // record written to `out`.
        broadcastSystemEvent(windows, static_cast<proto::SystemEvent>(event)).write(out);
        return win::kSuccess;
    }
    case proto::kWinDeviceVolume: {
        bool arrival = in.u8() != 0;
        uint32_t mask = in.u32();
        uint16_t flags = in.u16();
        in.end();
        broadcastDeviceVolume(windows, arrival, mask, flags).write(out);
        return win::kSuccess;
    }
    case proto::kWinDeviceInterface: {
        bool arrival = in.u8() != 0;
        std::string guid = in.str();
        std::string name = in.str();
        in.end();
        // Unlike in kWinNotify, an empty class is refused: an arrival or removal concerns one
        // particular class.
        if (guid.size() != 16)
            return win::kInvalidParameter;
        broadcastDeviceInterface(windows, arrival, guid, name).write(out);
        return win::kSuccess;
    }
    default:
        // An unknown request is answered with a status, its body left unread.
        return win::kInvalidFunction;
    }
}

} // namespace

void registerWindowRequests(Service& service) {
    service.registerFamily(proto::Family::Windows, handleWindows);
}

} // namespace qmsim
