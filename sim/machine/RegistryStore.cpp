#include "sim/machine/RegistryStore.h"

#include "sim/machine/WinCodes.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qmsim {

namespace {

const struct {
    uint32_t root;
    const char* name;
    const char* shortName;
} kRoots[] = {
    {win::kHkeyLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {win::kHkeyCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {win::kHkeyDynData, "HKEY_DYN_DATA", "HKDD"},
};

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2 + 1);
    out += '.'; // keeps empty strings a visible field
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool unhex(const std::string& s, std::string* out) {
    if (s.empty() || s[0] != '.' || (s.size() - 1) % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 1; i < s.size(); i += 2) {
        auto val = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        int hi = val(s[i]), lo = val(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        *out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

} // namespace

std::string foldName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

RegistryStore::RegistryStore(std::filesystem::path file) : m_file(std::move(file)) {
    for (const auto& r : kRoots)
        m_roots[r.root].name = r.name;
}

bool RegistryStore::isRoot(uint32_t root) {
    for (const auto& r : kRoots)
        if (r.root == root)
            return true;
    return false;
}

const char* RegistryStore::rootName(uint32_t root) {
    for (const auto& r : kRoots)
        if (r.root == root)
            return r.name;
    return "?";
}

bool RegistryStore::parseKeyPath(const std::string& text, uint32_t* root, std::string* path) {
    size_t slash = text.find('\\');
    std::string head = foldName(text.substr(0, slash));
    for (const auto& r : kRoots) {
        if (head == foldName(r.name) || head == foldName(r.shortName)) {
            *root = r.root;
            *path = slash == std::string::npos ? "" : text.substr(slash + 1);
            return true;
        }
    }
    return false;
}

namespace {

// The value named `name` (case folded) in a key's `values`, or their end.
template <class Values> auto findValue(Values& values, const std::string& name) {
    std::string folded = foldName(name);
    auto it = values.begin();
    while (it != values.end() && foldName(it->name) != folded)
        ++it;
    return it;
}

} // namespace

uint32_t RegistryStore::splitPath(const std::string& path, std::vector<std::string>* parts) {
    parts->clear();
    if (path.empty())
        return win::kSuccess;
    if (path[0] == '\\')
        return win::kBadPathname;
    std::string p = path;
    if (p.back() == '\\')
        p.pop_back();
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('\\', start);
        if (end == std::string::npos)
            end = p.size();
        std::string part = p.substr(start, end - start);
        if (part.empty())
            return win::kBadPathname;
        if (part.size() > kMaxKeyNameLength)
            return win::kInvalidParameter;
        parts->push_back(part);
        start = end + 1;
    }
    return win::kSuccess;
}

const RegistryStore::Key* RegistryStore::find(uint32_t root, const std::string& path, uint32_t* error) const {
    return const_cast<RegistryStore*>(this)->find(root, path, error);
}

RegistryStore::Key* RegistryStore::find(uint32_t root, const std::string& path, uint32_t* error) {
    auto r = m_roots.find(root);
    if (r == m_roots.end()) {
        *error = win::kInvalidHandle;
        return nullptr;
    }
    std::vector<std::string> parts;
    *error = splitPath(path, &parts);
    if (*error)
        return nullptr;
    Key* key = &r->second;
    for (const auto& part : parts) {
        auto it = key->subkeys.find(foldName(part));
        if (it == key->subkeys.end()) {
            *error = win::kFileNotFound;
            return nullptr;
        }
        key = it->second.get();
    }
    return key;
}

RegistryStore::Key* RegistryStore::makePath(Key* key, const std::vector<std::string>& parts, bool* created) {
    for (const auto& part : parts) {
        auto& slot = key->subkeys[foldName(part)];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = part;
            *created = true;
        }
        key = slot.get();
    }
    return key;
}

uint32_t RegistryStore::openKey(uint32_t root, const std::string& path) const {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    find(root, path, &error);
    return error;
}

uint32_t RegistryStore::createKey(uint32_t root, const std::string& path, bool* created) {
    std::lock_guard<std::mutex> g(m_lock);
    *created = false;
    auto r = m_roots.find(root);
    if (r == m_roots.end())
        return win::kInvalidHandle;
    std::vector<std::string> parts;
    if (uint32_t e = splitPath(path, &parts))
        return e;
    makePath(&r->second, parts, created);
    return *created ? persist() : win::kSuccess;
}

uint32_t RegistryStore::deleteKey(uint32_t root, const std::string& path, bool recursive) {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> parts;
    if (uint32_t e = splitPath(path, &parts))
        return e;
    if (parts.empty())
        return win::kAccessDenied; // a root cannot be deleted
    std::string parentPath;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        parentPath += (i ? "\\" : "") + parts[i];
    uint32_t error;
    Key* parent = find(root, parentPath, &error);
    if (!parent)
        return error;
    auto it = parent->subkeys.find(foldName(parts.back()));
    if (it == parent->subkeys.end())
        return win::kFileNotFound;
    if (!recursive && !it->second->subkeys.empty())
        return win::kAccessDenied;
    parent->subkeys.erase(it);
    return persist();
}

uint32_t RegistryStore::enumKey(uint32_t root, const std::string& path, uint32_t index, std::string* name) const {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    const Key* key = find(root, path, &error);
    if (!key)
        return error;
    if (index >= key->subkeys.size())
        return win::kNoMoreItems;
    auto it = key->subkeys.begin();
    std::advance(it, index);
    *name = it->second->name;
    return win::kSuccess;
}

uint32_t RegistryStore::enumValue(uint32_t root, const std::string& path, uint32_t index,
                                  RegistryValue* value) const {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    const Key* key = find(root, path, &error);
    if (!key)
        return error;
    if (index >= key->values.size())
        return win::kNoMoreItems;
    *value = key->values[index];
    return win::kSuccess;
}

uint32_t RegistryStore::queryValue(uint32_t root, const std::string& path, const std::string& name,
                                   RegistryValue* value) const {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    const Key* key = find(root, path, &error);
    if (!key)
        return error;
    auto it = findValue(key->values, name);
    if (it == key->values.end())
        return win::kFileNotFound;
    *value = *it;
    return win::kSuccess;
}

uint32_t RegistryStore::setValue(uint32_t root, const std::string& path, const std::string& name, uint32_t type,
                                 const std::string& data) {
    if (name.size() > kMaxValueNameLength || data.size() > kMaxValueSize)
        return win::kInvalidParameter;
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    Key* key = find(root, path, &error);
    if (!key)
        return error;
    auto it = findValue(key->values, name);
    if (it == key->values.end()) {
        key->values.push_back({name, type, data});
    } else {
        it->type = type;
        it->data = data;
    }
    return persist();
}

uint32_t RegistryStore::deleteValue(uint32_t root, const std::string& path, const std::string& name) {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    Key* key = find(root, path, &error);
    if (!key)
        return error;
    auto it = findValue(key->values, name);
    if (it == key->values.end())
        return win::kFileNotFound;
    key->values.erase(it);
    return persist();
}

// The store file: a header line, then one line per key ("K root path") and per value
// ("V root path name type data"), every text hex-encoded so that any bytes survive.
void RegistryStore::serialize(const Key& key, uint32_t root, const std::string& path, std::string* out) const {
    if (!path.empty())
        *out += "K " + std::to_string(root) + " " + hex(path) + "\n";
    for (const auto& v : key.values)
        *out += "V " + std::to_string(root) + " " + hex(path) + " " + hex(v.name) + " " + std::to_string(v.type) +
                " " + hex(v.data) + "\n";
    for (const auto& [folded, sub] : key.subkeys)
        serialize(*sub, root, path.empty() ? sub->name : path + "\\" + sub->name, out);
}

uint32_t RegistryStore::persist() const {
    if (m_file.empty())
        return win::kSuccess;
    std::string text = "QMREG 1\n";
    for (const auto& [root, key] : m_roots)
        serialize(key, root, "", &text);
    std::string tmp = m_file.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return win::kCantWrite;
    const char* p = text.data();
    size_t left = text.size();
    bool ok = true;
    while (left > 0 && ok) {
        ssize_t n = ::write(fd, p, left);
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), m_file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return win::kCantWrite;
    }
    return win::kSuccess;
}

bool RegistryStore::load(std::string* error) {
    std::lock_guard<std::mutex> g(m_lock);
    std::ifstream in(m_file, std::ios::binary);
    if (!in)
        return true; // a new machine: empty registry
    std::string line;
    int lineNo = 0;
    auto fail = [&](const char* what) {
        if (error)
            *error = m_file.string() + ": line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    if (!std::getline(in, line) || line != "QMREG 1")
        return fail("not a registry store");
    lineNo = 1;
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream ls(line);
        std::string kind, pathHex, path;
        uint32_t root = 0;
        ls >> kind >> root >> pathHex;
        if (!isRoot(root) || !unhex(pathHex, &path))
            return fail("bad key");
        std::vector<std::string> parts;
        if (splitPath(path, &parts) != win::kSuccess)
            return fail("bad key path");
        bool created = false;
        Key* key = makePath(&m_roots[root], parts, &created);
        if (kind == "K")
            continue;
        if (kind != "V")
            return fail("unknown record");
        std::string nameHex, dataHex;
        RegistryValue v;
        ls >> nameHex >> v.type >> dataHex;
        if (!unhex(nameHex, &v.name) || !unhex(dataHex, &v.data))
            return fail("bad value");
        key->values.push_back(std::move(v));
    }
    return true;
}

} // namespace qmsim
