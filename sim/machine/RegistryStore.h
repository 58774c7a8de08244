// The machine's registry: roots HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_DYN_DATA, keys
// and value names compared without regard to ASCII case, values of any type as bytes.
// Every change is written to the store file at once (to a temporary file, then renamed over
// it), so an acknowledged change survives the service ending at any moment; a change whose
// file could not be written is undone (ERROR_CANTWRITE) and never seen by a reader.
// Limits are those of Windows: keys at most 512 levels below their root, key names of at most
// 255 characters, value names of at most 16383 (in UTF-16 units); beyond them a request is
// refused with ERROR_INVALID_PARAMETER.
// All operations answer Win32 error codes and are safe to call from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qmsim {

struct RegistryValue {
    std::string name;
    uint32_t type = 0;
    std::string data;
};

class RegistryStore {
public:
    // A store without a file keeps its keys in memory only.
    explicit RegistryStore(std::filesystem::path file = {});

    // Reads the store file; a missing file is an empty registry.
    bool load(std::string* error);

    static bool isRoot(uint32_t root);
    static const char* rootName(uint32_t root);
    // Parses "HKLM\\A\\B", "HKEY_CURRENT_USER\\A" and the like; false when the root is unknown.
    static bool parseKeyPath(const std::string& text, uint32_t* root, std::string* path);

    uint32_t openKey(uint32_t root, const std::string& path) const;
    uint32_t createKey(uint32_t root, const std::string& path, bool* created);
    // Without `recursive`, a key with subkeys is refused (access denied), as on Windows NT.
    uint32_t deleteKey(uint32_t root, const std::string& path, bool recursive);
    uint32_t enumKey(uint32_t root, const std::string& path, uint32_t index, std::string* name) const;
    uint32_t enumValue(uint32_t root, const std::string& path, uint32_t index, RegistryValue* value) const;
    uint32_t queryValue(uint32_t root, const std::string& path, const std::string& name,
                        RegistryValue* value) const;
    uint32_t setValue(uint32_t root, const std::string& path, const std::string& name, uint32_t type,
                      const std::string& data);
    uint32_t deleteValue(uint32_t root, const std::string& path, const std::string& name);

    static constexpr size_t kMaxKeyDepth = 512;
    static constexpr size_t kMaxKeyNameLength = 255;
    static constexpr size_t kMaxValueNameLength = 16383;
    static constexpr size_t kMaxValueSize = 512 * 1024;

private:
    struct Key {
        Key() = default;
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        // Frees the subtree without recursion (a store file may hold very deep keys).
        ~Key();
        std::string name;
        std::map<std::string, std::unique_ptr<Key>> subkeys; // by folded name, so enumeration is sorted
        std::vector<RegistryValue> values;                   // in order of creation
    };
    using Roots = std::map<uint32_t, Key>;

    // Splits a key path into its names; `limited` applies the depth and name limits (loading
    // keeps whatever an older store file holds).
    static uint32_t splitPath(const std::string& path, std::vector<std::string>* parts, bool limited = true);
    const Key* find(uint32_t root, const std::string& path, uint32_t* error) const;
    Key* find(uint32_t root, const std::string& path, uint32_t* error);
    // Walks down `parts` from `key`, making the keys that are missing; `first` gets the parent
    // and folded name of the first key made, if any.
    static Key* makePath(Key* key, const std::vector<std::string>& parts,
                         std::pair<Key*, std::string>* first);
    uint32_t persist() const;
    std::string serialize() const;
    static bool parseVersion1(std::istream& in, Roots* roots, int* lineNo, const char** what);
    static bool parseVersion2(std::istream& in, Roots* roots, int* lineNo, const char** what);

    std::filesystem::path m_file;
    mutable std::mutex m_lock;
    Roots m_roots;
};

// ASCII case folding used for key and value names.
std::string foldName(const std::string& name);

} // namespace qmsim
