// Program requests: starting the machine's programs, listing them, and whether a file is the
// image of a running one; and the share modes of the files of C:.
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

#include <cctype>

namespace qmsim {

namespace {

// Each operation reads its fields in the order they were sent and calls in.end() before it acts,
// so changing the order of reads changes the protocol. The return value is a Win32 code; the body
// goes to out.
uint32_t handlePrograms(Service& service, Session&, uint16_t op, proto::Reader& in, proto::Writer& out) {
    ProgramTable& programs = service.programs();
    switch (op) {
    case proto::kProgStart: {
        ProgramStart spec;
        spec.modulePath = in.str();
        spec.commandLine = in.str();
        uint32_t argc = in.u32();
        // The count is checked before the loop uses it, so a request cannot make argv grow past
        // the limit, and a program has at least argv[0].
        if (argc == 0 || argc > proto::kMaxProgramArgs)
            throw proto::ProtocolError("bad argument count");
        for (uint32_t i = 0; i < argc; ++i)
            spec.argv.push_back(in.str());
        spec.workDir = in.str();
        spec.hostWorkDir = in.str();
        spec.hostImage = in.str();
        spec.volumeLetter = static_cast<char>(in.u8());
        spec.volumePath = in.str();
        // Upper case here because imageRunning compares letters exactly.
        spec.imageLetter = static_cast<char>(std::toupper(in.u8()));
        spec.imagePath = in.str();
        in.end();
        // Letter 0 is valid and means the image is a host file. The cast matters because isalpha
        // is undefined for negative char values.
        if (spec.volumeLetter && !std::isalpha(static_cast<unsigned char>(spec.volumeLetter))) {
            out.str("bad drive letter");
            return win::kInvalidParameter;
        }
        uint32_t pid = 0;
        std::string why;
        // The body depends on the result: the pid on success, a message for people on failure.
        uint32_t e = programs.start(spec, &pid, &why);
        if (e != win::kSuccess) {
            out.str(why);
            return e;
        }
        out.u32(pid);
        return win::kSuccess;
    }
    case proto::kProgList: {
        in.end();
        std::vector<ProgramInfo> all = programs.list();
        out.u32(static_cast<uint32_t>(all.size()));
        for (const ProgramInfo& p : all)
            out.u32(p.pid).str(p.modulePath).str(p.commandLine).u8(p.running ? 1 : 0).u32(p.exitCode);
        return win::kSuccess;
    }
    // The key is brought to the form start recorded: 'e' and "/A/App.exe" are looked up as 'E' and
    // "/a/app.exe". Busy is answered as access denied.
    case proto::kProgImageBusy: {
        char letter = static_cast<char>(std::toupper(in.u8()));
        std::string path = in.str();
        in.end();
        return programs.imageRunning(letter, ProgramTable::fold(path)) ? win::kAccessDenied : win::kSuccess;
    }
    default:
        return win::kInvalidFunction;
    }
}

// Shares are opened and closed under session.process, so an id is always passed together with the
// process of the session that asks.
uint32_t handleHostFiles(Service& service, Session& session, uint16_t op, proto::Reader& in,
                         proto::Writer& out) {
    HostShares& shares = service.hostShares();
    switch (op) {
    case proto::kHostOpen: {
        std::string path = in.str();
        uint32_t access = in.u32();
        uint32_t share = in.u32();
        in.end();
        uint64_t id = 0;
        uint32_t e = shares.open(session.process, path, access, share, &id);
        // The id follows only a successful open; otherwise the body stays empty and the code tells
        // why.
        if (e == win::kSuccess)
            out.u64(id);
        return e;
    }
    case proto::kHostClose: {
        uint64_t id = in.u64();
        in.end();
        shares.close(session.process, id);
        return win::kSuccess;
    }
    case proto::kHostMayDelete: {
        std::string path = in.str();
        in.end();
        return shares.mayDelete(path);
    }
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

// Connects both handlers to the service; a family's requests reach its handler through this
// registration.
void registerProgramRequests(Service& service) {
    service.registerFamily(proto::Family::Programs, handlePrograms);
    service.registerFamily(proto::Family::HostFiles, handleHostFiles);
}

} // namespace qmsim
