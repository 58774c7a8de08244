// "setupapi.dll": the machine's device nodes as device information sets, their description
// and driver key, and the eject request of a node. The nodes are the instances of the
// registry's enumeration tree (HKLM\SYSTEM\CurrentControlSet\Enum\ENUMERATOR\DEVICE\INSTANCE)
// that carry a "DeviceDesc"; a node's DEVINST stays valid for the process's life.
#include "kernel/MachineContext.h"
#include "kernel/Modules.h"
#include "win32.h"
#include "win32/setupapi.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qmplat {

// The eject request of a node, by instance id ("USB\Vid_0a3f&Pid_0c71\SERIAL"); installed by
// the part of the platform that speaks to the machine's service.
typedef CONFIGRET (*NodeEjector)(const std::string& instanceId, PNP_VETO_TYPE* vetoType,
                                 std::string* vetoName);
NodeEjector setNodeEjector(NodeEjector ejector);

namespace {

const char kEnum[] = "SYSTEM\\CurrentControlSet\\Enum";

struct Node {
    std::string instanceId; // "USB\Vid_0a3f&Pid_0c71\SERIAL"
    std::string description;
    std::string driver;
};

struct InfoSet {
    std::vector<DEVINST> members;
};

std::mutex& setupMutex() {
    static std::mutex m;
    return m;
}

// Every node seen, by DEVINST - 1; never shrinks, so a DEVINST is never reused.
std::vector<Node>& nodes() {
    static auto* v = new std::vector<Node>;
    return *v;
}

std::vector<std::unique_ptr<InfoSet>>& sets() {
    static auto* v = new std::vector<std::unique_ptr<InfoSet>>;
    return *v;
}

NodeEjector& ejector() {
    static NodeEjector e = nullptr;
    return e;
}

InfoSet* findSet(HDEVINFO h) {
    for (auto& s : sets())
        if (s.get() == h)
            return s.get();
    return nullptr;
}

DEVINST nodeFor(const Node& node) {
    auto& all = nodes();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].instanceId == node.instanceId) {
            all[i] = node;
            return DEVINST(i + 1);
        }
    }
    all.push_back(node);
    return DEVINST(all.size());
}

// The subkey names of an open key.
std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof(name);
        LONG r = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

bool readText(HKEY key, const char* value, std::string* out) {
    char buffer[512];
    DWORD type = 0, size = sizeof(buffer);
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    size = size > sizeof(buffer) ? DWORD(sizeof(buffer)) : size;
    out->assign(buffer, strnlen(buffer, size));
    return true;
}

// The enumeration tree's instances with a description. False when the tree cannot be read.
bool readNodes(std::vector<Node>* out) {
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnum, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return false;
    for (const std::string& enumerator : subkeys(root)) {
        HKEY e = nullptr;
        if (RegOpenKeyExA(root, enumerator.c_str(), 0, KEY_READ, &e) != ERROR_SUCCESS)
            continue;
        for (const std::string& device : subkeys(e)) {
            HKEY d = nullptr;
            if (RegOpenKeyExA(e, device.c_str(), 0, KEY_READ, &d) != ERROR_SUCCESS)
                continue;
            for (const std::string& instance : subkeys(d)) {
                HKEY i = nullptr;
                if (RegOpenKeyExA(d, instance.c_str(), 0, KEY_READ, &i) != ERROR_SUCCESS)
                    continue;
                Node node;
                node.instanceId = enumerator + "\\" + device + "\\" + instance;
                if (readText(i, "DeviceDesc", &node.description)) {
                    readText(i, "Driver", &node.driver);
                    out->push_back(node);
                }
                RegCloseKey(i);
            }
            RegCloseKey(d);
        }
        RegCloseKey(e);
    }
    RegCloseKey(root);
    return true;
}

const Node* nodeOf(HDEVINFO set, PSP_DEVINFO_DATA data) {
    InfoSet* s = findSet(set);
    if (s == nullptr || data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA))
        return nullptr;
    for (DEVINST member : s->members)
        if (member == data->DevInst && member >= 1 && member <= nodes().size())
            return &nodes()[member - 1];
    return nullptr;
}

} // namespace

NodeEjector setNodeEjector(NodeEjector e) {
    std::lock_guard<std::mutex> g(setupMutex());
    NodeEjector old = ejector();
    ejector() = e;
    return old;
}

} // namespace qmplat

