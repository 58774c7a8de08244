/*
 * Starts host processes for the simulated machine, keeps records of them and notices when they
 * end. ProgramTable::start finds or copies the image, builds the environment and arguments, spawns
 * the child and records it. A detached thread then waits for that child and hands its status to
 * State::ended, which sets the exit code, closes the volume handle and deletes the copy. The
 * queries read the same entries under the same lock. State is held by shared pointer, so a waiting
 * thread can outlive the table, and the alive flag tells it whether the volume table may still be
 * used.
 */
#include "sim/machine/ProgramTable.h"

#include "sim/machine/WinCodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qmsim {

namespace {

// Ended programs stay listed so that their exit codes can still be read; past this many the oldest
// ended ones are dropped.
constexpr size_t kKeptEnded = 64;
// Volume handles the service holds for running images belong to no process of the machine.
constexpr uint32_t kHolderBase = 0xF0000000u;

// These three carry the Win32 values of GENERIC_READ, FILE_SHARE_READ and OPEN_EXISTING for
// VolumeTable::open.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kShareRead = 0x1;
constexpr uint32_t kOpenExisting = 3;

// A file that cannot be opened or has fewer than four bytes gives a short gcount and so counts as
// no ELF file.
bool isElf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // The literal is split because E is a hex digit: in one piece, "\x7fE" would be read as a
    // single longer escape.
    return in.gcount() == 4 && std::memcmp(magic,
                                           "\x7f"
                                           "ELF",
                                           4) == 0;
}

} // namespace

struct ProgramTable::State {
    VolumeTable& volumes;
    std::filesystem::path copyDir;
    std::filesystem::path machineRoot;
    std::filesystem::path driveC;
    // Guards the entries, both counters and alive.
    std::mutex lock;
    struct Entry {
        ProgramInfo info;
        char imageLetter = 0;
        std::string imagePath;
        uint32_t holder = 0; // volume handle owner, 0 when none
        // Has a meaning only while holder is not 0; the two together name the open volume file.
        uint64_t holdId = 0;
        // Empty when the program runs straight from its host file; otherwise the file to delete
        // when it ends.
        std::filesystem::path copy;
    };
    std::vector<Entry> entries;
    uint32_t nextHolder = kHolderBase;
    uint64_t nextCopy = 1;
    // False once the table (and the service's volume table with it) is gone; programs still
    // running then end without touching it.
    bool alive = true;

    State(VolumeTable& v, std::filesystem::path c, std::filesystem::path m, std::filesystem::path d)
        : volumes(v), copyDir(std::move(c)), machineRoot(std::move(m)), driveC(std::move(d)) {}

    // Called by the waiting thread with the raw waitpid status. What must be released is moved out
    // of the entry, so the entry itself no longer refers to a handle or a copy.
    void ended(uint32_t pid, int status) {
        uint32_t holder = 0;
        uint64_t holdId = 0;
        std::filesystem::path copy;
        {
            std::lock_guard<std::mutex> g(lock);
            for (Entry& e : entries) {
                // The host reuses pids, so an ended entry still kept in the list may carry the
                // same number; only a running one is meant.
                if (e.info.pid != pid || !e.info.running)
                    continue;
                e.info.running = false;
                // A normal exit with 3 gives 3; a death by signal 9 gives 128 + 9 = 137, as shells
                // report it.
                if (WIFEXITED(status))
                    e.info.exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
                else
                    e.info.exitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
                std::swap(holder, e.holder);
                holdId = e.holdId;
                copy.swap(e.copy);
            }
            // Under the lock, so that the table cannot go away meanwhile.
            if (holder && alive)
                volumes.close(holder, holdId);
            size_t ended = static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                                             [](const Entry& e) { return !e.info.running; }));
            // Entries are in start order, so the first ended ones go first. With 66 ended, the two
            // oldest are erased and the running ones between them are stepped over.
            for (auto it = entries.begin(); ended > kKeptEnded && it != entries.end();) {
                if (!it->info.running) {
                    it = entries.erase(it);
                    --ended;
                } else {
                    ++it;
                }
            }
        }
        // Deleting the file needs no shared state, so it happens after the lock is released.
        if (!copy.empty()) {
            std::error_code ec;
            std::filesystem::remove(copy, ec);
        }
    }
};

ProgramTable::ProgramTable(VolumeTable& volumes, std::filesystem::path copyDir,
                           std::filesystem::path machineRoot, std::filesystem::path driveC)
    : m_state(
          std::make_shared<State>(volumes, std::move(copyDir), std::move(machineRoot), std::move(driveC))) {}

