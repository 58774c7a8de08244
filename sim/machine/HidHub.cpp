/*
 * Gives programs numbered channels onto the HID endpoints of plugged drives and copies every input
 * report to the open channels of its plug. open installs one sink per plug, which calls deliver;
 * deliver fills the buffers and wakes the readers waiting in read. A removal on the bus marks
 * channels as gone, and later reads and writes report that. m_lock guards the channels and sinks,
 * but reports are sent to an endpoint without it, because the answers come back through deliver,
 * which takes it.
 */
#include "sim/machine/HidHub.h"

#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kDeviceNotConnected = 1167;
constexpr uint32_t kOperationAborted = 995;
} // namespace

HidHub::HidHub(DriveBus& bus) : m_bus(bus), m_alive(std::make_shared<bool>(true)) {
    // The observer must hold the flag weakly: a shared copy inside it would keep the flag alive
    // after the destructor resets its own.
    std::weak_ptr<bool> alive = m_alive;
    bus.addObserver([this, alive](const BusChange& change) {
        if (change.kind == BusChange::Removal && alive.lock())
            driveLeft(change.drive);
    });
}

HidHub::~HidHub() {
    // Reset first, so that a removal reported from here on no longer starts work on this hub. The
    // sinks also capture this and are detached next, since endpoints can outlive the hub.
    m_alive.reset();
    for (auto& [plugId, weak] : m_sinks)
        if (auto endpoint = weak.lock())
            endpoint->setInputSink(nullptr);
}

uint32_t HidHub::open(const std::string& path, uint32_t process, uint64_t* channel, HidIdentity* identity) {
    std::string drive;
    uint64_t plugId = 0;
    std::shared_ptr<HidEndpoint> endpoint = m_bus.hidInterface(path, &drive, &plugId);
    if (!endpoint)
        return win::kFileNotFound;
    *identity = endpoint->identity();
    bool needSink = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        Channel c;
        c.process = process;
        c.plugId = plugId;
        c.drive = drive;
        c.endpoint = endpoint;
        *channel = m_next++;
        // The channel is registered before the sink is installed, so the first report already
        // finds a buffer.
        m_channels.emplace(*channel, std::move(c));
        auto it = m_sinks.find(plugId);
        // A second handle on the same plug finds a live entry and installs nothing; the sink looks
        // channels up by plug, so it serves later handles too.
        needSink = it == m_sinks.end() || it->second.expired();
        if (needSink)
            m_sinks[plugId] = endpoint;
    }
    if (needSink)
        endpoint->setInputSink(
            [this, plugId](const HidReport& report, uint32_t delayMs) { deliver(plugId, report, delayMs); });
    // The drive may have left between finding it and registering the channel.
    if (m_bus.unitPresent(plugId, 0) != win::kSuccess)
        driveLeft(drive);
    return win::kSuccess;
}

void HidHub::deliver(uint64_t plugId, const HidReport& report, uint32_t delayMs) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& [id, c] : m_channels) {
            if (c.plugId != plugId || c.gone || c.closed)
                continue;
            // The 33rd unread report pushes out the first. Each channel is bounded separately, so
            // a slow reader loses only its own reports.
            if (c.buffer.size() == kInputBuffers)
                c.buffer.pop_front();
            c.buffer.push_back({report, delayMs});
        }
    }
    m_changed.notify_all();
}

void HidHub::driveLeft(const std::string& drive) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The name alone is not enough: the drive may already be back under a new plug id, and
        // channels of that plug must stay usable.
        for (auto& [id, c] : m_channels)
            if (c.drive == drive && m_bus.unitPresent(c.plugId, 0) != win::kSuccess) {
                c.gone = true;
                c.buffer.clear();
            }
    }
    m_changed.notify_all();
}

uint32_t HidHub::write(uint64_t channel, const uint8_t* report, size_t size) {
    std::shared_ptr<HidEndpoint> endpoint;
    std::string drive;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_channels.find(channel);
        if (it == m_channels.end() || it->second.closed)
            return win::kInvalidHandle;
        if (it->second.gone)
            return kDeviceNotConnected;
        // Copied so that the lock can be released before the report is sent. The mutex is not
        // recursive, so an answer delivered during the write would block on it, and the shared
        // pointer keeps the endpoint alive if the channel is closed meanwhile.
        endpoint = it->second.endpoint;
        drive = it->second.drive;
    }
    if (!endpoint->writeOutputReport(report, size))
        return kGenFailure;
    // The bus event is handled after the drive has taken the report, so the write succeeds
    // whatever the bus call answers.
    ScsiResult last = endpoint->lastResult();
    if (last.busEvent == BusEvent::Reenumerate) {
        // The command detached the drive: it comes back as a new plug, and handles on the old
        // one are disconnected as on a real bus.
        std::string error;
        m_bus.reenumerate(drive, &error);
    } else if (last.busEvent == BusEvent::Detach) {
        std::string error;
        m_bus.scheduleDetach(drive, last.leaveAfterMs, last.applyOnAttach, &error);
    }
    return win::kSuccess;
}

uint32_t HidHub::read(uint64_t channel, std::chrono::steady_clock::time_point deadline,
                      const std::function<bool()>& callerGone, HidReport* report, uint32_t* delayMs) {
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        // Looked up again on every turn, because waiting releases the lock and close or
        // processEnded may erase the channel. No reference to it may be kept across the wait.
        auto it = m_channels.find(channel);
        if (it == m_channels.end() || it->second.closed)
            return kOperationAborted;
        Channel& c = it->second;
        if (c.gone)
            return kDeviceNotConnected;
        // Checked before the deadline, so a read with no time left still gets a report that is
        // already queued.
        if (!c.buffer.empty()) {
            *report = c.buffer.front().report;
            *delayMs = c.buffer.front().delayMs;
            c.buffer.pop_front();
            return win::kSuccess;
        }
        auto now = std::chrono::steady_clock::now();
        // callerGone runs with m_lock held and must not call back into the hub.
        if (now >= deadline || (callerGone && callerGone()))
            return win::kWaitTimeout;
        // Wake up now and then to notice a caller that went away while waiting.
        m_changed.wait_for(
            lk, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
}

uint32_t HidHub::flush(uint64_t channel) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_channels.find(channel);
    if (it == m_channels.end() || it->second.closed)
        return win::kInvalidHandle;
    it->second.buffer.clear();
    return win::kSuccess;
}

uint32_t HidHub::close(uint64_t channel) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A reader waiting on this channel is woken below, no longer finds it and returns
        // operation aborted.
        if (m_channels.erase(channel) == 0)
            return win::kInvalidHandle;
    }
    m_changed.notify_all();
    return win::kSuccess;
}

void HidHub::processEnded(uint32_t process) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // erase returns the next entry, so the loop never advances an iterator to an erased one.
        for (auto it = m_channels.begin(); it != m_channels.end();)
            it = it->second.process == process ? m_channels.erase(it) : std::next(it);
    }
    m_changed.notify_all();
}

size_t HidHub::channelCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_channels.size();
}

} // namespace qmsim
