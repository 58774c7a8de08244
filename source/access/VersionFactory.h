// The access-mode factory: decides once whether this process has raw device access (mode 1)
// or not (mode 2) and hands out the command executor, sector I/O and device validators that
// fit. Cached objects belong to the factory.
#pragma once

#include "FactorySeams.h"
#include "Singleton.h"
#include "WinCriticalSection.h"

namespace zyk {

class CDeviceHandle;
class CDeviceParams;

class CVersionFactory {
public:
    enum { ACCESS_RAW = 1, ACCESS_NONE = 2 };
    enum { VALIDATOR_RAW = 0, VALIDATOR_HID = 1, VALIDATOR_DISK = 2, VALIDATOR_CD = 3 };

    static CVersionFactory* Instance() { return CSingleton<CVersionFactory, 3>::Instance(); }

    CVersionFactory();
    ~CVersionFactory();
    CVersionFactory(const CVersionFactory&) = delete;
    CVersionFactory& operator=(const CVersionFactory&) = delete;

    int accessMode() const { return m_nAccessMode; }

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
    int m_nAccessMode;
    CWinCriticalSection* m_pLock;
    CDeviceIdentifier* m_pValidator[4];
    bool m_bValidatorsMade;
    CZYKCommandSet* m_pCommandExecutor;
    bool m_bExecutorMade;
    CZYKCommandSet* m_pNoneExecutor;
    CSectorIO* m_pSectorIO;
};

} // namespace zyk
