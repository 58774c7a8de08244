// Temporary machines for tests: a machine folder with a named profile, its service running in
// a thread of the test process, QMSIM_MACHINE pointing at it (for this process and the
// children it starts). Everything is removed when the machine goes.
#pragma once

#include "sim/machine/MachineFolder.h"
#include "sim/machine/Server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qmsim {
class DriveFirmware;
}

namespace qmtest {

struct MachineOptions {
    std::string profile = "xp-sp2";
    bool administrator = true;
    // Machine time runs 1000 times faster than real time unless a test asks otherwise.
    std::string timeScale = "1/1000";
    bool startService = true;
    // Limits of the test's service (its idle time is always a day: the fixture ends it).
    qmsim::ServerOptions server{};
    // The folder the machine is made in; empty: the temporary root of the tests.
    std::filesystem::path parent{};
};

class TempMachine {
public:
    explicit TempMachine(const std::string& profile = "xp-sp2");
    explicit TempMachine(const MachineOptions& options);
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const qmsim::MachineFolder& folder() const { return m_folder; }
    const std::filesystem::path& root() const { return m_folder.root(); }
    // The running service; null while it is stopped.
    qmsim::Server* server() { return m_server.get(); }

    void startService();
    // Ends the service; this process's connections are dropped with it.
    void stopService();
    void restartService();

    // The firmware of the drive of that name plugged in the running service; null when the
    // service is stopped or the drive is not plugged.
    std::shared_ptr<qmsim::DriveFirmware> pluggedFirmware(const std::string& name);

    // Changes the profile file; the service and this process see the change.
    void editProfile(const std::function<void(qmsim::Profile&)>& edit);

private:
    qmsim::MachineFolder m_folder{""};
    qmsim::ServerOptions m_serverOptions;
    std::unique_ptr<qmsim::Server> m_server;
    std::string m_oldMachine;
    bool m_hadOldMachine = false;
};

// A GoogleTest fixture with one TempMachine per test.
class MachineTest : public ::testing::Test {
protected:
    virtual MachineOptions machineOptions() const { return {}; }
    void SetUp() override { m_machine = std::make_unique<TempMachine>(machineOptions()); }
    void TearDown() override { m_machine.reset(); }
    TempMachine& machine() { return *m_machine; }

private:
    std::unique_ptr<TempMachine> m_machine;
};

} // namespace qmtest
