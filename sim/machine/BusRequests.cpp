// Drive bus requests: plugging and unplugging drives, the machine's volumes, and opening a
// device path (the service decides who may, and binds the handle to a unit of one plug).
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

void writeUnits(proto::Writer& out, const std::vector<BusUnit>& units) {
    out.u32(static_cast<uint32_t>(units.size()));
    for (const auto& u : units)
        out.u8(static_cast<uint8_t>(u.letter)).u8(static_cast<uint8_t>(u.kind));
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
            out.u8(static_cast<uint8_t>(b.kind)).str(b.drive).u32(b.unit).u64(b.plugId).u8(static_cast<uint8_t>(b.letter));
        return e;
    }
    case proto::kBusUnitPresent: {
        uint64_t plugId = in.u64();
        uint32_t unit = in.u32();
        in.end();
        return bus.unitPresent(plugId, unit);
    }
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerBusRequests(Service& service) { service.registerFamily(proto::Family::Bus, handleBus); }

} // namespace qmsim
