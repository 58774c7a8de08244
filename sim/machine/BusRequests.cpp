// Drive bus requests: plugging and unplugging drives, the machine's volumes, and opening a
// device path (the service decides who may, and binds the handle to a unit of one plug).
#include "sim/machine/Service.h"

#include <algorithm>
#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

void writeUnits(proto::Writer& out, const std::vector<BusUnit>& units) {
    out.u32(static_cast<uint32_t>(units.size()));
    for (const auto& u : units)
        out.u8(static_cast<uint8_t>(u.letter)).u8(static_cast<uint8_t>(u.kind));
}

// One SCSI exchange with a unit of a plugged drive; the data phase travels in the request
// (to the drive) or in the answer (from it).
uint32_t scsiRequest(DriveBus& bus, proto::Reader& in, proto::Writer& out) {
    uint64_t plugId = in.u64();
    uint32_t unit = in.u32();
    std::string drive = in.str();
    uint8_t lun = in.u8();
    std::string cdb = in.str();
    auto direction = static_cast<DataDirection>(in.u8());
    uint32_t length = in.u32();
    std::string data = in.str();
    in.end();
    if (cdb.empty() || cdb.size() > 16 || length > proto::kMaxScsiData || direction > DataDirection::Out ||
        (direction == DataDirection::Out && data.size() != length) ||
        (direction != DataDirection::Out && !data.empty()))
        return win::kInvalidParameter;
    uint32_t e = bus.unitPresent(plugId, unit);
    if (e != win::kSuccess)
        return e;
    std::shared_ptr<DriveFirmware> firmware = bus.firmware(plugId);
    if (!firmware)
        return win::kDevNotExist;
    if (direction == DataDirection::In)
        data.assign(length, '\0');
    ScsiRequest request;
    request.lun = unit == 0 || lun != LUN_NONE ? lun : static_cast<uint8_t>(unit);
    request.cdb = reinterpret_cast<const uint8_t*>(cdb.data());
    request.cdbLength = cdb.size();
    request.direction = length == 0 ? DataDirection::None : direction;
    request.data = length == 0 ? nullptr : reinterpret_cast<uint8_t*>(data.data());
    request.dataLength = length;
    ScsiResult result = firmware->execute(request);
    if (result.busEvent == BusEvent::Reenumerate) {
        std::string error;
        bus.reenumerate(drive, &error);
    }
    out.u8(result.status).u8(result.sense.key).u8(result.sense.asc).u8(result.sense.ascq);
    out.u32(static_cast<uint32_t>(result.transferred)).u32(result.delayMs);
    if (direction == DataDirection::In)
        out.bytes(data.data(), std::min<size_t>(result.transferred, length));
    else
        out.bytes("", 0);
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
    case proto::kBusOpenDevice: {
        std::string target = in.str();
        bool viaHelper = in.u8() != 0;
        uint32_t pid = in.u32();
        in.end();
        DeviceBinding b;
        uint32_t e = bus.openDevice(target, viaHelper, pid, session.process, &b);
        if (e == win::kSuccess)
            out.u8(static_cast<uint8_t>(b.kind))
                .str(b.drive)
                .u32(b.unit)
                .u64(b.plugId)
                .u8(static_cast<uint8_t>(b.letter));
        return e;
    }
    case proto::kBusUnitPresent: {
        uint64_t plugId = in.u64();
        uint32_t unit = in.u32();
        in.end();
        return bus.unitPresent(plugId, unit);
    }
    case proto::kBusScsi:
        return scsiRequest(bus, in, out);
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerBusRequests(Service& service) {
    service.registerFamily(proto::Family::Bus, handleBus);
}

} // namespace qmsim
