// The file functions on paths and file handles, over the two stores (C: on the host, the
// drives' volumes in the machine service).
#include "kernel/FileSystem.h"
#include "kernel/ProgramIdentity.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace qmplat {

namespace {

// Answers FALSE so that a failing call can set the code and leave in one return statement.
BOOL fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

// Windows' name matching: '*' any run, '?' one character, without regard to case; "*.*"
// matches names without a dot too.
bool wildMatch(const char* p, const char* n) {
    // Short cut for the old "everything" pattern: without it "*.*" would need a dot in the name.
    if (std::strcmp(p, "*.*") == 0)
        return true;
    // star remembers the last '*' and resume the place in the name where its run ends. On a
    // mismatch the run grows by one character and the rest of the pattern is tried again. With
    // "*.txt" on "a.b.txt", the first dot matches but 'b' is not 't', so the run grows until it is
    // "a.b" and ".txt" fits.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '?' ||
            std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*n))) {
            ++p;
            ++n;
        } else if (*p == '*') {
            star = p++;
            resume = n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern must be able to match nothing. A dot
    // directly before a '*' counts as that too: "readme.*" matches "readme", while "readme." does
    // not.
    while (*p == '*' || (*p == '.' && p[1] == '*'))
        p += *p == '*' ? 1 : 1;
    return *p == 0;
}

// The state of one search, held by its handle. FindFirstFileA fills entries completely before the
// handle exists, so later calls walk a snapshot and files created meanwhile do not show up. The
// lock guards next when several threads share the handle.
class FindObject : public KernelObject {
public:
    const char* typeName() const override { return "FindFile"; }
    std::mutex lock;
    std::vector<FileInfo> entries;
    size_t next = 0;
};

// The store keeps one time per file, so all three time fields get the last write.
void fillFind(const FileInfo& i, LPWIN32_FIND_DATAA out) {
    // Clearing first also terminates both names, because the strncpy calls below leave the last
    // byte alone.
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = i.attributes;
    out->ftCreationTime = out->ftLastAccessTime = out->ftLastWriteTime = i.lastWrite;
    // The size is split into two halves: 5 GiB is 0x140000000, giving high 1 and low 0x40000000.
    out->nFileSizeHigh = DWORD(i.size >> 32);
    out->nFileSizeLow = DWORD(i.size);
    std::strncpy(out->cFileName, i.name.c_str(), MAX_PATH - 1);
    // The alternate name stays empty when the store has no short name or it equals the long one.
    if (!i.shortName.empty() && i.shortName != i.name)
        std::strncpy(out->cAlternateFileName, i.shortName.c_str(), sizeof out->cAlternateFileName - 1);
}

// Answers the first error of resolving and stat. The resolved path goes back to the caller too,
// which CopyFileA needs for its comparison.
DWORD statPath(LPCSTR path, ResolvedPath* p, FileInfo* info) {
    DWORD e = resolvePath(path, p);
    return e == ERROR_SUCCESS ? storeFor(*p).stat(*p, info) : e;
}

// The path of ReadFile and WriteFile: checks the access and the buffer, then moves the
// position on by what `io(position, &done)` transferred.
template <class Io>
BOOL transfer(FileObject& f, bool allowed, const void* buffer, DWORD length, LPDWORD done, Io io) {
    if (!allowed || f.isDirectory())
        return fail(ERROR_ACCESS_DENIED);
    // A null buffer is accepted with length 0, where nothing is moved.
    if (length > 0 && !buffer)
        return fail(ERROR_INVALID_USER_BUFFER);
    // Held across the transfer as well as the update, so two threads on one handle cannot use the
    // same position twice. SetFilePointer and SetEndOfFile take the same lock.
    std::lock_guard<std::mutex> g(f.positionLock);
    DWORD moved = 0;
    DWORD e = io(f.position, &moved);
    // An error leaves both the position and the caller's count as they were.
    if (e != ERROR_SUCCESS)
        return fail(e);
    // Moves on by what was really transferred: at position 100, asking for 50 bytes with 20 left
    // gives position 120 and a count of 20. A read at the end succeeds with a count of 0.
    f.position += moved;
    if (done)
        *done = moved;
    return TRUE;
}

