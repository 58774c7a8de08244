// "setupapi.dll": the machine's present device nodes as device information sets, their
// description and driver key, and the eject request of a node, over the machine's service.
// A node's DEVINST stays valid for the process's life.
#include "devices/BusClient.h"
#include "kernel/MachineContext.h"
#include "kernel/Modules.h"
#include "win32.h"
#include "win32/setupapi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qmplat {

namespace {

// One device information set: the DEVINSTs present when it was made. It is a snapshot, so nodes
// that come or go later do not change its members.
struct InfoSet {
    std::vector<DEVINST> members;
};

// Guards nodes() and sets(). The helpers below do not lock, so their callers must hold it.
std::mutex& setupMutex() {
    static std::mutex m;
    return m;
}

// Every node seen, by DEVINST - 1; never shrinks, so a DEVINST is never reused for another node.
std::vector<BusDeviceNode>& nodes() {
    static auto* v = new std::vector<BusDeviceNode>;
    return *v;
}

std::vector<std::unique_ptr<InfoSet>>& sets() {
    static auto* v = new std::vector<std::unique_ptr<InfoSet>>;
    return *v;
}

// The handle is only compared with the addresses of live sets and never dereferenced, so a stale
// or made-up value just yields null.
InfoSet* findSet(HDEVINFO h) {
    for (auto& s : sets())
        if (s.get() == h)
            return s.get();
    return nullptr;
}

// A node seen before is matched by instance id and refreshed in place, keeping its DEVINST. With
// three nodes known, a new one is stored at index 3 and gets DEVINST 4, so 0 is never handed out.
DEVINST nodeFor(const BusDeviceNode& node) {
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

// The DEVINST must belong to this very set, not merely be known. The pointer returned is good only
// while setupMutex is held, because a later nodeFor can reallocate the vector or overwrite the
// entry.
const BusDeviceNode* nodeOf(HDEVINFO set, PSP_DEVINFO_DATA data) {
    InfoSet* s = findSet(set);
    if (s == nullptr || data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA))
        return nullptr;
    for (DEVINST member : s->members)
        if (member == data->DevInst && member >= 1 && member <= nodes().size())
            return &nodes()[member - 1];
    return nullptr;
}

} // namespace

} // namespace qmplat

using namespace qmplat;

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR, HWND, DWORD Flags) {
    if (ClassGuid == nullptr && (Flags & DIGCF_ALLCLASSES) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The query runs before the mutex is taken, so other calls are not held up while it is
    // answered.
    std::vector<BusDeviceNode> found;
    if (!queryDeviceNodes(&found))
        return INVALID_HANDLE_VALUE;
    auto set = std::make_unique<InfoSet>();
    std::lock_guard<std::mutex> g(setupMutex());
    for (const BusDeviceNode& node : found)
        set->members.push_back(nodeFor(node));
    // The handle is the address of the InfoSet itself. It stays the same when the vector of sets
    // grows, because only the unique_ptrs move.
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
    // This is how a caller counting up from 0 learns that it has reached the end; an empty set
    // answers so at index 0.
    if (MemberIndex >= s->members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // No class is reported for a node: the GUID is all zeros.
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
    const BusDeviceNode* node = nodeOf(DeviceInfoSet, DeviceInfoData);
    if (node == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Stays null for other properties and for a node without a driver key, and both end in
    // ERROR_INVALID_DATA.
    const std::string* text = nullptr;
    if (Property == SPDRP_DEVICEDESC)
        text = &node->description;
    else if (Property == SPDRP_DRIVER && !node->driverKey.empty())
        text = &node->driverKey;
    if (text == nullptr) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Counts the terminating null, so a text of 9 characters needs 10 bytes.
    const DWORD needed = DWORD(text->size() + 1);
    if (RequiredSize != nullptr)
        *RequiredSize = needed;
    if (PropertyRegDataType != nullptr)
        *PropertyRegDataType = REG_SZ;
    // Size and type have been filled in by now, so a first call with a null buffer fails but tells
    // the caller how much to allocate. Nothing is copied in part.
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
            // Frees the set alone. Its nodes stay in nodes(), so a DEVINST taken from it can still
            // be ejected afterwards.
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
    {
        std::lock_guard<std::mutex> g(setupMutex());
        // Valid values run from 1 to the number of nodes seen. A node that has since left passes
        // too, and its fate is then decided by the eject request.
        if (dnDevInst == 0 || dnDevInst > nodes().size())
            return CR_INVALID_DEVNODE;
        // Copied so that the request can run without the mutex and does not depend on the entry
        // staying where it is.
        instanceId = nodes()[dnDevInst - 1].instanceId;
    }
    DWORD veto = PNP_VetoTypeUnknown;
    std::string vetoName;
    CONFIGRET r = requestNodeEject(instanceId, &veto, &vetoName);
    // The veto outputs are filled in whatever the result; the type stays PNP_VetoTypeUnknown
    // unless the request changes it.
    if (pVetoType != nullptr)
        *pVetoType = static_cast<PNP_VETO_TYPE>(veto);
    if (pszVetoName != nullptr && ulNameLength > 0) {
        // Leaves room for the terminator: a 12-character name in a buffer of 8 is cut to 7
        // characters plus the null.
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
    // The profile's mode decides what a program sees: with "none" the library is not available at
    // all, and the eject function is exported only with "full". Any other mode offers the four
    // SetupDi functions alone.
    m.available = [](const qmsim::Profile& p) { return p.setupApiMode() != "none"; };
    m.exported = [](const qmsim::Profile& p, const std::string& name) {
        return name != "CM_Request_Device_EjectA" || p.setupApiMode() == "full";
    };
    return m;
}

} // namespace qmplat
