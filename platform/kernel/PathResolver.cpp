// Path resolution and the process's current directories.
#include "kernel/FileSystem.h"
#include "kernel/MachineContext.h"
#include "kernel/ProgramIdentity.h"

#include <cctype>
#include <cstring>
#include <map>

namespace qmplat {

namespace {

// The lock guards both fields. The current directory starts with a drive letter and a colon, which
// the resolver relies on when it takes the first one or two characters.
struct CurrentDirectories {
    std::mutex lock;
    std::string current = "C:\\";
    std::map<char, std::string> byDrive; // the last current directory on each other drive
};

CurrentDirectories& dirs() {
    static CurrentDirectories* d = [] {
        auto* made = new CurrentDirectories;
        // A program the machine's shell started begins in the working folder it was given.
        const std::string& start = programIdentity().workDir;
        // Only a full "X:\" path is accepted; anything shorter or relative would break the prefix
        // that resolvePath cuts from the current directory.
        if (programIdentity().started && start.size() >= 3 && start[1] == ':' && start[2] == '\\')
            made->current = start;
        return made;
    }();
    return *d;
}

bool badNameChar(unsigned char c) {
    return c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

} // namespace

// Turns the inner form back into a Windows path: letter D with "/a/b" gives "D:\a\b", and the root
// "/" gives "D:\".
std::string ResolvedPath::display() const {
    std::string text = std::string(1, letter) + ":";
    if (path == "/")
        return text + "\\";
    for (char c : path)
        text += c == '/' ? '\\' : c;
    return text;
}

// Picks a base directory, then runs the base and the given text through the same splitter, so ".."
// can climb out of the current directory but stops at the root. With "C:\Games\Q" current,
// "..\save.\x" becomes letter C and path "/Games/save/x". The output is written only on success.
DWORD resolvePath(const char* text, ResolvedPath* out) {
    if (!text)
        return ERROR_INVALID_PARAMETER;
    std::string p(text);
    if (p.empty())
        return ERROR_PATH_NOT_FOUND;
    for (auto& c : p)
        if (c == '/')
            c = '\\';
    // Tested after the slashes are unified, so "//server/share" is refused as well.
    if (p.rfind("\\\\", 0) == 0)
        return ERROR_BAD_PATHNAME;
    std::string base;
    {
        CurrentDirectories& d = dirs();
        std::lock_guard<std::mutex> g(d.lock);
        if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
            char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
            std::string rest = p.substr(2);
            if (!rest.empty() && rest[0] == '\\') {
                // A rooted path needs only the drive; the other two cases start from a directory
                // remembered for that drive, or from its root.
                base = std::string(1, letter) + ":";
            } else if (d.current[0] == letter) {
                base = d.current;
            } else {
                auto it = d.byDrive.find(letter);
                base = it != d.byDrive.end() ? it->second : std::string(1, letter) + ":\\";
            }
            p = rest;
        } else if (p[0] == '\\') {
            base = d.current.substr(0, 2);
        } else {
            base = d.current;
        }
    }
    ResolvedPath r;
    r.letter = base[0];
    std::vector<std::string> parts;
    auto add = [&](const std::string& all) -> DWORD {
        size_t start = 0;
        // After the last piece the start lies one past the size, which ends the loop; a start
        // equal to the size just yields an empty piece that is skipped.
        while (start <= all.size()) {
            size_t end = all.find('\\', start);
            if (end == std::string::npos)
                end = all.size();
            std::string c = all.substr(start, end - start);
            start = end + 1;
            if (c.empty() || c == ".")
                continue;
            if (c == "..") {
                if (!parts.empty())
                    parts.pop_back();
                continue;
            }
            // Windows drops trailing dots and spaces of a name.
            while (!c.empty() && (c.back() == '.' || c.back() == ' '))
                c.pop_back();
            // A name made only of dots and spaces, such as "...", is empty by now and adds nothing
            // to the path.
            if (c.empty())
                continue;
            for (unsigned char ch : c)
                if (badNameChar(ch))
                    return ERROR_INVALID_NAME;
            if (c.size() > 255)
                return ERROR_FILENAME_EXCED_RANGE;
            parts.push_back(c);
        }
        return ERROR_SUCCESS;
    };
    // The base goes first so that ".." in the text has its parts to remove; the drive prefix is
    // left out because the colon would be refused as a name character.
    DWORD e = add(base.substr(2));
    if (e == ERROR_SUCCESS)
        e = add(p);
    if (e != ERROR_SUCCESS)
        return e;
    r.path.clear();
    for (const auto& c : parts) {
        r.path.push_back('/');
        r.path.append(c);
    }
    if (r.path.empty())
        r.path.assign(1, '/');
    // MAX_PATH counts the terminating null, so 259 characters is the longest path accepted.
    if (r.display().size() >= MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    *out = r;
    return ERROR_SUCCESS;
}

} // namespace qmplat

// Returns the length without the null when the text fits, else the size needed with it. For "C:\"
// a buffer of 3 gets the answer 4 and no text, while a buffer of 4 is filled and answers 3.
DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    qmplat::CurrentDirectories& d = qmplat::dirs();
    std::lock_guard<std::mutex> g(d.lock);
    const std::string& cur = d.current;
    if (!lpBuffer || nBufferLength <= cur.size())
        return DWORD(cur.size() + 1);
    std::memcpy(lpBuffer, cur.c_str(), cur.size() + 1);
    return DWORD(cur.size());
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    qmplat::ResolvedPath p;
    // The directory lock must not be held yet: resolvePath takes the same non-recursive mutex.
    DWORD e = qmplat::resolvePath(lpPathName, &p);
    qmplat::FileInfo info;
    if (e == ERROR_SUCCESS)
        e = qmplat::storeFor(p).stat(p, &info);
    if (e == ERROR_SUCCESS && !(info.attributes & FILE_ATTRIBUTE_DIRECTORY))
        e = ERROR_DIRECTORY;
    if (e == ERROR_FILE_NOT_FOUND)
        e = ERROR_PATH_NOT_FOUND;
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return FALSE;
    }
    qmplat::CurrentDirectories& d = qmplat::dirs();
    std::lock_guard<std::mutex> g(d.lock);
    // The drive left keeps its directory for "X:name" paths, as Windows keeps "=X:".
    d.byDrive[d.current[0]] = d.current;
    d.current = p.display();
    // Runs after the old directory is stored, so a move within one drive drops that entry again
    // and the map holds no stale path for the current drive.
    d.byDrive.erase(p.letter);
    return TRUE;
}

// Version 5.0 and earlier outside platform 1 use WINNT, while 5.1 and platform 1 use WINDOWS. The
// return value follows the same size rule as GetCurrentDirectoryA.
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    qmsim::Profile profile = qmplat::currentProfile();
    std::string dir =
        profile.platformId != 1 && (profile.major < 5 || (profile.major == 5 && profile.minor == 0))
            ? "C:\\WINNT"
            : "C:\\WINDOWS";
    if (!lpBuffer || uSize <= dir.size())
        return UINT(dir.size() + 1);
    std::memcpy(lpBuffer, dir.c_str(), dir.size() + 1);
    return UINT(dir.size());
}
