// qmsim reg query KEY [VALUE] | reg set KEY VALUE TYPE DATA | reg delete KEY
// Goes through the platform's registry functions, as a program of the machine would.
#include "sim/machine/RegistryStore.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qmsim {
namespace {

// Reads, writes and deletes registry keys from command words, turning typed data into the
// registry's bytes and back into text. regCommand picks the action by word and argument count;
// parseKey then splits the key text into a root handle and a path for the Reg functions. Queries
// pass through listKey or a single value read to showValue and formatData, while setting goes
// through parseData. This table links type numbers and names for both directions. Failures come
// back as LONG codes and are worded by errorText where the command ends.
const struct {
    DWORD type;
    const char* name;
} kTypes[] = {{REG_SZ, "REG_SZ"},
              {REG_DWORD, "REG_DWORD"},
              {REG_BINARY, "REG_BINARY"},
              {REG_MULTI_SZ, "REG_MULTI_SZ"},
              {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
              {REG_NONE, "REG_NONE"}};

// A type outside the table is still shown, by its number: 11 prints as "type 11".
std::string typeName(DWORD type) {
    for (const auto& t : kTypes)
        if (t.type == type)
            return t.name;
    return "type " + std::to_string(type);
}

// Words the errors for which the system's own message would say too little about a registry
// command; the rest go to systemMessage.
std::string errorText(LONG e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
        return "no such key or value";
    case ERROR_SERVICE_NOT_ACTIVE:
        return "the machine's service cannot be reached";
    case ERROR_BAD_PATHNAME:
        return "bad key path";
    case ERROR_INVALID_PARAMETER:
        return "beyond the registry's limits (keys 512 levels deep, names of 255 characters, value names "
               "of 16383)";
    case ERROR_CANTWRITE:
        return "the registry store cannot be written";
    default:
        return systemMessage(static_cast<uint32_t>(e));
    }
}

// The text of binary data that holds UTF-16 text (as Windows keeps device names in
// MountedDevices): printable ASCII code units, perhaps ended by NULs. Empty when it is not.
std::string utf16Text(const std::string& data) {
    // UTF-16 units take two bytes, so an odd size cannot be such text, and fewer than four bytes
    // cannot hold the two characters asked for at the end.
    if (data.size() < 4 || data.size() % 2 != 0)
        return {};
    std::string text;
    size_t end = data.size();
    // Drops whole NUL units from the end only. One between characters stays and fails the range
    // test below, so such data is shown as hex.
    while (end >= 2 && data[end - 1] == '\0' && data[end - 2] == '\0')
        end -= 2;
    for (size_t i = 0; i < end; i += 2) {
        // The low byte comes first: 43 00 3A 00 gives "C:". The casts keep bytes above 0x7F from
        // turning negative where char is signed.
        unsigned lo = static_cast<unsigned char>(data[i]), hi = static_cast<unsigned char>(data[i + 1]);
        if (hi != 0 || lo < 0x20 || lo > 0x7E)
            return {};
        text += static_cast<char>(lo);
    }
    // One character is too little to call text: 41 00 00 00 may as well be a small number, so it
    // stays hex.
    return text.size() >= 2 ? text : std::string();
}

// Formats data the way `reg set` reads it back; binary data that is UTF-16 text shows as that
// text in quotes.
std::string formatData(DWORD type, const std::string& data) {
    char buf[16];
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Going through c_str() cuts the text at its first NUL, which removes the stored
        // terminator.
        return std::string(data.c_str());
    case REG_MULTI_SZ: {
        std::string out;
        size_t start = 0;
        // An empty item marks the end of the list, so the loop stops at a NUL in first position,
        // or at the end of data that lacks one.
        while (start < data.size() && data[start] != '\0') {
            size_t end = data.find('\0', start);
            if (end == std::string::npos)
                end = data.size();
            // The separator printed is the two characters backslash and 0, the same that parseData
            // splits at. The items "a" and "b" show as a\0b.
            out += (out.empty() ? "" : "\\0") + data.substr(start, end - start);
            start = end + 1;
        }
        return out;
    }
    case REG_DWORD:
        // Only four bytes make a number; a REG_DWORD of any other size falls through to the hex
        // dump.
        if (data.size() == 4) {
            // Built from the low byte up: 01 02 00 00 gives 0x00000201. The top byte is widened to
            // uint32_t before its shift, as shifting a promoted int by 24 could reach the sign
            // bit.
            uint32_t v = static_cast<uint8_t>(data[0]) | static_cast<uint8_t>(data[1]) << 8 |
                         static_cast<uint8_t>(data[2]) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24;
            std::snprintf(buf, sizeof(buf), "0x%08x", v);
            return buf;
        }
        [[fallthrough]];
    default: {
        if (type == REG_BINARY) {
            std::string text = utf16Text(data);
            if (!text.empty())
                return "\"" + text + "\" (UTF-16)";
        }
        std::string out;
        // Taken as unsigned char so that a byte such as 80 prints as two digits and is not
        // sign-extended to ffffff80.
        for (unsigned char c : data) {
            std::snprintf(buf, sizeof(buf), "%02x", c);
            out += buf;
        }
        return out;
    }
    }
}

