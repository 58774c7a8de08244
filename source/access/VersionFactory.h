// The access-mode factory: decides once whether this process has raw device access (mode 1)
// or not (mode 2) and hands out the command executor, sector I/O and device validators that
// fit. Cached objects belong to the factory.
#pragma once

#include "FactorySeams.h"
#include "Singleton.h"
#include "WinCriticalSection.h"

#include <atomic>

namespace zyk {

class CDeviceHandle;
class CDeviceParams;

class CVersionFactory {
public:
    enum { ACCESS_RAW = 1, ACCESS_NONE = 2 };
    enum { VALIDATOR_RAW = 0, VALIDATOR_HID = 1, VALIDATOR_DISK = 2, VALIDATOR_CD = 3 };

    static CVersionFactory* Instance() { return CSingleton<CVersionFactory, 1>::Instance(); }

    CVersionFactory();
    ~CVersionFactory();
    CVersionFactory(const CVersionFactory&) = delete;
    CVersionFactory& operator=(const CVersionFactory&) = delete;

    int accessMode() const { return m_nAccessMode; }
    // Decides the access mode again (the constructor does it once); for a process that moved
    // to another machine (tests). Executors already handed out stay valid.
    void detect();
    // Drops the validators, so that the next use makes them for the init flags then in force
    // (for a process that changes its flags, such as a test; not while another thread validates).
    void forgetValidators();

    // The variants each choice takes.
    static CommandSetKind commandSetKindFor(int accessMode, int deviceType);
    // -1 for a mode without sector I/O (an assertion is logged by getSectorIO).
    static int sectorIOKindFor(int accessMode);
    static int validatorFor(int deviceType, bool privileged);

    CZYKCommandSet* getCommandExecutor(const CDeviceHandle& handle);
    CSectorIO* getSectorIO();
    CDeviceIdentifier* getValidator(const CDeviceParams& params);
    CDevicePollImpl* createPollImpl();

private:
    CZYKCommandSet* commandSet(CommandSetKind kind);
    void deleteValidators();

    std::atomic<int> m_nAccessMode;
    CWinCriticalSection* m_pLock;
    CDeviceIdentifier* m_pValidator[4];
    std::atomic<bool> m_bValidatorsMade;
    // One command set per kind (SCSI, HID, none) and one sector I/O per kind (SCSI, none),
    // each made on first use and shared; indexed by the kind's value.
    std::atomic<CZYKCommandSet*> m_pCommandSets[3];
    std::atomic<CSectorIO*> m_pSectorIOs[2];
};

} // namespace zyk
