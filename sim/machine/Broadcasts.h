// Broadcasts from the machine to the windows of every process: device changes (drive units and
// device interfaces), power events, the end of the session and console session changes. Each is
// a sent message per window with a time limit: a window that does not answer in time is skipped
// (and so are the other windows of its thread for the rest of that broadcast), so no program can
// hang the machine. Broadcasts run one at a time, so every window sees them in order.
#pragma once

#include "sim/machine/WindowDirectory.h"

#include <string>
#include <vector>

namespace qmsim {

// Message and parameter values of the broadcasts (as the platform layer defines them).
namespace bcast {
constexpr uint32_t kQueryEndSession = 0x0011;
constexpr uint32_t kEndSession = 0x0016;
constexpr uint32_t kPowerBroadcast = 0x0218;
constexpr uint32_t kDeviceChange = 0x0219;
constexpr uint32_t kSessionChange = 0x02B1;
constexpr uint64_t kDeviceArrival = 0x8000;
constexpr uint64_t kDeviceRemoveComplete = 0x8004;
constexpr uint32_t kDevTypeVolume = 2;
constexpr uint32_t kDevTypeInterface = 5;
constexpr uint64_t kQuerySuspend = 0x0000;
constexpr uint64_t kQuerySuspendFailed = 0x0002;
constexpr uint64_t kSuspend = 0x0004;
constexpr uint64_t kResumeSuspend = 0x0007;
constexpr uint64_t kResumeAutomatic = 0x0012;
constexpr uint64_t kQueryDeny = 0x424D5144;
constexpr uint64_t kEndSessionLogoff = 0x80000000u;
constexpr uint64_t kConsoleConnect = 1;
constexpr uint64_t kConsoleDisconnect = 2;
// Machine time a window has to answer one broadcast message.
constexpr uint64_t kAnswerTimeoutMs = 5000;
} // namespace bcast

struct Delivery {
    uint32_t msg = 0;
    uint64_t wParam = 0;
    WindowEntry window;
    bool answered = false;
    uint64_t result = 0;
};

struct BroadcastReport {
    // False when a window refused a query (log-off, shut-down or suspend did not happen).
    bool wentAhead = true;
    std::vector<Delivery> deliveries;

    void write(proto::Writer& w) const;
    static BroadcastReport read(proto::Reader& r);
};

// WM_DEVICECHANGE with a DEV_BROADCAST_VOLUME to every top-level window. Call it after the
// drive state changed, without locks of the drive bus held: the windows' handlers query it.
BroadcastReport broadcastDeviceVolume(WindowDirectory& windows, bool arrival, uint32_t unitMask,
                                      uint16_t flags);
// WM_DEVICECHANGE with a DEV_BROADCAST_DEVICEINTERFACE_A to the windows registered for the
// interface class (`classGuid`: the 16 bytes of the GUID as laid out in memory).
BroadcastReport broadcastDeviceInterface(WindowDirectory& windows, bool arrival, const std::string& classGuid,
                                         const std::string& name);
// Log-off, shut-down, suspend, resume and console connect/disconnect.
BroadcastReport broadcastSystemEvent(WindowDirectory& windows, proto::SystemEvent event);

// The body of DEV_BROADCAST_VOLUME / DEV_BROADCAST_DEVICEINTERFACE_A as the platform lays them out.
std::string volumeBroadcastData(uint32_t unitMask, uint16_t flags);
std::string interfaceBroadcastData(const std::string& classGuid, const std::string& name);

} // namespace qmsim
