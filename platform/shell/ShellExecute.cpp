// ShellExecuteA: programs, shortcuts, folders and web addresses, as the machine's shell opens
// them.
#include "com/ComClasses.h"
#include "kernel/ProgramIdentity.h"
#include "kernel/ServiceClient.h"
#include "qmplatform/service.h"
#include "shell/ShellPrograms.h"
#include "win32.h"

#include <strings.h>
#include <sys/stat.h>

namespace qmplat {

namespace {

constexpr uintptr_t kStarted = 42; // any answer above 32 is success

// The handle is only the number in pointer form and names no loaded module; callers may compare it
// with 32 but not use it as a handle.
HINSTANCE answer(uintptr_t code) {
    return reinterpret_cast<HINSTANCE>(code);
}

// The Win32 error behind the last failure of this thread's ShellExecuteA (0: none but the
// shell's own code); it becomes the last error.
thread_local DWORD t_cause = 0;

// ShellExecuteA answers the Win32 codes it knows (2, 3, 5, 8, 11) as they are, others as
// "no association" (31).
uintptr_t shellCode(DWORD e) {
    // The exact error is kept before it is folded into a shell code, since several errors share
    // one code: ERROR_NOT_READY answers 3, yet the last error stays 21.
    t_cause = e;
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_BAD_FORMAT:
        return e;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return ERROR_FILE_NOT_FOUND;
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE:
        return ERROR_PATH_NOT_FOUND;
    default:
        return SE_ERR_NOASSOC;
    }
}

// Compares the tail without regard to case. The length test comes first, because a text shorter
// than the tail would put the pointer before its start.
bool endsWith(const std::string& text, const char* tail) {
    size_t n = std::strlen(tail);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

bool isWebAddress(const char* file) {
    return strncasecmp(file, "http://", 7) == 0 || strncasecmp(file, "https://", 8) == 0;
}

// Attributes of a resolved path, Z: (the host's root) included.
DWORD statAny(const ResolvedPath& p, FileInfo* info) {
    // Z: goes straight to the host's stat. Only ENOENT counts as a missing file; other failures,
    // such as a file used as a folder (ENOTDIR), answer a missing path. Only the attributes in
    // `info` are filled in here.
    if (p.letter == 'Z') {
        struct stat st;
        if (::stat(hostPathOfZ(p).c_str(), &st) != 0)
            return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        info->attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        return ERROR_SUCCESS;
    }
    DWORD e = storeFor(p).stat(p, info);
    // A missing file in a missing folder is a missing path, as Windows tells them apart.
    if (e == ERROR_FILE_NOT_FOUND && !p.isRoot()) {
        ResolvedPath parent = p;
        // "/a/b.exe" gives the parent "/a"; "/b.exe" gives an empty text, which becomes the root
        // "/". A parent that exists but is no folder also makes the answer a missing path.
        parent.path = p.path.substr(0, p.path.rfind('/'));
        if (parent.path.empty())
            parent.path = "/";
        FileInfo pi;
        if (storeFor(parent).stat(parent, &pi) != ERROR_SUCCESS ||
            !(pi.attributes & FILE_ATTRIBUTE_DIRECTORY))
            e = ERROR_PATH_NOT_FOUND;
    }
    return e;
}

// The target, arguments and working folder of a shortcut file.
DWORD readShortcut(const ResolvedPath& p, std::string* target, std::string* arguments, std::string* workDir) {
    // The object and both interfaces each hold a reference. Failures past this point are therefore
    // carried in `e` down to the releases at the end rather than returned at once; the null
    // pointers tell which interfaces were obtained.
    IUnknown* object = shellLinkClass().create();
    if (!object)
        return ERROR_NOT_ENOUGH_MEMORY;
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    DWORD e = ERROR_SUCCESS;
    if (FAILED(object->QueryInterface(IID_IShellLinkA, reinterpret_cast<void**>(&link))) ||
        FAILED(object->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))))
        e = ERROR_NOT_ENOUGH_MEMORY;
    if (e == ERROR_SUCCESS) {
        // The shortcut's own path as UTF-16 (the machine's code page is UTF-8).
        std::string name = p.display();
        // The first call only asks for the length, which includes the terminator because the input
        // length is -1. If it fails, `wide` stays a single zero, an empty name.
        int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
        std::u16string wide(n > 0 ? static_cast<size_t>(n) : 1, u'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, reinterpret_cast<LPWSTR>(wide.data()), n);
        if (FAILED(file->Load(reinterpret_cast<LPCOLESTR>(wide.c_str()), STGM_READ)))
            e = ERROR_FILE_NOT_FOUND;
    }
    // One buffer serves all three getters, so each result is copied out before the next call.
    char buf[MAX_PATH * 4];
    // Compared with S_OK and not SUCCEEDED: S_FALSE is a success code that means the link has no
    // path. The target then stays empty and is answered as a missing file below.
    if (e == ERROR_SUCCESS && link->GetPath(buf, sizeof buf, nullptr, 0) == S_OK)
        *target = buf;
    if (e == ERROR_SUCCESS && SUCCEEDED(link->GetArguments(buf, sizeof buf)))
        *arguments = buf;
    if (e == ERROR_SUCCESS && SUCCEEDED(link->GetWorkingDirectory(buf, sizeof buf)))
        *workDir = buf;
    if (e == ERROR_SUCCESS && target->empty())
        e = ERROR_FILE_NOT_FOUND;
    if (file)
        file->Release();
    if (link)
        link->Release();
    object->Release();
    return e;
}

// Decides by kind in a fixed order: verb, web address, folder, shortcut, program. Codes returned
// without shellCode leave t_cause alone, so shellExecuteProgram derives the last error from the
// code itself. `pid` is written only when a program is started; web addresses and folders leave it
// as it was.
uintptr_t execute(LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, int depth,
                  uint32_t* pid) {
    if (lpOperation && *lpOperation && strcasecmp(lpOperation, "open") != 0)
        return SE_ERR_NOASSOC;
    if (!lpFile || !*lpFile)
        return ERROR_FILE_NOT_FOUND;
    HWND window = nullptr;
    // Tested before resolvePath, as a web address is not a path of the machine.
    if (isWebAddress(lpFile)) {
        DWORD e = openShellWindow(lpFile, ShellWindowKind::Web, &window);
        return e == ERROR_SUCCESS ? kStarted : shellCode(e);
    }
    ResolvedPath file;
    DWORD e = resolvePath(lpFile, &file);
    FileInfo info;
    if (e == ERROR_SUCCESS)
        e = statAny(file, &info);
    if (e != ERROR_SUCCESS)
        return shellCode(e);
    if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        e = openShellWindow(file.display(), ShellWindowKind::Folder, &window);
        return e == ERROR_SUCCESS ? kStarted : shellCode(e);
    }
    // `depth` starts at 0 and grows by one for each shortcut, so four can be followed; the fourth
    // may lead to a program, but not to a fifth shortcut.
    if (endsWith(file.path, ".lnk")) {
        // A shortcut starts its target with its arguments; a shortcut to a shortcut is
        // followed a few steps at most.
        if (depth >= 4)
            return ERROR_FILE_NOT_FOUND;
        std::string target, arguments, workDir;
        e = readShortcut(file, &target, &arguments, &workDir);
        if (e != ERROR_SUCCESS)
            return shellCode(e);
        // The shortcut's arguments come first: "/a" with the caller's "b.txt" gives "/a b.txt".
        std::string params = arguments;
        if (lpParameters && *lpParameters)
            params += (params.empty() ? "" : " ") + std::string(lpParameters);
        return execute("open", target.c_str(), params.c_str(),
                       workDir.empty() ? lpDirectory : workDir.c_str(), depth + 1, pid);
    }
    if (!endsWith(file.path, ".exe") && !endsWith(file.path, ".com"))
        return SE_ERR_NOASSOC; // no program is registered for other files
    ResolvedPath dir;
    std::string dirText;
    if (lpDirectory && *lpDirectory) {
        dirText = lpDirectory;
    } else {
        char cur[MAX_PATH];
        DWORD n = GetCurrentDirectoryA(sizeof cur, cur);
        if (n == 0 || n >= sizeof cur)
            return ERROR_PATH_NOT_FOUND;
        dirText = cur;
    }
    e = resolvePath(dirText.c_str(), &dir);
    FileInfo dirInfo;
    if (e == ERROR_SUCCESS)
        e = statAny(dir, &dirInfo);
    if (e == ERROR_SUCCESS && !(dirInfo.attributes & FILE_ATTRIBUTE_DIRECTORY))
        e = ERROR_PATH_NOT_FOUND;
    // A missing working folder answers 3, which keeps 2 for the program file itself.
    if (e != ERROR_SUCCESS)
        return e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : shellCode(e);
    e = startMachineProgram(lpFile, file, lpParameters ? lpParameters : "", dir, pid);
    return e == ERROR_SUCCESS ? kStarted : shellCode(e);
}

} // namespace

