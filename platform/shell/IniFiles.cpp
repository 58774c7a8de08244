// INI files on any path of the machine: read through the file functions, so C: and the
// drives' volumes answer alike (share modes, read-only files, missing folders).
#include "kernel/FileSystem.h"
#include "win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace qmplat {

namespace {

const char* const kBlanks = " \t\v\f";
// The largest INI file read; settings files are a few kilobytes.
constexpr size_t kMaxIniFile = 16 * 1024 * 1024;

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// One line of the file as it was, with what it means.
struct Line {
    enum Kind { Other, Section, Entry } kind = Other;
    std::string text; // the line without its end
    std::string end;  // "\r\n", "\n" or "" for a last line without one
    std::string name; // section or key name, trimmed
    std::string value;
};

std::vector<Line> parse(const std::string& content) {
    std::vector<Line> lines;
    size_t at = 0;
    while (at < content.size()) {
        size_t nl = content.find('\n', at);
        Line l;
        if (nl == std::string::npos) {
            l.text = content.substr(at);
            at = content.size();
        } else {
            l.text = content.substr(at, nl - at);
            l.end = "\n";
            at = nl + 1;
        }
        if (!l.text.empty() && l.text.back() == '\r') {
            l.text.pop_back();
            l.end = "\r" + l.end;
        }
        std::string t = trim(l.text);
        if (!t.empty() && t[0] == '[') {
            size_t close = t.find(']');
            l.kind = Line::Section;
            l.name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        } else if (!t.empty() && t[0] != ';') {
            size_t eq = t.find('=');
            if (eq != std::string::npos) {
                l.kind = Line::Entry;
                l.name = trim(t.substr(0, eq));
                l.value = trim(t.substr(eq + 1));
            }
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

// A value as the readers answer it: one pair of enclosing quotes of the same kind dropped.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

// Reads what is left of an open file into `content` (at most kMaxIniFile bytes); the Win32 error
// otherwise. The handle stays open.
DWORD readRest(HANDLE h, std::string* content) {
    content->clear();
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr))
            return GetLastError();
        if (got == 0)
            return ERROR_SUCCESS;
        if (content->size() + got > kMaxIniFile)
            return ERROR_NOT_ENOUGH_MEMORY;
        content->append(buffer, got);
    }
}

// Reads a whole file through a handle with read and write sharing (as a reader of settings
// opens it); the Win32 error otherwise.
DWORD readWhole(LPCSTR path, std::string* content) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD e = readRest(h, content);
    CloseHandle(h);
    return e;
}

