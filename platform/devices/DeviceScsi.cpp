// SCSI requests on device handles bound by the drive bus: carried to the drive's firmware in
// the machine service. Also the ASPI bus of the machine: host adapter 0 is the computer's own
// controller, adapters 1, 2, ... are the plugged drives in name order, each with its removable
// unit as target 0.
#include "devices/BusClient.h"
#include "devices/DeviceObject.h"
#include "devices/ScsiTransport.h"
#include "kernel/MachineContext.h"
#include "kernel/ServiceClient.h"
#include "qmplatform/service.h"

namespace qmplat {

namespace {

using qmsim::proto::Family;
using qmsim::proto::Reader;
using qmsim::proto::Writer;

// A failed exchange that reached no drive: the transport reports it as a target failure.
qmsim::ScsiResult transportFailure() {
    qmsim::ScsiResult r;
    r.status = qmsim::SCSI_STATUS_CHECK_CONDITION;
    r.sense = qmsim::sense::InternalTargetFailure;
    return r;
}

qmsim::ScsiResult sendToBus(const qmsim::DeviceBinding& b, const qmsim::ScsiRequest& request) {
    if (request.dataLength > qmsim::proto::kMaxScsiData || !request.cdb || request.cdbLength == 0) {
        qmsim::ScsiResult r;
        r.status = qmsim::SCSI_STATUS_CHECK_CONDITION;
        r.sense = qmsim::sense::InvalidFieldInCdb;
        return r;
    }
    const bool out = request.direction == qmsim::DataDirection::Out && request.dataLength > 0;
    Writer w;
    w.u64(b.plugId).u32(b.unit).str(b.drive).u8(request.lun);
    w.bytes(request.cdb, request.cdbLength);
    w.u8(static_cast<uint8_t>(request.dataLength == 0 ? qmsim::DataDirection::None : request.direction));
    w.u32(static_cast<uint32_t>(request.dataLength));
    w.bytes(out ? request.data : nullptr, out ? request.dataLength : 0);
    std::string response;
    DWORD e = callService(Family::Bus, qmsim::proto::kBusScsi, w, &response, true);
    if (e != ERROR_SUCCESS) {
        return transportFailure();
    }
    try {
        Reader r(response);
        qmsim::ScsiResult result;
        result.status = r.u8();
        result.sense.key = r.u8();
        result.sense.asc = r.u8();
        result.sense.ascq = r.u8();
        result.transferred = r.u32();
        result.delayMs = r.u32();
        std::string data = r.str();
        r.end();
        if (data.size() > request.dataLength || result.transferred > request.dataLength) {
            return transportFailure();
        }
        if (!data.empty()) {
            std::memcpy(request.data, data.data(), data.size());
        }
        return result;
    } catch (const qmsim::proto::ProtocolError&) {
        return transportFailure();
    }
}

class BoundUnit : public ScsiTarget {
public:
    BoundUnit(qmsim::DeviceBinding binding, bool win9x) : m_binding(std::move(binding)), m_win9x(win9x) {}
    qmsim::ScsiResult executeScsi(const qmsim::ScsiRequest& request) override { return sendToBus(m_binding, request); }
    // Windows 9x has no pass-through; its storage driver takes the driver request instead.
    bool takesPassThrough() const override { return !m_win9x && m_binding.kind != qmsim::UnitKind::FixedDisk; }
    bool takesWin98Request() const override { return m_win9x && m_binding.kind != qmsim::UnitKind::FixedDisk; }

private:
    qmsim::DeviceBinding m_binding;
    bool m_win9x;
};

class MachineAspiBus : public AspiBus {
public:
    int adapterCount() override {
        return int(removableUnits().size()) + 1;
    }
    std::shared_ptr<ScsiTarget> target(int hostAdapter, int targetId) override {
        std::vector<char> letters = removableUnits();
        if (hostAdapter < 1 || hostAdapter > int(letters.size()) || targetId != 0) {
            return nullptr;
        }
        qmsim::DeviceBinding binding;
        std::string path = std::string(1, letters[hostAdapter - 1]) + ":";
        if (openBusDevice(path, false, GetCurrentProcessId(), &binding) != ERROR_SUCCESS) {
            return nullptr;
        }
        return std::make_shared<BoundUnit>(binding, false);
    }

private:
    // The removable units' letters, one per plugged drive, in drive-name order.
    static std::vector<char> removableUnits() {
        std::map<char, BusVolume> volumes;
        std::map<std::string, char> byDrive;
        if (queryBusVolumes(&volumes)) {
            for (const auto& [letter, v] : volumes) {
                if (v.kind == qmsim::UnitKind::Removable && !byDrive.count(v.drive)) {
                    byDrive[v.drive] = letter;
                }
            }
        }
        std::vector<char> letters;
        for (const auto& [drive, letter] : byDrive) {
            letters.push_back(letter);
        }
        return letters;
    }
};

} // namespace

std::shared_ptr<ScsiTarget> busScsiTargetOf(HANDLE handle) {
    std::shared_ptr<DeviceObject> device = lookupDevice(handle);
    if (!device) {
        return nullptr;
    }
    if (device->checkPresent() != ERROR_SUCCESS) {
        return nullptr;
    }
    return std::make_shared<BoundUnit>(device->binding(), currentProfile().isWindows9x());
}

std::shared_ptr<AspiBus> machineAspiBus() {
    static std::shared_ptr<AspiBus> bus = std::make_shared<MachineAspiBus>();
    return bus;
}

} // namespace qmplat