// Runs a store operation on a resolved path, as the path functions answer (TRUE, or FALSE
// with the last error).
template <class Op> BOOL onPath(LPCSTR path, Op op) {
    // op runs only on a path that resolved. Success leaves the last error untouched.
    ResolvedPath p;
    DWORD e = resolvePath(path, &p);
    if (e == ERROR_SUCCESS)
        e = op(p);
    return e == ERROR_SUCCESS ? TRUE : fail(e);
}

} // namespace

HANDLE openFilePath(LPCSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    ResolvedPath p;
    DWORD e = resolvePath(path, &p);
    std::shared_ptr<FileObject> file;
    bool existed = false;
    if (e == ERROR_SUCCESS)
        e = storeFor(p).open(p, access, share, disposition, flags, &file, &existed);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = insertHandle(file);
    // The last error is also set on success: a valid handle with ERROR_ALREADY_EXISTS tells the
    // caller that the file was there before.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

BOOL readFileObject(FileObject& f, LPVOID buffer, DWORD length, LPDWORD read) {
    return transfer(f, f.canRead(), buffer, length, read,
                    [&](uint64_t at, DWORD* got) { return f.readAt(at, buffer, length, got); });
}

BOOL writeFileObject(FileObject& f, LPCVOID buffer, DWORD length, LPDWORD written) {
    return transfer(f, f.canWrite(), buffer, length, written, [&](uint64_t at, DWORD* put) {
        *put = length;
        // writeAt reports no count, only success or failure of the whole length, so the count is
        // set beforehand and transfer drops it on an error. A zero length does not reach the
        // store.
        return length == 0 ? ERROR_SUCCESS : f.writeAt(at, buffer, length);
    });
}

} // namespace qmplat