// Turns the typed text into the exact bytes to store. On false only *error is meaningful and *data
// must not be used.
bool parseData(DWORD type, const std::string& text, std::string* data, std::string* error) {
    switch (type) {
    // The terminating NUL is added as a real character of the string, so it counts in data.size()
    // and is stored with the value.
    case REG_SZ:
        *data = text + std::string(1, '\0');
        return true;
    case REG_MULTI_SZ: {
        data->clear();
        size_t start = 0;
        // Empty text skips the loop and leaves only the final NUL, an empty list. Otherwise a\0b
        // becomes a, NUL, b, NUL and the closing NUL.
        while (start <= text.size() && !text.empty()) {
            size_t end = text.find("\\0", start);
            if (end == std::string::npos)
                end = text.size();
            *data += text.substr(start, end - start) + std::string(1, '\0');
            // Steps over the two characters of the separator. After the last item this lands
            // beyond the text and ends the loop.
            start = end + 2;
        }
        *data += std::string(1, '\0');
        return true;
    }
    case REG_DWORD: {
        char* end = nullptr;
        errno = 0;
        // Base 0 takes the prefix into account: 16 and 0x10 are the same number, while 010 is
        // octal and means 8.
        unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        // strtoull would accept a leading minus and wrap the value, so the sign is refused by
        // itself. *end catches trailing characters, and errno a number too large even for 64 bits.
        if (text.empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull || text[0] == '-') {
            *error = "REG_DWORD data must be a number from 0 to 0xFFFFFFFF: '" + text + "'";
            return false;
        }
        data->assign(4, '\0');
        // Low byte first, matching formatData: 0x201 is stored as 01 02 00 00.
        for (int i = 0; i < 4; ++i)
            (*data)[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return true;
    }
    case REG_BINARY: {
        // Both tests come before the conversion, so std::stoi below only meets two valid digits
        // and cannot throw. Empty text passes and stores a value of no bytes.
        if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            *error = "REG_BINARY data must be pairs of hex digits: '" + text + "'";
            return false;
        }
        data->clear();
        for (size_t i = 0; i < text.size(); i += 2)
            *data += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        return true;
    }
    }
    *error = "unsupported type";
    return false;
}

bool parseKey(const std::string& text, HKEY* root, std::string* path) {
    // Holds the root as 32 bits. It is sign-extended on its way to HKEY because Windows defines
    // its root handles so: with 64-bit pointers 0x80000002 becomes 0xFFFFFFFF80000002.
    uint32_t r;
    if (!RegistryStore::parseKeyPath(text, &r, path))
        return false;
    *root = reinterpret_cast<HKEY>(static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(r))));
    return true;
}

void showValue(const std::string& name, DWORD type, const std::string& data) {
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(), typeName(type).c_str(),
                formatData(type, data).c_str());
}

