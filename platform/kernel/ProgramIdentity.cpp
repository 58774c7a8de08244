/*
 * Establishes how the program was started, splits its command line into the argument globals, and
 * asks the machine's service about running images and file sharing. The identity is read from the
 * environment once and then kept. An id obtained by shareOpen is handed back through shareClose,
 * and zero stands for no registration.
 */
#include "kernel/ProgramIdentity.h"

#include "kernel/ServiceClient.h"
#include "win32/kernel.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace qmplat {

const ProgramIdentity& programIdentity() {
    static const ProgramIdentity identity = [] {
        ProgramIdentity id;
        const char* image = std::getenv("QMSIM_PROGRAM_IMAGE");
        const char* module = std::getenv("QMSIM_PROGRAM_MODULE");
        const char* line = std::getenv("QMSIM_PROGRAM_COMMAND_LINE");
        const char* dir = std::getenv("QMSIM_PROGRAM_DIRECTORY");
        if (!image || !module || !line || !dir)
            return id;
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        // Child processes inherit the environment, so the variables count only when the image they
        // name is this very executable. Otherwise the identity stays as default-constructed.
        if (ec || std::filesystem::path(image).lexically_normal() != self.lexically_normal())
            return id;
        id.started = true;
        id.modulePath = module;
        id.commandLine = line;
        id.workDir = dir;
        return id;
    }();
    return identity;
}

// The first word follows simpler rules than the rest, and an empty line still yields one empty
// name. In later arguments backslashes are special only before a quote: two give one backslash and
// the quote opens or closes quoting, three give one backslash and a literal quote.
std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // The program name: quoted up to the next quote, else up to a blank; no escapes.
    {
        std::string first;
        if (i < n && line[i] == '"') {
            ++i;
            while (i < n && line[i] != '"')
                first += line[i++];
            if (i < n)
                ++i;
        } else {
            while (i < n && !blank(line[i]))
                first += line[i++];
        }
        out.push_back(first);
    }
    for (;;) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        // Quotes may open in the middle of an argument, so a"b c"d gives the single argument ab
        // cd, and a bare "" gives an empty one.
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            size_t slashes = 0;
            while (i < n && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"'; // "" inside quotes
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(slashes, '\\');
                // Checked again because the backslashes just consumed may have been followed by
                // the end of the line or by a blank that ends the argument.
                if (i < n && (quoted || !blank(line[i])))
                    arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

// Only an access-denied answer counts as running; any other error reads as not running.
bool runningImage(char letter, const std::string& path) {
    qmsim::proto::Writer w;
    w.u8(static_cast<uint8_t>(letter)).str(path);
    std::string response;
    return callService(qmsim::proto::Family::Programs, qmsim::proto::kProgImageBusy, w, &response) ==
           ERROR_ACCESS_DENIED;
}

DWORD shareOpen(const std::string& path, DWORD access, DWORD share, uint64_t* id) {
    *id = 0;
    qmsim::proto::Writer w;
    w.str(path).u32(access).u32(share);
    std::string response;
    uint32_t e = callService(qmsim::proto::Family::HostFiles, qmsim::proto::kHostOpen, w, &response, false);
    // Without the service there is nothing to share with, so the open succeeds with id 0, which
    // shareClose ignores.
    if (e == ERROR_SERVICE_NOT_ACTIVE)
        return ERROR_SUCCESS;
    if (e != ERROR_SUCCESS)
        return e;
    try {
        qmsim::proto::Reader r(response);
        *id = r.u64();
    } catch (const qmsim::proto::ProtocolError&) {
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

void shareClose(uint64_t id) {
    if (id == 0)
        return;
    qmsim::proto::Writer w;
    w.u64(id);
    postService(qmsim::proto::Family::HostFiles, qmsim::proto::kHostClose, w);
}

DWORD shareMayDelete(const std::string& path) {
    qmsim::proto::Writer w;
    w.str(path);
    std::string response;
    uint32_t e = callService(qmsim::proto::Family::HostFiles, qmsim::proto::kHostMayDelete, w, &response);
    // An inactive service raises no objection to the deletion; other errors go to the caller.
    return e == ERROR_SERVICE_NOT_ACTIVE ? ERROR_SUCCESS : e;
}

} // namespace qmplat

namespace {
// The pointers refer to the characters inside the texts, so the texts must not change once the
// pointers are collected.
struct Arguments {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};
Arguments& arguments() {
    static Arguments* a = [] {
        auto* args = new Arguments;
        args->texts = qmplat::splitCommandLine(GetCommandLineA());
        for (auto& t : args->texts)
            args->pointers.push_back(t.data());
        // The argument vector ends with a null pointer, which the count in __argc leaves out.
        args->pointers.push_back(nullptr);
        return args;
    }();
    return *a;
}
} // namespace

// Both globals are set during static initialisation; the function-local record is built by
// whichever asks first and is never freed, so the pointers stay valid until exit.
int __argc = static_cast<int>(arguments().texts.size());
char** __argv = arguments().pointers.data();
