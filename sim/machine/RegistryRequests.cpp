// Registry requests over the machine's registry store. Without administrator rights nothing
// under HKEY_LOCAL_MACHINE can be changed (ERROR_ACCESS_DENIED), and keys there cannot be
// opened for writing.
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

// Access bits that mean writing: KEY_SET_VALUE, KEY_CREATE_SUB_KEY, DELETE, WRITE_DAC, WRITE_OWNER.
constexpr uint32_t kWriteAccess = 0x0002 | 0x0004 | 0x00010000 | 0x00040000 | 0x00080000;

bool mayWrite(Service& service, uint32_t root) {
    return root != win::kHkeyLocalMachine || service.profile().administrator;
}

uint32_t handleRegistry(Service& service, Session&, uint16_t op, proto::Reader& in, proto::Writer& out) {
    RegistryStore& reg = service.registry();
    uint32_t root = in.u32();
    std::string path = in.str();
    switch (op) {
    case proto::kRegOpenKey: {
        uint32_t access = in.u32();
        in.end();
        uint32_t e = reg.openKey(root, path);
        if (e == win::kSuccess && (access & kWriteAccess) && !mayWrite(service, root))
            return win::kAccessDenied;
        return e;
    }
    case proto::kRegCreateKey: {
        uint32_t access = in.u32();
        in.end();
        if (!mayWrite(service, root)) {
            // Opening an existing key for reading is still allowed.
            uint32_t e = reg.openKey(root, path);
            if (e == win::kSuccess && !(access & kWriteAccess)) {
                out.u8(0);
                return e;
            }
            return e == win::kSuccess || e == win::kFileNotFound ? win::kAccessDenied : e;
        }
        bool created = false;
        uint32_t e = reg.createKey(root, path, &created);
        out.u8(created ? 1 : 0);
        return e;
    }
    case proto::kRegDeleteKey: {
        bool recursive = in.u8() != 0;
        in.end();
        if (!mayWrite(service, root))
            return win::kAccessDenied;
        return reg.deleteKey(root, path, recursive);
    }
    case proto::kRegEnumKey: {
        uint32_t index = in.u32();
        in.end();
        std::string name;
        uint32_t e = reg.enumKey(root, path, index, &name);
        if (e == win::kSuccess)
            out.str(name);
        return e;
    }
    case proto::kRegEnumValue: {
        uint32_t index = in.u32();
        in.end();
        RegistryValue v;
        uint32_t e = reg.enumValue(root, path, index, &v);
        if (e == win::kSuccess)
            out.str(v.name).u32(v.type).str(v.data);
        return e;
    }
    case proto::kRegQueryValue: {
        std::string name = in.str();
        in.end();
        RegistryValue v;
        uint32_t e = reg.queryValue(root, path, name, &v);
        if (e == win::kSuccess)
            out.u32(v.type).str(v.data);
        return e;
    }
    case proto::kRegSetValue: {
        std::string name = in.str();
        uint32_t type = in.u32();
        std::string data = in.str();
        in.end();
        if (!mayWrite(service, root))
            return win::kAccessDenied;
        return reg.setValue(root, path, name, type, data);
    }
    case proto::kRegDeleteValue: {
        std::string name = in.str();
        in.end();
        if (!mayWrite(service, root))
            return win::kAccessDenied;
        return reg.deleteValue(root, path, name);
    }
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerRegistryRequests(Service& service) { service.registerFamily(proto::Family::Registry, handleRegistry); }

} // namespace qmsim
