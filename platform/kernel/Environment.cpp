// Environment, module names, command line and interlocked operations.
#include "kernel/HandleTable.h"
#include "kernel/ProgramIdentity.h"
#include "win32/kernel.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {
std::mutex g_envLock; // setenv and getenv are not safe against each other
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string value;
    {
        std::lock_guard<std::mutex> g(g_envLock);
        const char* v = std::getenv(lpName);
        if (!v) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        // Copied under the lock, since a later setenv may invalidate the pointer that getenv
        // returned.
        value = v;
    }
    // Too small a buffer returns the size needed with the terminator, while success returns the
    // length without it. For "abc", nSize 3 gives 4 and writes nothing; nSize 4 gives 3.
    if (!lpBuffer || nSize <= value.size())
        return static_cast<DWORD>(value.size() + 1);
    std::memcpy(lpBuffer, value.c_str(), value.size() + 1);
    return static_cast<DWORD>(value.size());
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    // An equals sign separates name and value in the environment, so a name cannot contain one.
    if (!lpName || !*lpName || std::strchr(lpName, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(g_envLock);
    // A null value removes the variable and removing an absent one succeeds; an empty string keeps
    // it with an empty value.
    int rc = lpValue ? setenv(lpName, lpValue, 1) : unsetenv(lpName);
    if (rc != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

// The program's own path: the normalised path it was started by on the machine, else its path
// as a Windows path on the host's root drive Z:.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    // Only the program itself can be named, by a null handle.
    if (hModule != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path;
    if (qmplat::programIdentity().started) {
        path = qmplat::programIdentity().modulePath;
    } else {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        if (n <= 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        path = "Z:" + std::string(buf, static_cast<size_t>(n));
        for (char& c : path)
            if (c == '/')
                c = '\\';
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equal length is too long as well, because the terminator needs a byte. The buffer then gets
    // the first nSize - 1 characters and a terminator, and the return value nSize signals the cut.
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    // Null asks for the program itself and gets a fixed non-null handle. No lookup by name takes
    // place, so a named module is reported as not found.
    if (lpModuleName == nullptr)
        return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// The command line the program was started with on the machine, else one made from
// /proc/self/cmdline, arguments with spaces quoted.
LPSTR WINAPI GetCommandLineA(void) {
    // Built once, on the first call, and never freed, so the returned pointer stays valid for the
    // life of the process. Callers share this one writable buffer.
    static std::string* line = [] {
        auto* s = new std::string;
        if (qmplat::programIdentity().started) {
            *s = qmplat::programIdentity().commandLine;
            return s;
        }
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string arg;
        // The kernel separates the arguments with zero bytes. The arguments app and my file become
        // app "my file".
        while (std::getline(in, arg, '\0')) {
            if (!s->empty())
                *s += ' ';
            if (arg.find_first_of(" \t") != std::string::npos)
                *s += "\"" + arg + "\"";
            else
                *s += arg;
        }
        return s;
    }();
    return line->data();
}

LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
    // Returns the value after the addition, so a counter going from 0 to 1 answers 1.
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
    // Returns the value that was replaced.
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
    // On a mismatch the builtin stores the current value in Comparand; on a match Comparand
    // already equals it. Either way the old value is returned: with target 5, comparand 5 and
    // exchange 9, the target becomes 9 and 5 is returned; with target 7 it stays 7 and 7 is
    // returned.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}