// Waits for an ended() that is using the volume table, then makes later ones leave it alone.
// Running programs are neither stopped nor waited for.
ProgramTable::~ProgramTable() {
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->alive = false;
}

// Only ASCII letters change, whatever the locale, so the bytes of UTF-8 names stay intact:
// "/Tools/App.EXE" becomes "/tools/app.exe".
std::string ProgramTable::fold(const std::string& path) {
    std::string s = path;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The steps run from preparing the image to spawning it, and a failure on the way gives back what
// was acquired so far. *pid is set only on success.
uint32_t ProgramTable::start(const ProgramStart& spec, uint32_t* pid, std::string* why) {
    State& s = *m_state;
    if (spec.argv.empty() || spec.modulePath.empty()) {
        *why = "no program named";
        return win::kInvalidParameter;
    }
    std::filesystem::path image;
    uint32_t holder = 0;
    uint64_t holdId = 0;
    std::filesystem::path copy;
    // Looks at holder and copy as they are when it is called, so clearing one of them beforehand
    // leaves that part out.
    auto dropHold = [&] {
        if (holder)
            s.volumes.close(holder, holdId);
        if (!copy.empty()) {
            std::error_code ec;
            std::filesystem::remove(copy, ec);
        }
    };
    std::error_code ec;
    if (spec.volumeLetter) {
        {
            std::lock_guard<std::mutex> g(s.lock);
            holder = s.nextHolder++;
            // After 0xFFFFFFFF the counter wraps to 0, which would mean "no handle", so it starts
            // again at the base.
            if (s.nextHolder == 0)
                s.nextHolder = kHolderBase;
            copy = s.copyDir / ("program-" + std::to_string(s.nextCopy++));
        }
        VolumeOpenResult opened;
        uint32_t e = s.volumes.open(holder, spec.volumeLetter, spec.volumePath, kGenericRead, kShareRead,
                                    kOpenExisting, 0, &opened);
        // A folder can be opened too but cannot be run, so its handle is closed at once and the
        // open counts as refused.
        if (e == win::kSuccess && opened.directory) {
            s.volumes.close(holder, opened.id);
            e = win::kAccessDenied;
        }
        // No handle is held and no file has been made yet, so there is nothing to undo.
        if (e != win::kSuccess) {
            holder = 0;
            copy.clear();
            *why = "cannot open the program on its volume";
            return e;
        }
        holdId = opened.id;
        std::filesystem::create_directories(s.copyDir, ec);
        std::filesystem::permissions(s.copyDir, std::filesystem::perms::owner_all, ec);
        // Mode 0700 gives the copy the execute bit that the spawn needs. O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile.
        int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
        if (fd < 0) {
            *why = std::string("cannot make the program's copy: ") + std::strerror(errno);
            copy.clear();
            dropHold();
            return win::kAccessDenied;
        }
        uint64_t size = 0;
        e = s.volumes.size(holder, holdId, &size);
        // Copies in pieces of at most 256 KiB: a file of 600 KiB takes two full pieces and one of
        // 88 KiB. The position advances by what was really read, and an empty piece ends the loop,
        // which would otherwise never advance.
        for (uint64_t at = 0; e == win::kSuccess && at < size;) {
            std::string chunk;
            uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(size - at, 256u << 10));
            e = s.volumes.read(holder, holdId, at, want, &chunk);
            if (e == win::kSuccess && chunk.empty())
                break;
            // A short write counts as a failure, for instance on a full disk; the code in e then
            // stops the loop.
            if (e == win::kSuccess &&
                ::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                e = win::kCantWrite;
            at += chunk.size();
        }
        ::close(fd);
        if (e != win::kSuccess) {
            *why = "cannot copy the program from its volume";
            dropHold();
            return e;
        }
        image = copy;
    } else {
        image = spec.hostImage;
        struct stat st;
        if (image.empty() || ::stat(image.c_str(), &st) != 0) {
            *why = "the program's file does not exist";
            return win::kFileNotFound;
        }
        if (S_ISDIR(st.st_mode)) {
            *why = "the program's path is a folder";
            return win::kAccessDenied;
        }
        // A file of C: is run from a copy, as a file of a volume: the copy can be made
        // executable without changing the file's own mode.
        if (!(st.st_mode & S_IXUSR)) {
            {
                std::lock_guard<std::mutex> g(s.lock);
                copy = s.copyDir / ("program-" + std::to_string(s.nextCopy++));
            }
            std::filesystem::create_directories(s.copyDir, ec);
            if (!std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing,
                                            ec)) {
                *why = "cannot make the program's copy: " + ec.message();
                copy.clear();
                return win::kAccessDenied;
            }
            std::filesystem::permissions(copy, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            image = copy;
        }
    }
    // Checked before the spawn, so a script with an interpreter line is refused although the host
    // could execute it.
    if (!isElf(image)) {
        *why = "the file is not a program this machine can run";
        dropHold();
        return win::kBadFormat;
    }

    // The environment: the service's own, with the machine and what the program is told about
    // itself (read by the platform layer when the image it runs is this one).
    const std::pair<std::string, std::string> own[] = {
        {"QMSIM_MACHINE", s.machineRoot.string()},
        {"QMSIM_PROGRAM_IMAGE", std::filesystem::absolute(image).lexically_normal().string()},
        {"QMSIM_PROGRAM_MODULE", spec.modulePath},
        {"QMSIM_PROGRAM_COMMAND_LINE", spec.commandLine},
        {"QMSIM_PROGRAM_DIRECTORY", spec.workDir},
    };
    std::vector<std::string> envText;
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        // The '=' must follow the name directly, so a longer variable that merely begins with
        // QMSIM_MACHINE is kept. Inherited values of these names are left out, or the program
        // would see two.
        for (const auto& [name, value] : own)
            if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=')
                replaced = true;
        if (!replaced)
            envText.emplace_back(*e);
    }
    for (const auto& [name, value] : own)
        envText.push_back(name + "=" + value);
    // These pointers lead into the strings of envText, which must not change from here until the
    // spawn.
    std::vector<char*> envp;
    for (auto& t : envText)
        envp.push_back(t.data());
    envp.push_back(nullptr);
    // A copy, because posix_spawn takes pointers to non-const characters and spec is const.
    std::vector<std::string> args = spec.argv;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::filesystem::path startIn =
        spec.hostWorkDir.empty() ? s.driveC : std::filesystem::path(spec.hostWorkDir);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program reads end of file from standard input instead of sharing the service's; output
    // and error are inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, startIn.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The program gets a process group of its own, so a signal meant for the service (or the
    // test that runs it) does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t child = 0;
    // Held from the spawn until the entry is stored, so no query can run between the two and miss
    // a program that is already running.
    std::lock_guard<std::mutex> g(s.lock);
    int rc = posix_spawn(&child, image.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        *why = std::string("cannot start the program: ") + std::strerror(rc);
        if (holder)
            s.volumes.close(holder, holdId);
        if (!copy.empty())
            std::filesystem::remove(copy, ec);
        // An ELF file for another processor passes isElf and fails only here with ENOEXEC, which
        // gives the same code as a file that is no program.
        return rc == ENOEXEC ? win::kBadFormat : rc == ENOENT ? win::kFileNotFound : win::kAccessDenied;
    }
    State::Entry entry;
    entry.info.pid = static_cast<uint32_t>(child);
    entry.info.modulePath = spec.modulePath;
    entry.info.commandLine = spec.commandLine;
    entry.imageLetter = spec.imageLetter;
    entry.imagePath = fold(spec.imagePath);
    entry.holder = holder;
    entry.holdId = holdId;
    entry.copy = copy;
    s.entries.push_back(std::move(entry));
    *pid = static_cast<uint32_t>(child);
    std::shared_ptr<State> keep = m_state;
    // Started after the entry is stored, so ended() finds it even when the child exits at once.
    // The thread holds State and not the table, which may be destroyed first.
    std::thread([keep, child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        keep->ended(static_cast<uint32_t>(child), status);
    }).detach();
    return win::kSuccess;
}

// Returns copies, so the caller can use them without the lock while programs end.
std::vector<ProgramInfo> ProgramTable::list() {
    std::lock_guard<std::mutex> g(m_state->lock);
    std::vector<ProgramInfo> out;
    for (const auto& e : m_state->entries)
        out.push_back(e.info);
    return out;
}

// Both parts are compared as given: a lower-case letter or an unfolded path finds nothing.
// Programs that ended no longer count.
bool ProgramTable::imageRunning(char letter, const std::string& foldedPath) {
    std::lock_guard<std::mutex> g(m_state->lock);
    for (const auto& e : m_state->entries)
        if (e.info.running && e.imageLetter == letter && e.imagePath == foldedPath)
            return true;
    return false;
}

bool ProgramTable::anyRunning() {
    std::lock_guard<std::mutex> g(m_state->lock);
    for (const auto& e : m_state->entries)
        if (e.info.running)
            return true;
    return false;
}

} // namespace qmsim
