#include "HIDExec.h"

#include "DeviceHandle.h"
#include "DeviceParams.h"

#include "HIDHandleMgr.h"
#include "HIDPacket.h"
#include "Logger.h"
#include "ZYKHIDProtocol.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace zyk {

namespace {

WORD getLE16(const BYTE* p) {
    return WORD(p[0] | p[1] << 8);
}

// Ends the calling thread's exchange on every path out of exec.
class CExchangeEnd {
public:
    explicit CExchangeEnd(CHIDExec& exec) : m_exec(exec) {}
    ~CExchangeEnd() { m_exec.endExchange(); }
    CExchangeEnd(const CExchangeEnd&) = delete;
    CExchangeEnd& operator=(const CExchangeEnd&) = delete;

private:
    CHIDExec& m_exec;
};

} // namespace

CHIDExec::~CHIDExec() = default;

bool CHIDExec::readWithRetries(const CHIDTarget& target, BYTE* report) {
    int nTries = 0;
    bool ok = false;
    while (!ok && nTries <= MAX_READ_RETRIES) {
        std::memset(report, 0, REPORT_SIZE);
        ok = readReport(target.readHandle, report, REPORT_SIZE);
        if (!ok) {
            ++nTries;
        }
    }
    ZYK_ASSERT_TEXT(ok && nTries < MAX_READ_RETRIES, "nTries < MAX_READ_RETRIES");
    return ok;
}

bool CHIDExec::exec(CDeviceHandle& device, CHIDPacket& packet) {
    const CDeviceParams* params = device.params();
    if (params == nullptr || !device.isOpen()) {
        return false;
    }
    // Held for the whole exchange: a removal closing the device meanwhile leaves it open
    // until the exchange has ended.
    std::shared_ptr<CDeviceHandle> shared = CHIDHandleMgr::Instance()->acquireHandleOf(device);
    if (!shared || !shared->isOpen()) {
        return false;
    }
    CHIDTarget target{params->serialNumber(), device.handle(), shared->handle()};
    return exec(target, packet);
}

bool CHIDExec::exec(const CHIDTarget& target, CHIDPacket& packet) {
    // Held for the whole exchange, so that a closeAll meanwhile cannot destroy it under
    // the guard.
    std::shared_ptr<CNamedMutex> mutex = CHIDHandleMgr::Instance()->acquireMutexOf(target.serialNumber);
    if (!mutex) {
        return false;
    }
    CNamedMutexGuard lock(*mutex);
    if (!lock.isLocked()) {
        return false;
    }
    packet.setReportCount(CHIDPacket::REPORT_PAYLOAD);
    prepare(packet);

    BYTE report[REPORT_SIZE];
    std::memset(report, 0, sizeof report);
    std::memcpy(report + protocol::HID_PAYLOAD_OFFSET, packet.bytes(), CHIDPacket::size());

    // The reports that answer: the data reports that carry the data in (a length of a
    // multiple of 62 announces one report more than the drive sends), then the status.
    const bool in = packet.isDirectionIn();
    const DWORD dataReports = in ? packet.dataReports() : 0;
    const DWORD expected = (packet.isNoAnswer() ? 0 : 1) + dataReports;

    CExchangeEnd end(*this);
    if (!writeReport(target, report, packet, expected)) {
        ZYK_ASSERT_TEXT(false, "false");
        return false;
    }
    const DWORD length = packet.dataLength();
    BYTE* data = packet.data();
    if (!in) {
        for (DWORD offset = 0; offset < length && data; offset += CHIDPacket::REPORT_PAYLOAD) {
            std::memset(report, 0, sizeof report);
            DWORD piece = std::min<DWORD>(CHIDPacket::REPORT_PAYLOAD, length - offset);
            std::memcpy(report + protocol::HID_PAYLOAD_OFFSET, data + offset, piece);
            if (!writeReport(target, report, packet, 0)) {
                if (!packet.isNoAnswer()) {
                    ZYK_ASSERT_TEXT(false, "false");
                }
                return false;
            }
        }
    } else {
        for (DWORD offset = 0; offset < length; offset += CHIDPacket::REPORT_PAYLOAD) {
            if (!readWithRetries(target, report)) {
                return false;
            }
            DWORD piece = std::min<DWORD>(CHIDPacket::REPORT_PAYLOAD, length - offset);
            if (data) {
                std::memcpy(data + offset, report + protocol::HID_PAYLOAD_OFFSET, piece);
            }
        }
    }
    if (packet.isNoAnswer()) {
        return true;
    }
    if (!readWithRetries(target, report)) {
        return false;
    }
    return getLE16(report + protocol::HID_STATUS_CODE) == packet.code() &&
           getLE16(report + protocol::HID_STATUS_STATUS) == protocol::HID_STATUS_OK;
}

} // namespace zyk