// Prints the key's values, then its subkeys: their names, or with `recurse` each one in full.
LONG listKey(HKEY key, const std::string& keyText, bool recurse) {
    std::printf("%s\n", keyText.c_str());
    // Each value is read twice at the same index: first without a buffer to learn its size, then
    // with one of that size.
    for (DWORD i = 0;; ++i) {
        // Room for the longest value name, 16383 characters, and its NUL.
        char name[16384];
        DWORD nameLen = sizeof(name), type = 0, size = 0;
        LONG e = RegEnumValueA(key, i, name, &nameLen, nullptr, &type, nullptr, &size);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS)
            return e;
        std::string data(size, '\0');
        // The call overwrites nameLen with the length found, so the full buffer size has to be set
        // again before the second call.
        nameLen = sizeof(name);
        e = RegEnumValueA(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                          &size);
        if (e != ERROR_SUCCESS)
            return e;
        showValue(name, type, data.substr(0, size));
    }
    // Names are gathered first and visited afterwards, so the enumeration is over before any child
    // is opened or printed.
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLen = sizeof(name);
        LONG e = RegEnumKeyExA(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS)
            return e;
        subkeys.push_back(name);
    }
    for (const auto& sub : subkeys) {
        std::string subText = keyText + "\\" + sub;
        if (!recurse) {
            std::printf("%s\n", subText.c_str());
            continue;
        }
        HKEY child;
        LONG e = RegOpenKeyExA(key, sub.c_str(), 0, KEY_READ, &child);
        if (e != ERROR_SUCCESS)
            return e;
        std::printf("\n");
        e = listKey(child, subText, true);
        // Closed before the result is looked at, so an error deeper down leaves no handle open at
        // any level on the way back.
        RegCloseKey(child);
        if (e != ERROR_SUCCESS)
            return e;
    }
    return ERROR_SUCCESS;
}

int query(const std::string& keyText, const std::string* valueName, bool recurse) {
    HKEY root;
    std::string path;
    if (!parseKey(keyText, &root, &path))
        return fail(kExitUsage, "reg: unknown root in '" + keyText + "' (HKLM, HKCU or HKEY_DYN_DATA)");
    HKEY key;
    LONG e = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS)
        return fail(kExitFailed, "reg query " + keyText + ": " + errorText(e));
    int rc = 0;
    if (valueName) {
        DWORD type = 0, size = 0;
        e = RegQueryValueExA(key, valueName->c_str(), nullptr, &type, nullptr, &size);
        // When the size query fails, the second read is skipped and its error is the one reported
        // below.
        std::string data(size, '\0');
        if (e == ERROR_SUCCESS)
            e = RegQueryValueExA(key, valueName->c_str(), nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &size);
        if (e != ERROR_SUCCESS) {
            rc = fail(kExitFailed, "reg query " + keyText + " " + *valueName + ": " + errorText(e));
        } else {
            std::printf("%s\n", keyText.c_str());
            showValue(*valueName, type, data.substr(0, size));
        }
    } else if ((e = listKey(key, keyText, recurse)) != ERROR_SUCCESS) {
        rc = fail(kExitFailed, "reg query " + keyText + ": " + errorText(e));
    }
    // Failures above set rc instead of returning, so the key is closed on every path once it has
    // been opened.
    RegCloseKey(key);
    return rc;
}

