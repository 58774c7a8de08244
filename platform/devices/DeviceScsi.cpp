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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>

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

qmsim::ScsiResult refusedRequest() {
    qmsim::ScsiResult r;
    r.status = qmsim::SCSI_STATUS_CHECK_CONDITION;
    r.sense = qmsim::sense::InvalidFieldInCdb;
    return r;
}

void writeHeader(Writer& w, const qmsim::DeviceBinding& b, const qmsim::ScsiRequest& request) {
    w.u64(b.plugId).u32(b.unit).str(b.drive).u8(request.lun);
    w.bytes(request.cdb, request.cdbLength);
    w.u8(static_cast<uint8_t>(request.dataLength == 0 ? qmsim::DataDirection::None : request.direction));
    w.u32(static_cast<uint32_t>(request.dataLength));
}

// Reads the answer's fixed part; false when it does not parse or claims more than was asked.
bool readResult(Reader& r, const qmsim::ScsiRequest& request, qmsim::ScsiResult* result) {
    result->status = r.u8();
    result->sense.key = r.u8();
    result->sense.asc = r.u8();
    result->sense.ascq = r.u8();
    result->transferred = r.u32();
    result->delayMs = r.u32();
    return result->transferred <= request.dataLength;
}

// A request that reached no drive: a unit that left answers ERROR_DEV_NOT_EXIST; a service
// that cannot be reached or answers nonsense is a target failure the caller sees in the status.
DWORD transportError(DWORD e, qmsim::ScsiResult* result) {
    if (e == ERROR_DEV_NOT_EXIST || e == ERROR_FILE_NOT_FOUND) {
        return ERROR_DEV_NOT_EXIST;
    }
    if (e == ERROR_INVALID_PARAMETER) {
        *result = refusedRequest();
    } else {
        *result = transportFailure();
    }
    return ERROR_SUCCESS;
}

// A sector of the CD area's image written with 0x3B: a burn sends one after another.
bool cdImageWrite(const qmsim::ScsiRequest& request) {
    return request.cdbLength > 0 && request.cdb[0] == 0x3B && request.direction == qmsim::DataDirection::Out;
}

// Sends a request built by the caller and reads the answer's result; `rest` reads what the
// answer carries after it. A transport error or a malformed answer lands in *result as a
// failure and answers false, so the caller leaves its buffers alone; *error is what to report.
// A grant the service declines answers false with ERROR_NOT_SUPPORTED and *result untouched.
template <class Rest>
bool exchange(uint16_t op, Writer& w, std::string& response, const qmsim::ScsiRequest& request,
              qmsim::ScsiResult* result, DWORD* error, Rest rest, EarlyGrant* early = nullptr) {
    // Granted transfers and the CD image's sector writes come in runs and their answers are
    // short: they go by the mailbox. Other windowed exchanges (private commands, which can
    // switch zones and re-enumerate the drive) go as requests of their own.
    const bool granted = op == qmsim::proto::kBusScsiGrant || op == qmsim::proto::kBusScsiGrantWindow;
    const bool run = granted || (op == qmsim::proto::kBusScsiWindow && cdImageWrite(request));
    *error = run ? callServiceByMailbox(Family::Bus, op, w, &response, early)
                 : callService(Family::Bus, op, w, &response, true);
    if (*error == ERROR_NOT_SUPPORTED && granted) {
        return false;
    }
    if (*error != ERROR_SUCCESS) {
        *error = transportError(*error, result);
        return false;
    }
    try {
        Reader r(response);
        if (!readResult(r, request, result)) {
            *result = transportFailure();
            return false;
        }
        rest(r);
        r.end();
    } catch (const qmsim::proto::ProtocolError&) {
        *result = transportFailure();
        return false;
    }
    return true;
}

