// The state one machine's service holds for all its processes, and the table of request
// handlers by family. Each family of requests lives in its own file (SessionRequests.cpp,
// RegistryRequests.cpp, ObjectRequests.cpp, ...) and is registered in the constructor.
#pragma once

#include "sim/machine/DataWindow.h"
#include "sim/machine/DriveBus.h"
#include "sim/machine/HidHub.h"
#include "sim/machine/HostShares.h"
#include "sim/machine/Mailbox.h"
#include "sim/machine/MachineClock.h"
#include "sim/machine/MachineFolder.h"
#include "sim/machine/NamedObjects.h"
#include "sim/machine/ProgramTable.h"
#include "sim/machine/Popups.h"
#include "sim/machine/Protocol.h"
#include "sim/machine/RegistryStore.h"
#include "sim/machine/WindowDirectory.h"
#include "sim/machine/VolumeTable.h"

#include <array>
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>

namespace qmsim {

// One client connection: one thread of one process.
struct Session {
    uint64_t id = 0;
    int fd = -1;
    uint32_t process = 0;
    uint32_t thread = 0;
    bool greeted = false;
    // Who connected (SO_PEERCRED at accept), and who sent the request being handled (the
    // kernel's credentials of its bytes): a hello must come from the process it names.
    int32_t peerPid = 0;
    uint32_t peerUid = 0;
    proto::FrameSender sender;
    // A descriptor passed with the request being handled (the handler takes it or the server
    // closes it afterwards), and the data window and mailbox the connection attached.
    int passedFd = -1;
    DataWindow window;
    Mailbox mailbox;
    // True while the request being handled is the mailbox's (not one from the socket).
    bool servingMailbox = false;
    // A descriptor to pass along with the answer to the request being handled (the server
    // closes it once sent).
    int answerFd = -1;
    // True when the client hung up (or broke the protocol by sending while it waits).
    std::function<bool()> gone;
};

class Service;
// Handles one request of a family: reads the body from `in` (a short body throws
// proto::ProtocolError), writes the response body to `out`, answers the status.
using RequestHandler = uint32_t (*)(Service& service, Session& session, uint16_t op, proto::Reader& in,
                                    proto::Writer& out);

class Service {
public:
    explicit Service(MachineFolder folder);
    // Ends the bus's timer first: its jobs announce changes to the window directory.
    ~Service();

    bool open(std::string* error);
    const MachineFolder& folder() const { return m_folder; }
    // The profile, read again when its file changed (people edit it by hand).
    Profile profile();
    MachineClock clock() { return MachineClock(profile().timeScale()); }
    RegistryStore& registry() { return m_registry; }
    NamedObjectTable& objects() { return m_objects; }
    DriveBus& bus() { return m_bus; }
    HidHub& hid() { return m_hid; }
    WindowDirectory& windows() { return m_windows; }
    VolumeTable& volumes() { return m_volumes; }
    ProgramTable& programs() { return m_programs; }
    HostShares& hostShares() { return m_hostShares; }
    PopupDesk& popups() { return m_popups; }

    void registerFamily(proto::Family family, RequestHandler handler);
    RequestHandler handler(uint16_t family) const;

    // Called once a session said hello, and when it ends (whatever way).
    void sessionStarted(Session& session);
    void sessionEnded(Session& session);
    // Processes with a session, the caller's own among them.
    size_t processCount();

    // Asked by a client (Session/Stop); the server ends once the request is answered.
    void requestStop() { m_stopRequested = true; }
    bool stopRequested() const { return m_stopRequested; }

private:
    MachineFolder m_folder;
    std::mutex m_profileLock;
    Profile m_profile;
    struct timespec m_profileTime {};
    RegistryStore m_registry;
    NamedObjectTable m_objects;
    DriveBus m_bus;
    HidHub m_hid;
    WindowDirectory m_windows;
    VolumeTable m_volumes;
    ProgramTable m_programs;
    HostShares m_hostShares;
    PopupDesk m_popups;
    std::array<RequestHandler, proto::kFamilyCount> m_handlers{};
    std::mutex m_sessionLock;
    std::map<uint32_t, int> m_sessionsByProcess;
    std::atomic<bool> m_stopRequested{false};
};

void registerSessionRequests(Service& service);
void registerRegistryRequests(Service& service);
void registerObjectRequests(Service& service);
void registerBusRequests(Service& service);
void registerHidRequests(Service& service);
void registerDriveRequests(Service& service);
void registerWindowRequests(Service& service);
void registerVolumeRequests(Service& service);
void registerProgramRequests(Service& service);

} // namespace qmsim
