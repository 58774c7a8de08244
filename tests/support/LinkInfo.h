// Shortcut files for tests: made with the ShellLink object, and read back by the outside
// reader `lnkinfo` as the oracle.
#pragma once

#include "ChildProcess.h"
#include "win32.h"

#include <map>
#include <string>

namespace qmtest {

struct LinkFields {
    std::string target, arguments, workingDir, description;
};

inline std::u16string wideOf(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Writes a shortcut with the fields given to `path` (a Windows path); answers Save's result.
inline HRESULT saveLink(const std::string& path, const LinkFields& f) {
    IShellLinkA* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr))
        return hr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(hr = link->SetPath(f.target.c_str())) &&
        SUCCEEDED(hr = link->SetArguments(f.arguments.c_str())) &&
        SUCCEEDED(hr = link->SetWorkingDirectory(f.workingDir.c_str())) &&
        SUCCEEDED(hr = link->SetDescription(f.description.c_str())) &&
        SUCCEEDED(hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        std::u16string name = wideOf(path);
        hr = file->Save(reinterpret_cast<LPCOLESTR>(name.c_str()), TRUE);
        file->Release();
    }
    link->Release();
    return hr;
}

// lnkinfo's "name : value" lines of a host file; "status" holds its exit code.
inline std::map<std::string, std::string> lnkinfoFields(const std::string& hostFile) {
    std::map<std::string, std::string> fields;
    std::string out;
    fields["status"] = std::to_string(runProgram({"/usr/bin/lnkinfo", hostFile}, &out));
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            size_t b = s.find_first_not_of(" \t");
            size_t e = s.find_last_not_of(" \t\r");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        std::string key = trim(line.substr(0, colon));
        if (!fields.count(key))
            fields[key] = trim(line.substr(colon + 1));
    }
    return fields;
}

} // namespace qmtest
