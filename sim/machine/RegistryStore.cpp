#include "sim/machine/RegistryStore.h"

#include "sim/machine/WinCodes.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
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

// A name's length as Windows counts it: UTF-16 code units of its UTF-8 text.
size_t nameUnits(const std::string& name) {
    size_t units = 0;
    for (unsigned char c : name) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units; // a character beyond the basic plane takes two units
    }
    return units;
}

} // namespace

RegistryStore::Key::~Key() {
    std::vector<std::unique_ptr<Key>> pending;
    for (auto& [folded, sub] : subkeys)
        pending.push_back(std::move(sub));
    subkeys.clear();
    while (!pending.empty()) {
        std::unique_ptr<Key> key = std::move(pending.back());
        pending.pop_back();
        for (auto& [folded, sub] : key->subkeys)
            pending.push_back(std::move(sub));
        key->subkeys.clear();
    }
}

uint32_t RegistryStore::splitPath(const std::string& path, std::vector<std::string>* parts, bool limited) {
    parts->clear();
    if (path.empty())
        return win::kSuccess;
    if (path[0] == '\\')
        return win::kBadPathname;
    size_t size = path.back() == '\\' ? path.size() - 1 : path.size();
    size_t start = 0;
    while (start <= size) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos || end > size)
            end = size;
        if (end == start)
            return win::kBadPathname;
        if (limited && (end - start > kMaxKeyNameLength * 4 ||
                        nameUnits(path.substr(start, end - start)) > kMaxKeyNameLength))
            return win::kInvalidParameter;
        if (limited && parts->size() == kMaxKeyDepth)
            return win::kInvalidParameter;
        parts->push_back(path.substr(start, end - start));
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