std::string hostPathOfZ(const ResolvedPath& p) {
    return p.path;
}

// The image travels in one of two forms: a host path for C: and Z:, or a volume letter with the
// path on that volume for other drives. The unused form is sent empty.
DWORD startMachineProgram(const std::string& asWritten, const ResolvedPath& image,
                          const std::string& parameters, const ResolvedPath& workDir, uint32_t* pid) {
    // The quotes keep a program name with blanks in it as one argument when the line is split.
    std::string commandLine = "\"" + asWritten + "\"";
    if (!parameters.empty())
        commandLine += " " + parameters;
    std::vector<std::string> argv = splitCommandLine(commandLine);
    // The count includes the program's name.
    if (argv.size() > qmsim::proto::kMaxProgramArgs)
        return ERROR_INVALID_PARAMETER;
    std::string hostImage, hostWorkDir;
    DWORD e = ERROR_SUCCESS;
    char volumeLetter = 0;
    if (image.letter == 'C')
        e = hostPathOfC(image, &hostImage);
    else if (image.letter == 'Z')
        hostImage = hostPathOfZ(image);
    else
        volumeLetter = image.letter;
    if (e != ERROR_SUCCESS)
        return e;
    if (workDir.letter == 'C')
        e = hostPathOfC(workDir, &hostWorkDir);
    else if (workDir.letter == 'Z')
        hostWorkDir = hostPathOfZ(workDir);
    if (e != ERROR_SUCCESS)
        return e;
    // The fields carry no names, so their order and widths must match what the service reads.
    qmsim::proto::Writer w;
    w.str(image.display()).str(commandLine).u32(static_cast<uint32_t>(argv.size()));
    for (const auto& a : argv)
        w.str(a);
    w.str(workDir.display()).str(hostWorkDir).str(hostImage);
    w.u8(static_cast<uint8_t>(volumeLetter)).str(volumeLetter ? image.path : "");
    w.u8(static_cast<uint8_t>(image.letter)).str(image.path);
    std::string response;
    uint32_t status =
        callService(qmsim::proto::Family::Programs, qmsim::proto::kProgStart, w, &response, false);
    if (status != ERROR_SUCCESS)
        return status;
    try {
        qmsim::proto::Reader r(response);
        *pid = r.u32();
    } catch (const qmsim::proto::ProtocolError&) {
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

uint32_t listMachinePrograms(std::vector<MachineProgram>* programs) {
    std::string response;
    uint32_t status = callService(qmsim::proto::Family::Programs, qmsim::proto::kProgList,
                                  qmsim::proto::Writer(), &response);
    if (status != ERROR_SUCCESS)
        return status;
    try {
        qmsim::proto::Reader r(response);
        uint32_t n = r.u32();
        // Filled apart and moved out only after the whole reply has been read, so a malformed one
        // leaves the caller's list as it was.
        std::vector<MachineProgram> all;
        for (uint32_t i = 0; i < n; ++i) {
            MachineProgram p;
            p.pid = r.u32();
            p.modulePath = r.str();
            p.commandLine = r.str();
            p.running = r.u8() != 0;
            p.exitCode = r.u32();
            all.push_back(std::move(p));
        }
        r.end();
        *programs = std::move(all);
    } catch (const qmsim::proto::ProtocolError&) {
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

uintptr_t shellExecuteProgram(LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                              uint32_t* pid) {
    *pid = 0;
    // The cause outlives a call on its thread; without this reset an earlier failure could become
    // this call's last error.
    t_cause = 0;
    uintptr_t code = execute(lpOperation, lpFile, lpParameters, lpDirectory, 0, pid);
    // An invalid drive answers 3 but sets last error 15; an unsupported verb has no cause, so its
    // 31 becomes ERROR_NO_ASSOCIATION. Success leaves the last error untouched here.
    if (code <= 32)
        SetLastError(t_cause ? t_cause
                             : static_cast<DWORD>(code == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : code));
    return code;
}

} // namespace qmplat

// The window and the show mode are ignored, and the process id is dropped.
HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT) {
    uint32_t pid = 0;
    return qmplat::answer(qmplat::shellExecuteProgram(lpOperation, lpFile, lpParameters, lpDirectory, &pid));
}
