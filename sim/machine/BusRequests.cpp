// Drive bus requests: plugging and unplugging drives, the machine's volumes, and opening a
// device path (the service decides who may, and binds the handle to a unit of one plug).
#include "sim/machine/Service.h"

#include "sim/machine/WinCodes.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace qmsim {

namespace {

void writeUnits(proto::Writer& out, const std::vector<BusUnit>& units) {
    out.u32(static_cast<uint32_t>(units.size()));
    for (const auto& u : units)
        out.u8(static_cast<uint8_t>(u.letter)).u8(static_cast<uint8_t>(u.kind));
}

constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kCdWritePiece = 0x3B;

struct ScsiHeader {
    uint64_t plugId = 0;
    uint32_t unit = 0;
    std::string drive;
    uint8_t lun = 0;
    std::string cdb;
    DataDirection direction = DataDirection::None;
    uint32_t length = 0;
};

ScsiHeader readScsiHeader(proto::Reader& in) {
    ScsiHeader h;
    h.plugId = in.u64();
    h.unit = in.u32();
    h.drive = in.str();
    h.lun = in.u8();
    h.cdb = in.str();
    h.direction = static_cast<DataDirection>(in.u8());
    h.length = in.u32();
    return h;
}

// Runs the exchange with `data` (`dataSize` bytes allocated) or `host` as its data phase and
// writes the answer's fixed part. A length with no direction, or longer than what holds the data,
// is refused as the pass-through path refuses it. Answers a Win32 code for requests that reach
// no drive.
uint32_t runScsi(DriveBus& bus, const ScsiHeader& h, uint8_t* data, size_t dataSize, HostMemory* host,
                 ScsiResult* result, proto::Writer& out) {
    if (h.cdb.empty() || h.cdb.size() > 16 || h.length > proto::kMaxScsiData ||
        h.direction > DataDirection::Out)
        return win::kInvalidParameter;
    if (h.length > 0 && (h.direction == DataDirection::None || (!host && (!data || h.length > dataSize))))
        return win::kInvalidParameter;
    uint32_t e = bus.unitPresent(h.plugId, h.unit);
    if (e != win::kSuccess)
        return e;
    std::shared_ptr<DriveFirmware> firmware = bus.firmware(h.plugId);
    if (!firmware)
        return win::kDevNotExist;
    ScsiRequest request;
    // A handle on a unit other than the first (the CD-ROM unit, logical unit 1) reaches that
    // unit whatever LUN the request names, as a port driver addresses its own device; the
    // first unit's requests keep their LUN (ASPI names the unit by it).
    request.lun = h.unit == 0 ? h.lun : static_cast<uint8_t>(h.unit);
    request.cdb = reinterpret_cast<const uint8_t*>(h.cdb.data());
    request.cdbLength = h.cdb.size();
    request.direction = h.length == 0 ? DataDirection::None : h.direction;
    request.data = h.length == 0 ? nullptr : data;
    request.dataLength = h.length;
    request.host = h.length == 0 ? nullptr : host;
    *result = firmware->execute(request);
    if (result->declined)
        return win::kNotSupported; // the client sends it again with its data
    if (result->busEvent == BusEvent::Reenumerate) {
        std::string error;
        bus.reenumerate(h.drive, &error);
    } else if (result->busEvent == BusEvent::Detach) {
        // The answer goes out first; the bus's timer takes the drive away afterwards.
        std::string error;
        bus.scheduleDetach(h.drive, result->leaveAfterMs, result->applyOnAttach, &error);
    }
    out.u8(result->status).u8(result->sense.key).u8(result->sense.asc).u8(result->sense.ascq);
    out.u32(static_cast<uint32_t>(result->transferred)).u32(result->delayMs);
    return win::kSuccess;
}

// One SCSI exchange with a unit of a plugged drive; the data phase travels in the request
// (to the drive) or in the answer (from it).
uint32_t scsiRequest(DriveBus& bus, proto::Reader& in, proto::Writer& out) {
    ScsiHeader h = readScsiHeader(in);
    std::string data = in.str();
    in.end();
    if ((h.direction == DataDirection::Out && data.size() != h.length) ||
        (h.direction != DataDirection::Out && !data.empty()))
        return win::kInvalidParameter;
    if (h.direction == DataDirection::In && h.length <= proto::kMaxScsiData)
        data.assign(h.length, '\0');
    ScsiResult result;
    uint32_t e = runScsi(bus, h, reinterpret_cast<uint8_t*>(data.data()), data.size(), nullptr, &result, out);
    if (e != win::kSuccess)
        return e;
    if (h.direction == DataDirection::In)
        out.bytes(data.data(), std::min<size_t>(result.transferred, h.length));
    else
        out.bytes("", 0);
    return win::kSuccess;
}

// The same exchange with its data phase in the session's data window. Sector reads and writes
// and the CD image's sector writes (read once, to be stored or deciphered, never parsed) move
// straight between the window and the firmware; the data of every other command is copied into
// the session's scratch first, since the client may change the window while the firmware
// parses it.
uint32_t scsiWindowRequest(DriveBus& bus, Session& session, proto::Reader& in, proto::Writer& out) {
    ScsiHeader h = readScsiHeader(in);
    in.end();
    if (!session.window.attached())
        return win::kInvalidFunction;
    if (h.length > session.window.size())
        return win::kInvalidParameter;
    uint8_t* window = session.window.data();
    const uint8_t op = h.cdb.empty() ? 0 : static_cast<uint8_t>(h.cdb[0]);
    bool bulk = !h.cdb.empty() && (op == kRead10 || op == kWrite10 ||
                                   (op == kCdWritePiece && h.direction == DataDirection::Out));
    uint8_t* data = window;
    if (h.length > 0 && h.direction == DataDirection::None)
        return win::kInvalidParameter; // checked before the scratch is sized from it
    if (!bulk && h.length > 0) {
        data = session.window.scratch(h.length);
        if (h.direction == DataDirection::Out)
            std::memcpy(data, window, h.length);
        else
            std::memset(data, 0, h.length);
    }
    ScsiResult result;
    uint32_t e = runScsi(bus, h, data, h.length, nullptr, &result, out);
    if (e == win::kSuccess && !bulk && h.direction == DataDirection::In)
        std::memcpy(window, data, std::min<size_t>(result.transferred, h.length));
    return e;
}

// The data phase of a sector transfer granted to the client: the firmware checks the command
// as ever and names the range of the image; the client moves the bytes itself. A write asked
// by the mailbox is granted there at once, so that the client writes while the firmware
// finishes the command (a CD sector's extent record); the answer names the range again.
class GrantedTransfer : public HostMemory {
public:
    explicit GrantedTransfer(Session& session) : m_session(session) {}
    bool fromImage(FlashImage&, uint64_t offset, size_t) override { return grant(offset); }
    bool toImage(FlashImage&, uint64_t offset, size_t length) override {
        if (m_session.servingMailbox)
            m_session.mailbox.grantAhead(offset, length);
        return grant(offset);
    }
    uint64_t offset() const { return m_offset; }

private:
    bool grant(uint64_t offset) {
        m_offset = offset;
        return true;
    }
    Session& m_session;
    uint64_t m_offset = 0;
};

// READ(10), WRITE(10) and the CD image's sector writes: the transfers the firmware may grant.
// `withData`: a CD sector write with its data also at the start of the session's data window,
// where a secure area deciphers it (the client moves what the window then holds). One the
// firmware wants with its data and was not given answers ERROR_NOT_SUPPORTED, run nowhere.
uint32_t scsiGrantRequest(DriveBus& bus, Session& session, proto::Reader& in, proto::Writer& out, bool withData) {
    ScsiHeader h = readScsiHeader(in);
    in.end();
    const uint8_t op = h.cdb.empty() ? 0 : static_cast<uint8_t>(h.cdb[0]);
    const bool cdWrite = op == kCdWritePiece && h.direction == DataDirection::Out;
    if (!(cdWrite || (!withData && (op == kRead10 || op == kWrite10))) || h.length == 0)
        return win::kInvalidParameter;
    uint8_t* data = nullptr;
    if (withData) {
        if (!session.window.attached())
            return win::kInvalidFunction;
        if (h.length > session.window.size())
            return win::kInvalidParameter;
        data = session.window.data();
    }
    GrantedTransfer host(session);
    ScsiResult result;
    uint32_t e = runScsi(bus, h, data, data ? h.length : 0, &host, &result, out);
    if (e == win::kSuccess)
        out.u64(host.offset());
    return e;
}

// A plugged drive's image for the client's storage driver, opened anew for it.
uint32_t imageRequest(DriveBus& bus, Session& session, proto::Reader& in) {
    uint64_t plugId = in.u64();
    in.end();
    std::shared_ptr<DriveFirmware> firmware = bus.firmware(plugId);
    if (!firmware)
        return win::kDevNotExist;
    int fd = ::open(firmware->imagePath().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return win::kAccessDenied;
    session.answerFd = fd;
    return win::kSuccess;
}

// The configuration manager's eject of a device node: refused (vetoed, an outstanding open)
// while a file on one of the drive's volumes is open or one of them is locked; else the drive
// leaves and stays away until it is plugged again.
uint32_t ejectNode(Service& service, const std::string& instanceId, proto::Writer& out) {
    DriveBus& bus = service.bus();
    std::string drive;
    bool found = false;
    for (const DeviceNode& node : bus.deviceNodes())
        if (foldName(node.instanceId) == foldName(instanceId)) {
            drive = node.drive;
            found = true;
        }
    if (!found) {
        out.u32(proto::kCrNoSuchDevnode).u32(proto::kVetoTypeUnknown).str("");
        return win::kSuccess;
    }
    if (drive.empty()) {
        // The hub and the other nodes hold devices the machine cannot do without.
        out.u32(proto::kCrRemoveVetoed).u32(proto::kVetoTypeUnknown).str(instanceId);
        return win::kSuccess;
    }
    std::vector<BusUnit> units;
    for (const BusDrive& d : bus.drives())
        if (d.name == drive)
            units = d.units;
    for (const BusUnit& u : units) {
        // A letter without a mounted volume (a CD-ROM without a disc) holds nothing open.
        bool busy = false;
        service.volumes().inUse(u.letter, &busy);
        if (busy) {
            out.u32(proto::kCrRemoveVetoed)
                .u32(proto::kVetoOutstandingOpen)
                .str(std::string(1, u.letter) + ":");
            return win::kSuccess;
        }
    }
    std::string error;
    uint32_t e = bus.eject(drive, &error);
    if (e == win::kFileNotFound) {
        out.u32(proto::kCrNoSuchDevnode).u32(proto::kVetoTypeUnknown).str("");
        return win::kSuccess;
    }
    if (e != win::kSuccess)
        return e;
    out.u32(proto::kCrSuccess).u32(proto::kVetoTypeUnknown).str("");
    return win::kSuccess;
}

uint32_t handleBus(Service& service, Session& session, uint16_t op, proto::Reader& in, proto::Writer& out) {
    DriveBus& bus = service.bus();
    switch (op) {
    case proto::kBusPlug: {
        std::string name = in.str();
        char letter = static_cast<char>(in.u8());
        in.end();
        std::vector<BusUnit> units;
        std::string error;
        uint32_t e = bus.plug(name, letter, &units, &error);
        if (e == win::kSuccess)
            writeUnits(out, units);
        else
            out.str(error);
        return e;
    }
    case proto::kBusUnplug:
    case proto::kBusReenumerate: {
        std::string name = in.str();
        in.end();
        std::string error;
        uint32_t e = op == proto::kBusUnplug ? bus.unplug(name, &error) : bus.reenumerate(name, &error);
        if (e != win::kSuccess)
            out.str(error);
        return e;
    }
    case proto::kBusList: {
        in.end();
        auto drives = bus.drives();
        out.u32(static_cast<uint32_t>(drives.size()));
        for (const auto& d : drives) {
            out.str(d.name).u8(d.plugged ? 1 : 0);
            writeUnits(out, d.units);
            out.u8(static_cast<uint8_t>(d.away));
        }
        return win::kSuccess;
    }
    case proto::kBusVolumes: {
        in.end();
        auto volumes = bus.volumes();
        out.u32(static_cast<uint32_t>(volumes.size()));
        for (const auto& [letter, v] : volumes)
            out.u8(static_cast<uint8_t>(letter)).u8(static_cast<uint8_t>(v.kind)).str(v.drive);
        return win::kSuccess;
    }
    case proto::kBusVolumeOf: {
        char letter = static_cast<char>(in.u8());
        in.end();
        // Read before the answer is worked out: a change meanwhile shows as a newer generation.
        const uint64_t generation = bus.state().generation();
        auto volumes = bus.volumes();
        auto it = volumes.find(letter);
        if (it == volumes.end())
            return win::kFileNotFound;
        out.u8(static_cast<uint8_t>(it->second.kind)).str(it->second.drive).u64(generation);
        return win::kSuccess;
    }
    case proto::kBusOpenDevice: {
        std::string target = in.str();
        bool viaHelper = in.u8() != 0;
        uint32_t pid = in.u32();
        in.end();
        const uint64_t generation = bus.state().generation();
        DeviceBinding b;
        uint32_t e = bus.openDevice(target, viaHelper, pid, session.process, &b);
        if (e == win::kSuccess)
            out.u8(static_cast<uint8_t>(b.kind))
                .str(b.drive)
                .u32(b.unit)
                .u64(b.plugId)
                .u8(static_cast<uint8_t>(b.letter))
                .u64(generation);
        return e;
    }
    case proto::kBusState: {
        in.end();
        int fd = bus.state().clientDescriptor();
        if (fd < 0)
            return win::kNotEnoughMemory;
        session.answerFd = fd;
        return win::kSuccess;
    }
    case proto::kBusUnitPresent: {
        uint64_t plugId = in.u64();
        uint32_t unit = in.u32();
        in.end();
        return bus.unitPresent(plugId, unit);
    }
    case proto::kBusScsi:
        return scsiRequest(bus, in, out);
    case proto::kBusScsiWindow:
        return scsiWindowRequest(bus, session, in, out);
    case proto::kBusScsiGrant:
        return scsiGrantRequest(bus, session, in, out, false);
    case proto::kBusScsiGrantWindow:
        return scsiGrantRequest(bus, session, in, out, true);
    case proto::kBusImage:
        return imageRequest(bus, session, in);
    case proto::kBusOpenDoor: {
        std::string name = in.str();
        in.end();
        std::string error;
        uint32_t e = bus.openDoor(name, &error);
        if (e != win::kSuccess)
            out.str(error);
        return e;
    }
    case proto::kBusNodes: {
        in.end();
        auto nodes = bus.deviceNodes();
        out.u32(static_cast<uint32_t>(nodes.size()));
        for (const auto& n : nodes)
            out.str(n.instanceId).str(n.description).str(n.driverKey);
        return win::kSuccess;
    }
    case proto::kBusEjectNode: {
        std::string instanceId = in.str();
        in.end();
        return ejectNode(service, instanceId, out);
    }
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerBusRequests(Service& service) {
    service.registerFamily(proto::Family::Bus, handleBus);
}

} // namespace qmsim
