#include "devices/BusClient.h"

#include "kernel/ServiceClient.h"
#include "qmplatform/service.h"

namespace qmplat {

using qmsim::proto::Family;
using qmsim::proto::Reader;
using qmsim::proto::Writer;

uint32_t callMachineService(Family family, uint16_t op, const Writer& body, std::string* response) {
    return callService(family, op, body, response, false);
}

namespace {

// What the service answered this thread about single letters and device opens, kept while the
// bus's generation stays what it was when they were answered: every device handle opened on a
// drive letter asks both, and a run of temporary handles would otherwise cost two exchanges
// each. Any arrival or removal of a drive, a profile the service found changed, a connection
// made anew (a service started again, another machine) or a machine reloaded in this process
// drops them all. Refusals are never kept.
struct BusAnswers {
    uint64_t connection = 0;
    uint64_t generation = 0;
    std::map<char, BusVolume> volumes;
    std::map<std::string, qmsim::DeviceBinding> opens;
};

// The answers that hold now, or null when the bus's generation cannot be read (then nothing
// is kept or reused).
BusAnswers* currentAnswers() {
    thread_local BusAnswers answers;
    uint64_t generation = 0, connection = 0;
    if (!currentBusGeneration(&generation, &connection))
        return nullptr;
    if (answers.connection != connection || answers.generation != generation) {
        answers.volumes.clear();
        answers.opens.clear();
        answers.connection = connection;
        answers.generation = generation;
    }
    return &answers;
}

// Whether an answer tagged `tag` may be kept among `answers`: it was worked out at the
// generation they hold for.
bool keeps(const BusAnswers* answers, uint64_t tag) {
    return answers && answers->generation == tag;
}

} // namespace

bool queryBusVolumes(std::map<char, BusVolume>* volumes) {
    std::string response;
    DWORD e = callService(Family::Bus, qmsim::proto::kBusVolumes, Writer(), &response, true);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return false;
    }
    try {
        Reader r(response);
        uint32_t n = r.u32();
        volumes->clear();
        for (uint32_t i = 0; i < n; ++i) {
            char letter = static_cast<char>(r.u8());
            BusVolume v;
            v.kind = static_cast<qmsim::UnitKind>(r.u8());
            v.drive = r.str();
            if (letter >= 'A' && letter <= 'Z')
                (*volumes)[letter] = v;
        }
    } catch (const qmsim::proto::ProtocolError&) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

DWORD queryBusVolume(char letter, BusVolume* volume) {
    BusAnswers* answers = currentAnswers();
    if (answers) {
        auto it = answers->volumes.find(letter);
        if (it != answers->volumes.end()) {
            *volume = it->second;
            return ERROR_SUCCESS;
        }
    }
    Writer w;
    w.u8(static_cast<uint8_t>(letter));
    std::string response;
    DWORD e = callServiceByMailbox(Family::Bus, qmsim::proto::kBusVolumeOf, w, &response);
    if (e != ERROR_SUCCESS)
        return e;
    uint64_t tag = 0;
    try {
        Reader r(response);
        volume->kind = static_cast<qmsim::UnitKind>(r.u8());
        volume->drive = r.str();
        tag = r.u64();
        r.end();
    } catch (const qmsim::proto::ProtocolError&) {
        return ERROR_INVALID_DATA;
    }
    if (keeps(answers, tag))
        answers->volumes[letter] = *volume;
    return ERROR_SUCCESS;
}

DWORD openBusDevice(const std::string& target, bool viaHelper, DWORD pid, qmsim::DeviceBinding* binding) {
    // The helper's opens are its own decisions, made for another process: always asked.
    BusAnswers* answers = viaHelper || pid != GetCurrentProcessId() ? nullptr : currentAnswers();
    if (answers) {
        auto it = answers->opens.find(target);
        if (it != answers->opens.end()) {
            *binding = it->second;
            return ERROR_SUCCESS;
        }
    }
    Writer w;
    w.str(target).u8(viaHelper ? 1 : 0).u32(pid);
    std::string response;
    // Opening binds nothing in the service and the answer is short: it goes by the mailbox,
    // which saves a wake-up per temporary handle.
    DWORD e = callServiceByMailbox(Family::Bus, qmsim::proto::kBusOpenDevice, w, &response);
    if (e != ERROR_SUCCESS)
        return e;
    uint64_t tag = 0;
    try {
        Reader r(response);
        binding->kind = static_cast<qmsim::UnitKind>(r.u8());
        binding->drive = r.str();
        binding->unit = r.u32();
        binding->plugId = r.u64();
        binding->letter = static_cast<char>(r.u8());
        tag = r.u64();
        r.end();
    } catch (const qmsim::proto::ProtocolError&) {
        return ERROR_INVALID_DATA;
    }
    if (keeps(answers, tag))
        answers->opens[target] = *binding;
    return ERROR_SUCCESS;
}

DWORD busUnitPresent(uint64_t plugId, uint32_t unit) {
    Writer w;
    w.u64(plugId).u32(unit);
    return callService(Family::Bus, qmsim::proto::kBusUnitPresent, w, nullptr, true);
}

DWORD reenumerateBusDrive(const std::string& drive) {
    Writer w;
    w.str(drive);
    return callService(Family::Bus, qmsim::proto::kBusReenumerate, w, nullptr, false);
}

DWORD openBusDriveDoor(const std::string& drive) {
    Writer w;
    w.str(drive);
    return callService(Family::Bus, qmsim::proto::kBusOpenDoor, w, nullptr, false);
}

bool queryDeviceNodes(std::vector<BusDeviceNode>* nodes) {
    std::string response;
    DWORD e = callService(Family::Bus, qmsim::proto::kBusNodes, Writer(), &response, true);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return false;
    }
    try {
        Reader r(response);
        uint32_t n = r.u32();
        std::vector<BusDeviceNode> out;
        for (uint32_t i = 0; i < n; ++i) {
            BusDeviceNode node;
            node.instanceId = r.str();
            node.description = r.str();
            node.driverKey = r.str();
            out.push_back(std::move(node));
        }
        r.end();
        *nodes = std::move(out);
    } catch (const qmsim::proto::ProtocolError&) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

DWORD requestNodeEject(const std::string& instanceId, DWORD* vetoType, std::string* vetoName) {
    constexpr DWORD kCrFailure = 0x13;
    Writer w;
    w.str(instanceId);
    std::string response;
    // Not repeated on a broken connection: a second eject would find the node gone.
    DWORD e = callService(Family::Bus, qmsim::proto::kBusEjectNode, w, &response, false);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return kCrFailure;
    }
    try {
        Reader r(response);
        DWORD cr = r.u32();
        DWORD veto = r.u32();
        std::string name = r.str();
        r.end();
        if (vetoType)
            *vetoType = veto;
        if (vetoName)
            *vetoName = name;
        return cr;
    } catch (const qmsim::proto::ProtocolError&) {
        SetLastError(ERROR_INVALID_DATA);
        return kCrFailure;
    }
}

} // namespace qmplat
