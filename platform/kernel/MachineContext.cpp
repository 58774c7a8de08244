/*
 * Loads the machine folder and its profile on first use and keeps them in one process-wide record
 * behind one lock. The getters hand out copies, so a caller's value stays the same across a later
 * reload.
 */
#include "kernel/MachineContext.h"

#include <atomic>
#include <mutex>

namespace qmplat {

namespace {

struct Context {
    std::mutex lock;
    bool loaded = false;
    qmsim::MachineFolder folder{""};
    qmsim::Profile profile;
    std::atomic<double> scale{1.0};
    std::atomic<unsigned> generation{1};
};

Context& context() {
    static Context* c = new Context;
    return *c;
}

void ensureLoaded(Context& c) {
    if (c.loaded)
        return;
    c.folder = qmsim::MachineFolder::fromEnvironment();
    auto p = c.folder.loadProfile(nullptr);
    // A machine without a loadable profile gets the default one, so the pointer result is never
    // kept.
    c.profile = p ? *p : *qmsim::namedProfile(qmsim::defaultProfileName());
    c.scale = c.profile.timeScale();
    c.loaded = true;
}

} // namespace

qmsim::MachineFolder currentMachine() {
    Context& c = context();
    std::lock_guard<std::mutex> g(c.lock);
    ensureLoaded(c);
    return c.folder;
}

qmsim::Profile currentProfile() {
    Context& c = context();
    std::lock_guard<std::mutex> g(c.lock);
    ensureLoaded(c);
    return c.profile;
}

double currentTimeScale() {
    Context& c = context();
    {
        std::lock_guard<std::mutex> g(c.lock);
        ensureLoaded(c);
    }
    return c.scale;
}

unsigned machineGeneration() { return context().generation; }

void reloadMachineContext() {
    Context& c = context();
    std::lock_guard<std::mutex> g(c.lock);
    c.loaded = false;
    ensureLoaded(c);
    // Raised after the load and under the lock, so a caller that sees the new number also gets the
    // new profile.
    ++c.generation;
}

} // namespace qmplat
