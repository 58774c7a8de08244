/*
 * Connects Win32 handles with SCSI targets and chooses the ASPI bus. A target is wrapped in a
 * kernel object that forwards each call to it, so that it can sit in the handle table. Going back,
 * a handle resolves to its own object if that is a target, and otherwise to the unit the drive bus
 * bound to it. The ASPI bus is the machine's own unless another has been set.
 */
#include "devices/ScsiTransport.h"
#include "kernel/HandleTable.h"

#include <mutex>

namespace qmplat {

namespace {

// A handle-table entry for a target that is not itself a kernel object.
class ScsiTargetObject : public KernelObject, public ScsiTarget {
public:
    explicit ScsiTargetObject(std::shared_ptr<ScsiTarget> target) : m_target(std::move(target)) {}
    const char* typeName() const override { return "Device"; }
    qmsim::ScsiResult executeScsi(const qmsim::ScsiRequest& request) override {
        return m_target->executeScsi(request);
    }
    bool takesPassThrough() const override { return m_target->takesPassThrough(); }
    bool takesWin98Request() const override { return m_target->takesWin98Request(); }

private:
    std::shared_ptr<ScsiTarget> m_target;
};

std::mutex g_busLock;
std::shared_ptr<AspiBus> g_bus;

} // namespace

HANDLE openScsiTargetHandle(std::shared_ptr<ScsiTarget> target) {
    if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return insertHandle(std::make_shared<ScsiTargetObject>(std::move(target)));
}

std::shared_ptr<ScsiTarget> scsiTargetOf(HANDLE handle) {
    std::shared_ptr<KernelObject> object = lookupHandle(handle);
    if (!object) {
        return nullptr;
    }
    // The cast also accepts other kernel objects that implement ScsiTarget themselves, not just
    // the wrapper above.
    if (auto target = std::dynamic_pointer_cast<ScsiTarget>(object)) {
        return target;
    }
    return busScsiTargetOf(handle);
}

void setAspiBus(std::shared_ptr<AspiBus> bus) {
    std::lock_guard<std::mutex> g(g_busLock);
    g_bus = std::move(bus);
}

// Setting a null bus restores the machine's. That one is fetched after g_busLock is released.
std::shared_ptr<AspiBus> aspiBus() {
    {
        std::lock_guard<std::mutex> g(g_busLock);
        if (g_bus) {
            return g_bus;
        }
    }
    return machineAspiBus();
}

} // namespace qmplat