RegistryStore::Key* RegistryStore::makePath(Key* key, const std::vector<std::string>& parts,
                                            std::pair<Key*, std::string>* first) {
    for (const auto& part : parts) {
        std::string folded = foldName(part);
        auto& slot = key->subkeys[folded];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = part;
            if (first && !first->first)
                *first = {key, folded};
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
    std::pair<Key*, std::string> first{nullptr, {}};
    makePath(&r->second, parts, &first);
    if (!first.first)
        return win::kSuccess;
    if (uint32_t e = persist()) {
        first.first->subkeys.erase(first.second); // the keys made go again
        return e;
    }
    *created = true;
    return win::kSuccess;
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
    std::string folded = foldName(parts.back());
    auto it = parent->subkeys.find(folded);
    if (it == parent->subkeys.end())
        return win::kFileNotFound;
    if (!recursive && !it->second->subkeys.empty())
        return win::kAccessDenied;
    std::unique_ptr<Key> taken = std::move(it->second);
    parent->subkeys.erase(it);
    if (uint32_t e = persist()) {
        parent->subkeys[folded] = std::move(taken);
        return e;
    }
    return win::kSuccess;
}

uint32_t RegistryStore::enumKey(uint32_t root, const std::string& path, uint32_t index,
                                std::string* name) const {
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

uint32_t RegistryStore::setValue(uint32_t root, const std::string& path, const std::string& name,
                                 uint32_t type, const std::string& data) {
    if (name.size() > kMaxValueNameLength * 4 || nameUnits(name) > kMaxValueNameLength ||
        data.size() > kMaxValueSize)
        return win::kInvalidParameter;
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    Key* key = find(root, path, &error);
    if (!key)
        return error;
    auto it = findValue(key->values, name);
    if (it == key->values.end()) {
        key->values.push_back({name, type, data});
        if (uint32_t e = persist()) {
            key->values.pop_back();
            return e;
        }
        return win::kSuccess;
    }
    RegistryValue old = *it;
    it->type = type;
    it->data = data;
    if (uint32_t e = persist()) {
        *it = std::move(old);
        return e;
    }
    return win::kSuccess;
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
    size_t index = static_cast<size_t>(it - key->values.begin());
    RegistryValue old = std::move(*it);
    key->values.erase(it);
    if (uint32_t e = persist()) {
        key->values.insert(key->values.begin() + static_cast<std::ptrdiff_t>(index), std::move(old));
        return e;
    }
    return win::kSuccess;
}

// The store file: the header "QMREG 2", then the keys in depth-first order. "R root" starts a
// root; "K parent name" is a key below key number `parent` (every R and K line is numbered in
// order from 0); "V name type data" is a value of the key of the line before. Texts are
// hex-encoded so that any bytes survive. Each key's name is written once, so the file grows with
// the registry's contents, not with its depth.
// Files of the first form ("QMREG 1": "K root path" and "V root path name type data", each with
// the key's whole path) are still read.
std::string RegistryStore::serialize() const {
    std::string out = "QMREG 2\n";
    size_t next = 0;
    auto values = [&out](const Key& key) {
        for (const auto& v : key.values)
            out += "V " + hex(v.name) + " " + std::to_string(v.type) + " " + hex(v.data) + "\n";
    };
    std::vector<std::pair<const Key*, size_t>> pending; // key, its parent's number
    for (const auto& [root, rootKey] : m_roots) {
        out += "R " + std::to_string(root) + "\n";
        const size_t rootNumber = next++;
        values(rootKey);
        for (auto it = rootKey.subkeys.rbegin(); it != rootKey.subkeys.rend(); ++it)
            pending.emplace_back(it->second.get(), rootNumber);
        while (!pending.empty()) {
            auto [key, parent] = pending.back();
            pending.pop_back();
            out += "K " + std::to_string(parent) + " " + hex(key->name) + "\n";
            const size_t number = next++;
            values(*key);
            for (auto it = key->subkeys.rbegin(); it != key->subkeys.rend(); ++it)
                pending.emplace_back(it->second.get(), number);
        }
    }
    return out;
}

uint32_t RegistryStore::persist() const {
    if (m_file.empty())
        return win::kSuccess;
    std::string text = serialize();
    std::string tmp = m_file.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return win::kCantWrite;
    bool ok = ::fchmod(fd, 0600) == 0; // whatever the umask: the file holds every user's values
    const char* p = text.data();
    size_t left = text.size();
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
    // The rename itself reaches the disk with the folder.
    int dir = ::open(m_file.parent_path().empty() ? "." : m_file.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return win::kSuccess;
}

bool RegistryStore::parseVersion1(std::istream& in, Roots* roots, int* lineNo, const char** what) {
    std::string line;
    while (std::getline(in, line)) {
        ++*lineNo;
        std::istringstream ls(line);
        std::string kind, pathHex, path;
        uint32_t root = 0;
        ls >> kind >> root >> pathHex;
        if (!isRoot(root) || !unhex(pathHex, &path)) {
            *what = "bad key";
            return false;
        }
        std::vector<std::string> parts;
        if (splitPath(path, &parts, false) != win::kSuccess) {
            *what = "bad key path";
            return false;
        }
        Key* key = makePath(&(*roots)[root], parts, nullptr);
        if (kind == "K")
            continue;
        if (kind != "V") {
            *what = "unknown record";
            return false;
        }
        std::string nameHex, dataHex;
        RegistryValue v;
        ls >> nameHex >> v.type >> dataHex;
        if (!unhex(nameHex, &v.name) || !unhex(dataHex, &v.data)) {
            *what = "bad value";
            return false;
        }
        key->values.push_back(std::move(v));
    }
    return true;
}

bool RegistryStore::parseVersion2(std::istream& in, Roots* roots, int* lineNo, const char** what) {
    std::vector<Key*> numbered;
    Key* current = nullptr;
    std::string line;
    auto fail = [what](const char* text) {
        *what = text;
        return false;
    };
    while (std::getline(in, line)) {
        ++*lineNo;
        std::istringstream ls(line);
        std::string kind, extra;
        ls >> kind;
        if (kind == "R") {
            uint32_t root = 0;
            if (!(ls >> root) || !isRoot(root) || (ls >> extra))
                return fail("bad root");
            current = &(*roots)[root];
            numbered.push_back(current);
        } else if (kind == "K") {
            size_t parent = 0;
            std::string nameHex, name;
            if (!(ls >> parent >> nameHex) || (ls >> extra) || parent >= numbered.size())
                return fail("bad key");
            if (!unhex(nameHex, &name) || name.empty() || name.find('\\') != std::string::npos)
                return fail("bad key name");
            current = makePath(numbered[parent], {name}, nullptr);
            numbered.push_back(current);
        } else if (kind == "V") {
            std::string nameHex, dataHex;
            RegistryValue v;
            if (!current)
                return fail("value before any key");
            if (!(ls >> nameHex >> v.type >> dataHex) || (ls >> extra) || !unhex(nameHex, &v.name) ||
                !unhex(dataHex, &v.data))
                return fail("bad value");
            current->values.push_back(std::move(v));
        } else {
            return fail("unknown record");
        }
    }
    return true;
}

bool RegistryStore::load(std::string* error) {
    std::lock_guard<std::mutex> g(m_lock);
    std::ifstream in(m_file, std::ios::binary);
    if (!in)
        return true; // a new machine: empty registry
    std::string header;
    int lineNo = 0;
    const char* what = "not a registry store";
    // Read into fresh roots: a damaged file leaves the registry as it was.
    Roots roots;
    for (const auto& r : kRoots)
        roots[r.root].name = r.name;
    bool ok = false;
    if (std::getline(in, header)) {
        lineNo = 1;
        if (header == "QMREG 1")
            ok = parseVersion1(in, &roots, &lineNo, &what);
        else if (header == "QMREG 2")
            ok = parseVersion2(in, &roots, &lineNo, &what);
    }
    if (!ok) {
        if (error)
            *error = m_file.string() + ": line " + std::to_string(lineNo) + ": " + what;
        return false;
    }
    m_roots.swap(roots);
    return true;
}

} // namespace qmsim
