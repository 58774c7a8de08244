#include "sim/machine/Service.h"

#include "sim/machine/Broadcasts.h"

#include <sys/stat.h>

namespace qmsim {

Service::Service(MachineFolder folder)
    : m_folder(std::move(folder)), m_registry(m_folder.registryFile()),
      m_bus(m_folder, m_registry, [this] { return profile(); }), m_hid(m_bus),
      m_windows([this] { return clock(); }), m_volumes(m_bus, m_folder.runDir() / "volumes"),
      m_programs(m_volumes, m_folder.runDir() / "programs", m_folder.root(), m_folder.driveC()),
      m_popups(m_windows, [this] { return profile(); }) {
    m_windows.setServicePoster([this](uint64_t hwnd, uint32_t msg, uint64_t wParam, uint64_t lParam) {
        return m_popups.posted(hwnd, msg, wParam, lParam);
    });
    registerSessionRequests(*this);
    registerRegistryRequests(*this);
    registerObjectRequests(*this);
    registerBusRequests(*this);
    registerHidRequests(*this);
    registerDriveRequests(*this);
    registerWindowRequests(*this);
    // Every unit that arrives or leaves is announced to the windows of every process, after the
    // bus shows the change (the windows' handlers ask it about the new state).
    m_bus.addObserver([this](const BusChange& change) {
        // The system's own windows open as a drive leaves, before the removal is announced.
        if (change.kind == BusChange::Removal && !change.quiet && !change.units.empty())
            m_popups.driveLeaving();
        // A drive with a HID interface also announces the interface to the windows registered
        // for the HID class: after its volumes, except for a drive coming back after a detach.
        auto announceHid = [&] {
            if (auto profile = m_bus.driveProfile(change.drive, nullptr); profile && profile->hid)
                broadcastDeviceInterface(m_windows, change.kind == BusChange::Arrival, hidClassGuidBytes(),
                                         hidInterfacePath(*profile));
        };
        if (change.hidFirst)
            announceHid();
        for (const BusUnit& unit : change.units) {
            if (unit.letter < 'A' || unit.letter > 'Z')
                continue;
            broadcastDeviceVolume(m_windows, change.kind == BusChange::Arrival, 1u << (unit.letter - 'A'), 0);
        }
        if (!change.hidFirst)
            announceHid();
    });
    registerVolumeRequests(*this);
    registerProgramRequests(*this);
}

Service::~Service() {
    m_bus.stopTimer();
}

bool Service::open(std::string* error) {
    auto p = m_folder.loadProfile(error);
    if (!p)
        return false;
    m_profile = *p;
    struct stat st;
    if (::stat(m_folder.profileFile().c_str(), &st) == 0)
        m_profileTime = st.st_mtim;
    return m_registry.load(error) && m_volumes.clearLeftovers(error) && m_bus.load(error);
}

Profile Service::profile() {
    std::lock_guard<std::mutex> g(m_profileLock);
    struct stat st;
    if (::stat(m_folder.profileFile().c_str(), &st) == 0 &&
        (st.st_mtim.tv_sec != m_profileTime.tv_sec || st.st_mtim.tv_nsec != m_profileTime.tv_nsec)) {
        // A profile that no longer parses keeps the last good one.
        if (auto p = m_folder.loadProfile(nullptr)) {
            m_profile = *p;
            m_profileTime = st.st_mtim;
            // Who may open the bus's devices follows the profile: answers tagged before are void.
            m_bus.state().advance();
        }
    }
    return m_profile;
}

void Service::registerFamily(proto::Family family, RequestHandler handler) {
    m_handlers.at(static_cast<size_t>(family)) = handler;
}

RequestHandler Service::handler(uint16_t family) const {
    return family < m_handlers.size() ? m_handlers[family] : nullptr;
}

void Service::sessionStarted(Session& session) {
    std::lock_guard<std::mutex> g(m_sessionLock);
    ++m_sessionsByProcess[session.process];
}

size_t Service::processCount() {
    std::lock_guard<std::mutex> g(m_sessionLock);
    return m_sessionsByProcess.size();
}

void Service::sessionEnded(Session& session) {
    if (!session.greeted)
        return;
    m_objects.sessionEnded(session.id);
    m_windows.sessionEnded(session);
    bool processGone = false;
    {
        std::lock_guard<std::mutex> g(m_sessionLock);
        auto it = m_sessionsByProcess.find(session.process);
        if (it != m_sessionsByProcess.end() && --it->second == 0) {
            m_sessionsByProcess.erase(it);
            processGone = true;
        }
    }
    if (processGone) {
        m_objects.processEnded(session.process);
        m_hid.processEnded(session.process);
        m_volumes.processEnded(session.process);
        m_hostShares.processEnded(session.process);
    }
}

} // namespace qmsim