// The exchange with the data phase in the thread's data window: only a header crosses the
// socket.
DWORD sendWindowed(uint8_t* window, const qmsim::DeviceBinding& b, const qmsim::ScsiRequest& request,
                   qmsim::ScsiResult* result) {
    const bool out = request.direction == qmsim::DataDirection::Out && request.dataLength > 0;
    if (out) {
        std::memcpy(window, request.data, request.dataLength);
    }
    thread_local Writer w;
    thread_local std::string response;
    w.data().clear();
    writeHeader(w, b, request);
    DWORD e;
    if (exchange(qmsim::proto::kBusScsiWindow, w, response, request, result, &e, [](Reader&) {}) &&
        request.direction == qmsim::DataDirection::In && result->transferred > 0) {
        std::memcpy(request.data, window, result->transferred);
    }
    return e;
}

// The images of plugged drives this process's storage driver moves granted sector data to and
// from, by plug (a plug number is never given twice on a machine); dropped when the process
// moves to another machine. Opened once per plug and kept: a process meets few drives.
class Images {
public:
    // The image's descriptor, or -1 when the service does not hand it out.
    int of(uint64_t plugId) {
        unsigned generation = machineGeneration();
        std::lock_guard<std::mutex> g(m_lock);
        if (generation != m_generation) {
            for (const auto& [plug, fd] : m_fds)
                if (fd >= 0)
                    ::close(fd);
            m_fds.clear();
            m_generation = generation;
        }
        auto it = m_fds.find(plugId);
        if (it != m_fds.end())
            return it->second;
        Writer w;
        w.u64(plugId);
        int fd = -1;
        std::string response;
        DWORD e = callService(Family::Bus, qmsim::proto::kBusImage, w, &response, true, &fd);
        if (e != ERROR_SUCCESS && fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        // A refusal stands for the plug; a service out of reach may be asked again.
        if (e != ERROR_SERVICE_NOT_ACTIVE)
            m_fds[plugId] = fd;
        return fd;
    }

private:
    std::mutex m_lock;
    unsigned m_generation = 0;
    std::map<uint64_t, int> m_fds;
};

Images& images() {
    static auto* i = new Images; // used by threads that may outlive static destruction
    return *i;
}

// Moves a granted data phase between `buffer` (the caller's, or the data window) and the
// image; false when the image could not be read or written.
bool moveGranted(int image, const qmsim::ScsiRequest& request, uint8_t* buffer, uint64_t offset,
                 size_t length) {
    const bool out = request.direction == qmsim::DataDirection::Out;
    size_t done = 0;
    while (done < length) {
        off_t at = static_cast<off_t>(offset + done);
        ssize_t n = out ? ::pwrite(image, buffer + done, length - done, at)
                        : ::pread(image, buffer + done, length - done, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && !out) {
            std::memset(buffer + done, 0, length - done); // past the end of a sparse image
            return true;
        }
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The data window of a CD sector write that carried its data there: cleared as soon as its
// bytes are in the image, and at the latest when the exchange ends.
struct WindowClear {
    uint8_t* window = nullptr;
    size_t length = 0;
    bool cleared = false; // a window was there and has been cleared
    void now() {
        if (window != nullptr && !cleared) {
            explicit_bzero(window, length);
            cleared = true;
        }
    }
    ~WindowClear() { now(); }
};

// A write granted ahead of its answer: the bytes go into the image while the service finishes
// the command, and a window they came from is cleared meanwhile too. Only a range the
// request's data covers is written.
class WriteAhead : public EarlyGrant {
public:
    WriteAhead(int image, const qmsim::ScsiRequest& request, uint8_t* buffer, WindowClear& clear)
        : m_image(image), m_request(request), m_buffer(buffer), m_clear(clear) {}
    void granted(uint64_t offset, uint64_t length) override {
        m_offset = offset;
        m_length = length;
        m_moved = length > 0 && length <= m_request.dataLength &&
                  moveGranted(m_image, m_request, m_buffer, offset, static_cast<size_t>(length));
        m_seen = true;
        if (m_moved)
            m_clear.now();
    }
    // Whether the answer's range is the one written ahead; then `ok` says whether it was.
    bool covers(uint64_t offset, size_t length, bool* ok) const {
        if (!m_seen || m_offset != offset || m_length != length)
            return false;
        *ok = m_moved;
        return true;
    }

private:
    int m_image;
    const qmsim::ScsiRequest& m_request;
    uint8_t* m_buffer;
    WindowClear& m_clear;
    bool m_seen = false, m_moved = false;
    uint64_t m_offset = 0, m_length = 0;
};

// A sector read or write the firmware grants: it checks the command as ever and names where in
// the image the data phase lies, and this driver moves the bytes itself, one copy, as a host
// controller's DMA would; a write may be granted ahead of the answer and moved meanwhile. A CD
// sector write `withData` also puts its data in the data window (a secure area deciphers it
// there): what the window then holds is moved, and cleared once it is in the image. False when
// the drive's image or the window cannot be had, or the firmware declined (it wants the data
// and was not given it: *error is ERROR_NOT_SUPPORTED); the caller sends the request otherwise.
bool sendGranted(const qmsim::DeviceBinding& b, const qmsim::ScsiRequest& request, bool withData,
                 qmsim::ScsiResult* result, DWORD* error) {
    int image = images().of(b.plugId);
    if (image < 0)
        return false;
    uint8_t* buffer = request.data;
    uint8_t* window = nullptr;
    if (withData) {
        window = threadDataWindow();
        if (!window)
            return false;
        std::memcpy(window, request.data, request.dataLength);
        buffer = window;
    }
    WindowClear clear{window, request.dataLength};
    thread_local Writer w;
    thread_local std::string response;
    w.data().clear();
    writeHeader(w, b, request);
    uint64_t offset = 0;
    const bool out = request.direction == qmsim::DataDirection::Out;
    WriteAhead ahead(image, request, buffer, clear);
    if (!exchange(
            withData ? qmsim::proto::kBusScsiGrantWindow : qmsim::proto::kBusScsiGrant, w, response, request,
            result, error, [&](Reader& r) { offset = r.u64(); }, out ? &ahead : nullptr)) {
        return *error != ERROR_NOT_SUPPORTED;
    }
    if (result->transferred == 0) {
        return true;
    }
    bool movedAhead = false;
    if (out && ahead.covers(offset, result->transferred, &movedAhead) && movedAhead) {
        return true;
    }
    // A window cleared after a write ahead no longer holds the bytes for another range.
    if (clear.cleared || !moveGranted(image, request, buffer, offset, result->transferred)) {
        result->status = qmsim::SCSI_STATUS_CHECK_CONDITION;
        result->sense = request.direction == qmsim::DataDirection::Out ? qmsim::sense::MediumWriteError
                                                                       : qmsim::sense::MediumReadError;
        result->transferred = 0;
    }
    return true;
}

// READ(10) and WRITE(10) with a data phase, and the CD image's sector writes: the transfers the
// firmware may grant.
bool sectorTransfer(const qmsim::ScsiRequest& request) {
    return request.dataLength > 0 &&
           (request.cdb[0] == 0x28 || request.cdb[0] == 0x2A || cdImageWrite(request));
}

// The plugs whose firmware declined a CD sector write granted without its data (a secure CD
// area deciphers it first), most recent first: a burn's later sectors go with their data at
// once instead of being declined one by one. A few plugs are enough for one thread.
class DataWantingPlugs {
public:
    bool has(uint64_t plugId) const {
        return std::find(m_plugs, m_plugs + kPlugs, plugId) != m_plugs + kPlugs;
    }
    void add(uint64_t plugId) {
        if (has(plugId))
            return;
        std::copy_backward(m_plugs, m_plugs + kPlugs - 1, m_plugs + kPlugs);
        m_plugs[0] = plugId;
    }

private:
    static constexpr size_t kPlugs = 4;
    uint64_t m_plugs[kPlugs] = {}; // 0 is no plug's number
};

thread_local DataWantingPlugs t_cdWritesWithData;

// A transfer the firmware may grant, sent as one; false when it went nowhere (the caller sends
// it otherwise). A CD sector write goes without its data, unless the plug's firmware declined
// that before: then, and when it declines now, with its data.
bool sendGrantable(const qmsim::DeviceBinding& b, const qmsim::ScsiRequest& request,
                   qmsim::ScsiResult* result, DWORD* error) {
    const bool cd = cdImageWrite(request);
    const bool withData = cd && t_cdWritesWithData.has(b.plugId);
    if (sendGranted(b, request, withData, result, error))
        return true;
    if (!cd || withData || *error != ERROR_NOT_SUPPORTED)
        return false;
    t_cdWritesWithData.add(b.plugId);
    *error = ERROR_SUCCESS;
    return sendGranted(b, request, true, result, error);
}

// The exchange with the data phase inline in the request or the answer.
DWORD sendInline(const qmsim::DeviceBinding& b, const qmsim::ScsiRequest& request,
                 qmsim::ScsiResult* result) {
    const bool out = request.direction == qmsim::DataDirection::Out && request.dataLength > 0;
    Writer w;
    writeHeader(w, b, request);
    w.bytes(out ? request.data : nullptr, out ? request.dataLength : 0);
    std::string response;
    std::string data;
    DWORD e;
    if (exchange(qmsim::proto::kBusScsi, w, response, request, result, &e,
                 [&](Reader& r) { data = r.str(); })) {
        if (data.size() > request.dataLength) {
            *result = transportFailure();
        } else if (!data.empty()) {
            std::memcpy(request.data, data.data(), data.size());
        }
    }
    return e;
}

DWORD sendToBus(const qmsim::DeviceBinding& b, const qmsim::ScsiRequest& request, qmsim::ScsiResult* result) {
    if (request.dataLength > qmsim::proto::kMaxScsiData || !request.cdb || request.cdbLength == 0 ||
        request.cdbLength > 16 || (request.dataLength > 0 && !request.data)) {
        *result = refusedRequest();
        return ERROR_SUCCESS;
    }
    DWORD e = ERROR_SUCCESS;
    if (sectorTransfer(request) && sendGrantable(b, request, result, &e)) {
        return e;
    }
    if (uint8_t* window = threadDataWindow()) {
        return sendWindowed(window, b, request, result);
    }
    return sendInline(b, request, result);
}

class BoundUnit : public ScsiTarget {
public:
    BoundUnit(qmsim::DeviceBinding binding, bool win9x) : m_binding(std::move(binding)), m_win9x(win9x) {}
    qmsim::ScsiResult executeScsi(const qmsim::ScsiRequest& request) override {
        qmsim::ScsiResult result;
        if (sendToBus(m_binding, request, &result) != ERROR_SUCCESS) {
            result = transportFailure();
        }
        return result;
    }
    DWORD tryExecuteScsi(const qmsim::ScsiRequest& request, qmsim::ScsiResult* result) override {
        return sendToBus(m_binding, request, result);
    }
    bool present() override { return busUnitPresent(m_binding.plugId, m_binding.unit) == ERROR_SUCCESS; }
    // Windows 9x has no pass-through; its storage driver takes the driver request instead.
    bool takesPassThrough() const override {
        return !m_win9x && m_binding.kind != qmsim::UnitKind::FixedDisk;
    }
    bool takesWin98Request() const override {
        return m_win9x && m_binding.kind != qmsim::UnitKind::FixedDisk;
    }

private:
    qmsim::DeviceBinding m_binding;
    bool m_win9x;
};

class MachineAspiBus : public AspiBus {
public:
    int adapterCount() override { return int(removableUnits().size()) + 1; }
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
    // Presence is checked by the service with each request: a unit that left answers
    // ERROR_DEV_NOT_EXIST then, which saves a round trip per command.
    return std::make_shared<BoundUnit>(device->binding(), currentProfile().isWindows9x());
}

std::shared_ptr<AspiBus> machineAspiBus() {
    static std::shared_ptr<AspiBus> bus = std::make_shared<MachineAspiBus>();
    return bus;
}

} // namespace qmplat