// Copies `text` into the caller's buffer of `size`, cut to size - 1; answers the count copied.
DWORD copyOut(const std::string& text, LPSTR out, DWORD size) {
    DWORD n = DWORD(std::min<size_t>(text.size(), size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return n;
}

// Copies names, each zero-terminated, ended by a second zero. A cut list keeps whole bytes
// up to size - 2 and answers size - 2, as Windows does.
DWORD copyNames(const std::vector<std::string>& names, LPSTR out, DWORD size) {
    std::string all;
    for (const auto& n : names)
        all += n + '\0';
    if (all.size() + 1 <= size) {
        std::memcpy(out, all.data(), all.size());
        out[all.size()] = 0;
        if (all.empty() && size > 1)
            out[1] = 0;
        return DWORD(all.size());
    }
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, all.data(), size - 2);
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

// A bare file name ("win.ini") names a file of the Windows folder, as on Windows; anything
// with a folder or drive in it is a path of its own.
std::string iniPath(LPCSTR name) {
    if (std::strpbrk(name, "\\/:"))
        return name;
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    if (n == 0 || n >= sizeof windows)
        return name;
    return std::string(windows) + "\\" + name;
}

// Writes `content` as the file's whole new content. On C: a sibling file is written and
// renamed over the old one, so a crash leaves the old or the new content; on a volume the
// open handle is rewritten (new bytes first, then the size).
DWORD replaceWhole(LPCSTR path, HANDLE h, const std::string& content) {
    ResolvedPath p;
    DWORD e = resolvePath(path, &p);
    if (e != ERROR_SUCCESS)
        return e;
    if (p.letter == 'C') {
        std::string host;
        e = hostPathOfC(p, &host);
        if (e != ERROR_SUCCESS)
            return e;
        std::string temp = host + ".~new";
        FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f)
            return ERROR_ACCESS_DENIED;
        bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
        ok = std::fflush(f) == 0 && ok;
        ok = ::fsync(fileno(f)) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        if (!ok || std::rename(temp.c_str(), host.c_str()) != 0) {
            std::remove(temp.c_str());
            return ERROR_WRITE_FAULT;
        }
        return ERROR_SUCCESS;
    }
    auto file = lookupFile(h);
    if (!file)
        return ERROR_INVALID_HANDLE;
    if (!content.empty() && (e = file->writeAt(0, content.data(), DWORD(content.size()))) != ERROR_SUCCESS)
        return e;
    if ((e = file->setSize(content.size())) != ERROR_SUCCESS)
        return e;
    return file->flush();
}

DWORD writeEntry(LPCSTR app, LPCSTR key, LPCSTR value, LPCSTR path) {
    // The file is held with read sharing only while it is rewritten, so a writer elsewhere
    // refuses it and a read-only or locked file answers its error before anything changes.
    // A read-only file is refused by its attribute (the host's permissions do not bind every
    // user of the c/ folder).
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return ERROR_ACCESS_DENIED;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_ACCESS_DENIED;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    std::string content;
    DWORD e = readRest(h, &content);
    if (e != ERROR_SUCCESS) {
        CloseHandle(h);
        return e;
    }
    std::vector<Line> lines = parse(content);
    const std::string newEnd = "\r\n";
    // The section's first line, and the line after its last entry.
    size_t section = lines.size(), after = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Line::Section || !sameName(lines[i].name, app))
            continue;
        section = i;
        after = i + 1;
        for (size_t j = i + 1; j < lines.size() && lines[j].kind != Line::Section; ++j)
            if (lines[j].kind != Line::Other || !trim(lines[j].text).empty())
                after = j + 1;
        break;
    }
    bool changed = false;
    if (!key) {
        if (section < lines.size()) {
            size_t end = section + 1;
            while (end < lines.size() && lines[end].kind != Line::Section)
                ++end;
            lines.erase(lines.begin() + long(section), lines.begin() + long(end));
            changed = true;
        }
    } else {
        size_t found = lines.size();
        for (size_t j = section + 1; section < lines.size() && j < after; ++j)
            if (lines[j].kind == Line::Entry && sameName(lines[j].name, key)) {
                found = j;
                break;
            }
        std::string text = trim(key) + "=" + (value ? trim(value) : "");
        if (!value) {
            if (found < lines.size()) {
                lines.erase(lines.begin() + long(found));
                changed = true;
            }
        } else if (found < lines.size()) {
            if (lines[found].text != text) {
                lines[found].text = text;
                changed = true;
            }
        } else {
            // A last line without its end gets one before anything follows it.
            if (!lines.empty() && lines.back().end.empty())
                lines.back().end = newEnd;
            Line entry;
            entry.text = text;
            entry.end = newEnd;
            if (section < lines.size()) {
                if (after > 0 && lines[after - 1].end.empty())
                    lines[after - 1].end = newEnd;
                lines.insert(lines.begin() + long(after), entry);
            } else {
                Line head;
                head.text = "[" + trim(app) + "]";
                head.end = newEnd;
                lines.push_back(head);
                lines.push_back(entry);
            }
            changed = true;
        }
    }
    if (changed) {
        std::string out;
        for (const auto& l : lines)
            out += l.text + l.end;
        e = replaceWhole(path, h, out);
    }
    CloseHandle(h);
    return e;
}

} // namespace

} // namespace qmplat

using namespace qmplat;

DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                      LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The default loses its trailing blanks, as Windows answers it.
    std::string fallback = lpDefault ? lpDefault : "";
    fallback.erase(fallback.find_last_not_of(kBlanks) + 1);
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return copyOut(fallback, lpReturnedString, nSize);
    }
    std::string content;
    DWORD e = readWhole(iniPath(lpFileName).c_str(), &content);
    std::vector<Line> lines;
    if (e == ERROR_SUCCESS)
        lines = parse(content);
    if (!lpAppName) {
        std::vector<std::string> names;
        for (const auto& l : lines)
            if (l.kind == Line::Section)
                names.push_back(l.name);
        SetLastError(e);
        return copyNames(names, lpReturnedString, nSize);
    }
    bool inSection = false;
    std::vector<std::string> keys;
    for (const auto& l : lines) {
        if (l.kind == Line::Section) {
            inSection = sameName(l.name, lpAppName);
            continue;
        }
        if (!inSection || l.kind != Line::Entry)
            continue;
        if (!lpKeyName) {
            keys.push_back(l.name);
        } else if (sameName(l.name, lpKeyName)) {
            SetLastError(ERROR_SUCCESS);
            return copyOut(unquote(l.value), lpReturnedString, nSize);
        }
    }
    if (!lpKeyName) {
        SetLastError(e);
        return copyNames(keys, lpReturnedString, nSize);
    }
    SetLastError(e == ERROR_SUCCESS ? DWORD(ERROR_FILE_NOT_FOUND) : e);
    return copyOut(fallback, lpReturnedString, nSize);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    if (!lpAppName || !lpKeyName)
        return UINT(nDefault);
    char text[64];
    const char marker[] = "\x01missing\x01";
    GetPrivateProfileStringA(lpAppName, lpKeyName, marker, text, sizeof text, lpFileName);
    if (std::strcmp(text, marker) == 0)
        return UINT(nDefault);
    const char* s = text;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    unsigned long v = 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        v = std::strtoul(s + 2, nullptr, 16);
    else
        while (*s >= '0' && *s <= '9')
            v = v * 10 + unsigned(*s++ - '0');
    return negative ? UINT(0u - UINT(v)) : UINT(v);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                       LPCSTR lpFileName) {
    if (!lpAppName || !lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD e = writeEntry(lpAppName, lpKeyName, lpString, iniPath(lpFileName).c_str());
    SetLastError(e);
    return e == ERROR_SUCCESS;
}