// Expects exactly KEY, VALUE, TYPE and DATA; regCommand checks the count before calling. Type and
// data are parsed before the key is created, so bad input leaves no empty key behind.
int setValue(const Args& args) {
    HKEY root;
    std::string path;
    if (!parseKey(args[0], &root, &path))
        return fail(kExitUsage, "reg: unknown root in '" + args[0] + "' (HKLM, HKCU or HKEY_DYN_DATA)");
    DWORD type = REG_NONE;
    bool known = false;
    // REG_NONE and REG_EXPAND_SZ are in the table for display only; parseData has no branch for
    // them.
    for (const auto& t : kTypes)
        if (args[2] == t.name && t.type != REG_NONE && t.type != REG_EXPAND_SZ) {
            type = t.type;
            known = true;
        }
    if (!known)
        return fail(kExitUsage, "reg set: TYPE must be REG_SZ, REG_DWORD, REG_BINARY or REG_MULTI_SZ");
    std::string data, error;
    if (!parseData(type, args[3], &data, &error))
        return fail(kExitUsage, "reg set: " + error);
    HKEY key;
    // Opens the key or makes it if missing, so a value can be set under a path that does not exist
    // yet.
    LONG e = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (e == ERROR_SUCCESS) {
        e = RegSetValueExA(key, args[1].c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }
    if (e != ERROR_SUCCESS)
        return fail(kExitFailed, "reg set " + args[0] + " " + args[1] + ": " + errorText(e));
    return 0;
}

// Deletes depth first, because Windows NT's RegDeleteKeyA refuses a key that still has subkeys.
// When something fails midway the branches already deleted stay deleted.
LONG deleteTree(HKEY parent, const std::string& path) {
    HKEY key;
    LONG e = RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS)
        return e;
    for (;;) {
        char name[256];
        DWORD len = sizeof(name);
        // Index 0 each time: deleting a subkey moves the next one into its place, and a rising
        // index would skip every second one. When no subkey is left, e is still ERROR_SUCCESS and
        // the key itself can go.
        if (RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if ((e = deleteTree(key, name)) != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return e == ERROR_SUCCESS ? RegDeleteKeyA(parent, path.c_str()) : e;
}

int regCommand(const Args& args) {
    if (args.empty())
        return fail(kExitUsage, "reg: expected 'query', 'set' or 'delete'");
    const std::string& cmd = args[0];
    Args rest(args.begin() + 1, args.end());
    if (cmd == "query" && !rest.empty()) {
        bool recurse = false;
        Args words;
        // /s is recognised at any position after "query", so it may stand before or after the key.
        for (const auto& w : rest) {
            if (w == "/s" || w == "/S")
                recurse = true;
            else
                words.push_back(w);
        }
        if (words.size() == 1 || (words.size() == 2 && !recurse))
            return query(words[0], words.size() == 2 ? &words[1] : nullptr, recurse);
        return fail(kExitUsage, recurse ? "reg query: /s lists a whole key, not one value"
                                        : "reg query: expected KEY [VALUE] or KEY /s");
    }
    if (cmd == "set" && rest.size() == 4)
        return setValue(rest);
    if (cmd == "delete" && rest.size() == 1) {
        HKEY root;
        std::string path;
        if (!parseKey(rest[0], &root, &path))
            return fail(kExitUsage, "reg: unknown root in '" + rest[0] + "' (HKLM, HKCU or HKEY_DYN_DATA)");
        // An empty path means the text named only a root, which must not reach deleteTree.
        if (path.empty())
            return fail(kExitUsage, "reg delete: a root cannot be deleted");
        LONG e = deleteTree(root, path);
        if (e != ERROR_SUCCESS)
            return fail(kExitFailed, "reg delete " + rest[0] + ": " + errorText(e));
        return 0;
    }
    // A known word that arrives here matched none of the branches above because of its argument
    // count, so it gets the other message.
    if (cmd != "query" && cmd != "set" && cmd != "delete")
        return fail(kExitUsage, "reg: unknown command '" + cmd + "'");
    return fail(kExitUsage, "reg " + cmd + ": wrong number of arguments");
}

CommandGroup
    g_reg("reg",
          "  reg query KEY [VALUE]                  print a key's values and subkeys, or one value\n"
          "  reg query KEY /s                       print a key and everything under it\n"
          "                                         (REG_BINARY that holds UTF-16 text shows as that\n"
          "                                         text, other binary data as hex)\n"
          "  reg set KEY VALUE TYPE DATA            TYPE: REG_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ\n"
          "                                         (REG_MULTI_SZ items are separated by \\0)\n"
          "  reg delete KEY                         delete a key and everything under it",
          regCommand);

} // namespace
} // namespace qmsim