using qmplat::fail;

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    // Needed by statPath only; the answer comes from info.
    qmplat::ResolvedPath p;
    qmplat::FileInfo info;
    DWORD e = qmplat::statPath(lpFileName, &p, &info);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_FILE_ATTRIBUTES;
    }
    return info.attributes;
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    return qmplat::onPath(lpFileName, [&](const qmplat::ResolvedPath& p) {
        return qmplat::storeFor(p).setAttributes(p, dwFileAttributes);
    });
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    // The casts to DWORD keep all returns of the lambda the same type, which its deduced return
    // type requires.
    return qmplat::onPath(lpFileName, [](const qmplat::ResolvedPath& p) {
        // A running program's image cannot be removed (the service checks its volumes itself).
        if (p.letter == 'C' && qmplat::runningImage(p.letter, p.path))
            return DWORD(ERROR_ACCESS_DENIED);
        if (p.letter == 'C') {
            // Open handles can forbid the deletion through their share modes, so this is asked
            // before the store removes anything; its code goes to the caller unchanged.
            if (DWORD e = qmplat::shareMayDelete(p.path); e != ERROR_SUCCESS)
                return e;
        }
        return qmplat::storeFor(p).remove(p);
    });
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    return qmplat::onPath(lpPathName, [](const qmplat::ResolvedPath& p) {
        // The root is refused here for both stores; otherwise the host store would answer
        // ERROR_ALREADY_EXISTS for it.
        return p.isRoot() ? DWORD(ERROR_ACCESS_DENIED) : qmplat::storeFor(p).makeDirectory(p);
    });
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    return qmplat::onPath(
        lpPathName, [](const qmplat::ResolvedPath& p) { return qmplat::storeFor(p).removeDirectory(p); });
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    // All checks come before the destination is opened, since CREATE_ALWAYS empties an existing
    // file at once.
    qmplat::ResolvedPath from, to;
    qmplat::FileInfo info;
    DWORD e = qmplat::statPath(lpExistingFileName, &from, &info);
    if (e == ERROR_SUCCESS)
        e = qmplat::resolvePath(lpNewFileName, &to);
    if (e == ERROR_SUCCESS && (info.attributes & FILE_ATTRIBUTE_DIRECTORY))
        e = ERROR_ACCESS_DENIED;
    // Compares resolved paths, so different spellings of one file are caught: "C:\a.txt" and
    // "c:\.\A.TXT" differ only in case once resolved.
    if (e == ERROR_SUCCESS && from.letter == to.letter && strcasecmp(from.path.c_str(), to.path.c_str()) == 0)
        e = ERROR_SHARING_VIOLATION; // a file cannot be copied onto itself
    if (e != ERROR_SUCCESS)
        return fail(e);
    // Copies through ordinary handles, so source and destination may lie in different stores.
    HANDLE in =
        CreateFileA(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFileA has already set the last error.
    if (in == INVALID_HANDLE_VALUE)
        return FALSE;
    HANDLE out = CreateFileA(lpNewFileName, GENERIC_WRITE, 0, nullptr,
                             bFailIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        // Saved first, because closing the source may change the last error.
        e = GetLastError();
        CloseHandle(in);
        return fail(e);
    }
    std::vector<char> buffer(64 * 1024);
    e = ERROR_SUCCESS;
    // Ends at the first read that yields nothing: 150000 bytes take reads of 65536, 65536 and
    // 18928, then one of 0.
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &got, nullptr)) {
            e = GetLastError();
            break;
        }
        if (got == 0)
            break;
        if (!WriteFile(out, buffer.data(), got, &put, nullptr)) {
            e = GetLastError();
            break;
        }
    }
    CloseHandle(in);
    // The copy's close writes it back on a volume: a copy that could not be kept failed.
    if (!CloseHandle(out) && e == ERROR_SUCCESS)
        e = GetLastError();
    // The incomplete destination is deleted only after its handle, opened without sharing, is
    // closed. fail comes last because DeleteFileA may set an error of its own.
    if (e != ERROR_SUCCESS) {
        DeleteFileA(lpNewFileName);
        return fail(e);
    }
    // The copy keeps the original's attributes, as on Windows.
    DWORD keep = info.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // Done after writing and closing, as the copy may become read-only here. With none of the
    // three set, the attributes given at creation stay.
    if (keep)
        SetFileAttributesA(lpNewFileName, keep | FILE_ATTRIBUTE_ARCHIVE);
    // Clears codes left by the calls above, such as ERROR_ALREADY_EXISTS after overwriting a
    // destination.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string text = lpFileName;
    size_t cut = qmplat::lastComponentStart(&text);
    std::string pattern = text.substr(cut);
    std::string dirText = text.substr(0, cut);
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND); // "X:\" or "dir\" names no file
        return INVALID_HANDLE_VALUE;
    }
    qmplat::ResolvedPath dir;
    // A bare pattern searches the current directory.
    DWORD e = qmplat::resolvePath(dirText.empty() ? "." : dirText.c_str(), &dir);
    auto find = std::make_shared<qmplat::FindObject>();
    // Without a wildcard the file is looked up directly, with no listing. The result holds at most
    // one entry, named as the store spells it.
    if (e == ERROR_SUCCESS && pattern.find_first_of("*?") == std::string::npos) {
        qmplat::ResolvedPath one;
        qmplat::FileInfo info;
        e = qmplat::statPath(lpFileName, &one, &info);
        if (e == ERROR_SUCCESS)
            find->entries.push_back(info);
    } else if (e == ERROR_SUCCESS) {
        std::vector<qmplat::FileInfo> all;
        // A missing directory must read as ERROR_PATH_NOT_FOUND, since ERROR_FILE_NOT_FOUND here
        // means that nothing in it matched.
        e = qmplat::storeFor(dir).list(dir, &all);
        if (e == ERROR_FILE_NOT_FOUND)
            e = ERROR_PATH_NOT_FOUND;
        // The stores list neither "." nor "..", so they are added for directories below the root.
        // Each goes to the front, hence ".." first to end up with "." leading. They must still
        // match the pattern: "*.txt" leaves them out.
        if (e == ERROR_SUCCESS && !dir.isRoot()) {
            qmplat::FileInfo dot;
            dot.attributes = FILE_ATTRIBUTE_DIRECTORY;
            dot.name = "..";
            all.insert(all.begin(), dot);
            dot.name = ".";
            all.insert(all.begin(), dot);
        }
        // An entry counts once, even if both its long and its short name match.
        for (const auto& i : all)
            if (qmplat::wildMatch(pattern.c_str(), i.name.c_str()) ||
                (!i.shortName.empty() && qmplat::wildMatch(pattern.c_str(), i.shortName.c_str())))
                find->entries.push_back(i);
        if (e == ERROR_SUCCESS && find->entries.empty())
            e = ERROR_FILE_NOT_FOUND;
    }
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    // There is at least one entry here, as an empty result has become an error above. The handle
    // is made last, so a failed search leaves nothing to close.
    qmplat::fillFind(find->entries[0], lpFindFileData);
    find->next = 1;
    SetLastError(ERROR_SUCCESS);
    return qmplat::insertHandle(find);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    // The shared pointer keeps the search alive through this call, even if another thread closes
    // the handle.
    auto find = qmplat::lookupHandleAs<qmplat::FindObject>(hFindFile);
    if (!find)
        return fail(ERROR_INVALID_HANDLE);
    if (!lpFindFileData)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(find->lock);
    // next stays at the end, so further calls give the same answer.
    if (find->next >= find->entries.size())
        return fail(ERROR_NO_MORE_FILES);
    qmplat::fillFind(find->entries[find->next++], lpFindFileData);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    // The type check keeps this call from closing a handle of another kind, such as a file's.
    if (!qmplat::lookupHandleAs<qmplat::FindObject>(hFindFile))
        return fail(ERROR_INVALID_HANDLE);
    qmplat::closeHandle(hFindFile);
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto f = qmplat::lookupFile(hFile);
    uint64_t n = 0;
    DWORD e = f ? f->size(&n) : ERROR_INVALID_HANDLE;
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_FILE_SIZE;
    }
    if (lpFileSizeHigh)
        *lpFileSizeHigh = DWORD(n >> 32);
    // The low half of a valid size can equal INVALID_FILE_SIZE, as with 0xFFFFFFFF bytes. The
    // cleared last error is how a caller tells that from a failure.
    SetLastError(ERROR_SUCCESS);
    return DWORD(n);
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    auto f = qmplat::lookupFile(hFile);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part, the low part is unsigned and the sign sits in the high one; without it,
    // the low part is signed itself. A low part of -1 therefore means one byte back when the
    // pointer is null, but 4294967295 bytes forward with a high part of 0. The uint32_t cast stops
    // the sign from spreading over the high half.
    int64_t distance = lpDistanceToMoveHigh
                           ? (int64_t(*lpDistanceToMoveHigh) << 32) | uint32_t(lDistanceToMove)
                           : int64_t(lDistanceToMove);
    // Reading the old position and storing the new one must be one step, or a transfer in between
    // would be lost.
    std::lock_guard<std::mutex> g(f->positionLock);
    int64_t base = 0;
    if (dwMoveMethod == FILE_CURRENT) {
        base = int64_t(f->position);
    } else if (dwMoveMethod == FILE_END) {
        uint64_t n = 0;
        DWORD e = f->size(&n);
        if (e != ERROR_SUCCESS) {
            SetLastError(e);
            return INVALID_SET_FILE_POINTER;
        }
        base = int64_t(n);
    } else if (dwMoveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target = base + distance;
    // Only positions before the start are refused, and the old one then stays. A position past the
    // end is allowed.
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    f->position = uint64_t(target);
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = LONG(uint64_t(target) >> 32);
    // As in GetFileSize, a low half of 0xFFFFFFFF can be valid, so success must clear the last
    // error.
    SetLastError(ERROR_SUCCESS);
    return DWORD(target);
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    auto f = qmplat::lookupFile(hFile);
    if (!f)
        return fail(ERROR_INVALID_HANDLE);
    if (!f->canWrite())
        return fail(ERROR_ACCESS_DENIED);
    // Keeps the position still while it serves as the new size.
    std::lock_guard<std::mutex> g(f->positionLock);
    DWORD e = f->setSize(f->position);
    return e == ERROR_SUCCESS ? TRUE : fail(e);
}

extern "C" int _access(const char* path, int mode) {
    qmplat::ResolvedPath p;
    qmplat::FileInfo info;
    DWORD e = qmplat::statPath(path, &p, &info);
    if (e == ERROR_SUCCESS) {
        // Only the write bit is checked against the attributes; for other modes it is enough that
        // the path exists.
        if ((mode & 2) && (info.attributes & FILE_ATTRIBUTE_READONLY)) {
            errno = EACCES;
            return -1;
        }
        return 0;
    }
    // Codes saying that the name leads to nothing become ENOENT.
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_UNRECOGNIZED_VOLUME:
        errno = ENOENT;
        break;
    default:
        errno = EACCES; // not ready, locked, or unreachable
        break;
    }
    return -1;
}
