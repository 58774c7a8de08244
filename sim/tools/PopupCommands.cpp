// qmsim popup raise KIND, qmsim popup log: open one of the system's own windows that appear as
// a drive leaves, and show what was done to them.
#include "sim/machine/Popups.h"
#include "sim/tools/Command.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cstdio>

namespace qmsim {
namespace {

// Asks the machine's service to open one of its system windows, or to report what was posted to
// them. Both subcommands follow one path: the words are checked first, a request is written with
// proto::Writer, and serviceCall sends it and fills either response or message. Raising needs only
// the status, while the log's answer is decoded from response. Bad words end in kExitUsage, a
// failed call or an unreadable answer in kExitFailed.
int popupCommand(const Args& args) {
    if (args.empty())
        return fail(kExitUsage, "popup: expected raise KIND or log");
    std::string response, message;
    if (args[0] == "raise") {
        if (args.size() != 2)
            return fail(kExitUsage,
                        "popup raise: expected one of settings-change, unsafe-removal, new-hardware");
        // The word is turned into a kind before any request is built, so a misspelt one never
        // reaches the service.
        auto kind = popupKindOf(args[1]);
        if (!kind)
            return fail(kExitUsage, "popup raise: unknown kind '" + args[1] +
                                        "' (settings-change, unsafe-removal or new-hardware)");
        proto::Writer w;
        w.u8(static_cast<uint8_t>(*kind));
        if (serviceCall(proto::Family::Windows, proto::kWinPopupRaise, w, &response, &message) !=
            ERROR_SUCCESS)
            return fail(kExitFailed, "popup raise: " + message);
        std::printf("%s raised\n", popupWord(*kind));
        return 0;
    }
    if (args[0] == "log") {
        if (args.size() != 1)
            return fail(kExitUsage, "popup log: expected no argument");
        // The log request has no fields, so its body stays empty.
        proto::Writer w;
        if (serviceCall(proto::Family::Windows, proto::kWinPopupLog, w, &response, &message) != ERROR_SUCCESS)
            return fail(kExitFailed, "popup log: " + message);
        try {
            // The answer is read in the order it was written: a count, that many strings, then the
            // number of open windows. Every read must follow this order, because the fields carry
            // no names.
            proto::Reader r(response);
            uint32_t n = r.u32();
            for (uint32_t i = 0; i < n; ++i)
                std::printf("%s\n", r.str().c_str());
            uint32_t open = r.u32();
            // Checked before the last line is printed, so the open count appears only for an
            // answer that was read to its end.
            r.end();
            std::printf("%u open\n", open);
        } catch (const proto::ProtocolError&) {
            return fail(kExitFailed, "popup log: unreadable answer from the service");
        }
        return 0;
    }
    return fail(kExitUsage, "popup: unknown subcommand '" + args[0] + "' (raise or log)");
}

CommandGroup g_popup("popup",
                     "  popup raise KIND                       open a system window: settings-change,\n"
                     "                                         unsafe-removal or new-hardware\n"
                     "  popup log                              what was posted to those windows, and how\n"
                     "                                         many are open",
                     popupCommand);

} // namespace
} // namespace qmsim