using namespace qmplat;

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR, HWND, DWORD Flags) {
    if (ClassGuid == nullptr && (Flags & DIGCF_ALLCLASSES) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<Node> found;
    if (!readNodes(&found)) {
        SetLastError(ERROR_INVALID_DATA);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_unique<InfoSet>();
    std::lock_guard<std::mutex> g(setupMutex());
    for (const Node& node : found)
        set->members.push_back(nodeFor(node));
    HDEVINFO h = set.get();
    sets().push_back(std::move(set));
    return h;
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                  PSP_DEVINFO_DATA DeviceInfoData) {
    std::lock_guard<std::mutex> g(setupMutex());
    InfoSet* s = findSet(DeviceInfoSet);
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (DeviceInfoData == nullptr || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (MemberIndex >= s->members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    std::memset(&DeviceInfoData->ClassGuid, 0, sizeof(GUID));
    DeviceInfoData->DevInst = s->members[MemberIndex];
    DeviceInfoData->Reserved = 0;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                              DWORD Property, PDWORD PropertyRegDataType,
                                              PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                              PDWORD RequiredSize) {
    std::lock_guard<std::mutex> g(setupMutex());
    if (findSet(DeviceInfoSet) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const Node* node = nodeOf(DeviceInfoSet, DeviceInfoData);
    if (node == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string* text = nullptr;
    if (Property == SPDRP_DEVICEDESC)
        text = &node->description;
    else if (Property == SPDRP_DRIVER && !node->driver.empty())
        text = &node->driver;
    if (text == nullptr) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const DWORD needed = DWORD(text->size() + 1);
    if (RequiredSize != nullptr)
        *RequiredSize = needed;
    if (PropertyRegDataType != nullptr)
        *PropertyRegDataType = REG_SZ;
    if (PropertyBuffer == nullptr || PropertyBufferSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(PropertyBuffer, text->c_str(), needed);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    std::lock_guard<std::mutex> g(setupMutex());
    auto& all = sets();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->get() == DeviceInfoSet) {
            all.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

CONFIGRET WINAPI CM_Request_Device_EjectA(DEVINST dnDevInst, PPNP_VETO_TYPE pVetoType, LPSTR pszVetoName,
                                          ULONG ulNameLength, ULONG) {
    std::string instanceId;
    NodeEjector eject = nullptr;
    {
        std::lock_guard<std::mutex> g(setupMutex());
        if (dnDevInst == 0 || dnDevInst > nodes().size())
            return CR_INVALID_DEVNODE;
        instanceId = nodes()[dnDevInst - 1].instanceId;
        eject = ejector();
    }
    if (eject == nullptr)
        return CR_CALL_NOT_IMPLEMENTED;
    PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
    std::string vetoName;
    CONFIGRET r = eject(instanceId, &veto, &vetoName);
    if (pVetoType != nullptr)
        *pVetoType = veto;
    if (pszVetoName != nullptr && ulNameLength > 0) {
        size_t n = std::min<size_t>(vetoName.size(), ulNameLength - 1);
        std::memcpy(pszVetoName, vetoName.data(), n);
        pszVetoName[n] = '\0';
    }
    return r;
}

namespace qmplat {

SystemModule setupapiModule() {
    SystemModule m;
    m.fileName = "setupapi.dll";
    m.exports = {{"SetupDiGetClassDevsA", exportOf(&SetupDiGetClassDevsA)},
                 {"SetupDiEnumDeviceInfo", exportOf(&SetupDiEnumDeviceInfo)},
                 {"SetupDiGetDeviceRegistryPropertyA", exportOf(&SetupDiGetDeviceRegistryPropertyA)},
                 {"SetupDiDestroyDeviceInfoList", exportOf(&SetupDiDestroyDeviceInfoList)},
                 {"CM_Request_Device_EjectA", exportOf(&CM_Request_Device_EjectA)}};
    m.available = [](const qmsim::Profile& p) { return p.setupApiMode() != "none"; };
    m.exported = [](const qmsim::Profile& p, const std::string& name) {
        return name != "CM_Request_Device_EjectA" || p.setupApiMode() == "full";
    };
    return m;
}

} // namespace qmplat
