/*
 * Sets up a complete simulated machine for one test and takes it down again. The constructor
 * writes the machine folder and its registry, points QMSIM_MACHINE at it, has the platform layer
 * reload, and then starts the service if asked. The environment variable is shared by the whole
 * process, so machines that overlap must be destroyed in reverse order of creation, as each one
 * puts back the value it found.
 */
#include "MachineFixture.h"

#include "TempDir.h"

#include "qmplatform/testing.h"
#include "sim/machine/DriveBus.h"
#include "sim/machine/RegistrySeed.h"
#include "sim/machine/Service.h"

#include <cstdlib>
#include <stdexcept>

namespace qmtest {

TempMachine::TempMachine(const std::string& profile) : TempMachine(MachineOptions{profile}) {}

TempMachine::TempMachine(const MachineOptions& options) {
    auto profile = qmsim::namedProfile(options.profile);
    if (!profile)
        throw std::invalid_argument("unknown profile " + options.profile);
    profile->administrator = options.administrator;
    profile->timeScaleText = options.timeScale;
    m_serverOptions = options.server;
    m_folder = qmsim::MachineFolder(makeTempDir("qmtest", options.parent));
    std::string error;
    if (!m_folder.create(*profile, &error))
        throw std::runtime_error(error);
    qmsim::RegistryStore store(m_folder.registryFile());
    store.load(nullptr);
    qmsim::seedRegistry(store, *profile);

    // getenv's pointer may not survive the setenv below, so the text is copied. The flag tells an
    // unset variable from an empty one, which the destructor has to restore differently.
    const char* old = std::getenv("QMSIM_MACHINE");
    m_hadOldMachine = old != nullptr;
    m_oldMachine = old ? old : "";
    setenv("QMSIM_MACHINE", m_folder.root().c_str(), 1);
    // Test processes and their children draw headless even where a display is set, unless a
    // test chooses the display itself.
    setenv("QMSIM_BACKEND", "headless", 0);
    // The reload comes after the variable is set and before the service starts, so that the
    // platform layer takes up the new folder.
    qmplat::reloadMachine();
    if (options.startService)
        startService();
}

TempMachine::~TempMachine() {
    // The service works in the folder, so it stops first; the folder goes last, once the platform
    // layer has reloaded with the old setting.
    stopService();
    if (m_hadOldMachine)
        setenv("QMSIM_MACHINE", m_oldMachine.c_str(), 1);
    else
        unsetenv("QMSIM_MACHINE");
    qmplat::reloadMachine();
    std::error_code ec;
    std::filesystem::remove_all(m_folder.root(), ec);
}

void TempMachine::startService() {
    if (m_server)
        return;
    // The test's own service does not end when idle: the fixture ends it.
    qmsim::ServerOptions options = m_serverOptions;
    options.idleTimeout = std::chrono::hours(24);
    m_server = std::make_unique<qmsim::Server>(m_folder, options);
    std::string error;
    if (m_server->start(&error) != qmsim::Server::StartResult::Started) {
        // Dropping the failed server keeps server() null and lets a later startService try again.
        m_server.reset();
        throw std::runtime_error("cannot start the machine service: " + error);
    }
}

void TempMachine::stopService() {
    if (!m_server)
        return;
    m_server->stop();
    m_server.reset();
    qmplat::reloadMachine();
}

void TempMachine::restartService() {
    stopService();
    startService();
}

void TempMachine::editProfile(const std::function<void(qmsim::Profile&)>& edit) {
    std::string error;
    auto profile = m_folder.loadProfile(&error);
    if (!profile)
        throw std::runtime_error(error);
    // The edit works on a freshly loaded copy; if it throws, the file keeps its old contents.
    edit(*profile);
    if (!profile->save(m_folder.profileFile(), &error))
        throw std::runtime_error(error);
    qmplat::reloadMachine();
}

std::shared_ptr<qmsim::DriveFirmware> TempMachine::pluggedFirmware(const std::string& name) {
    std::shared_ptr<qmsim::DriveFirmware> firmware;
    std::shared_ptr<qmsim::HidEndpoint> hid;
    if (m_server)
        m_server->service().bus().pluggedDrive(name, &firmware, &hid);
    return firmware;
}

} // namespace qmtest
