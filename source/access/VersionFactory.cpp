#include "VersionFactory.h"

#include "ZYKCommandSet.h"

#include "SectorIO.h"

#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "SDKInitFlags.h"
#include "SDKUtils.h"

namespace zyk {

CVersionFactory::CVersionFactory()
    : m_nAccessMode(0), m_pLock(new CWinCriticalSection), m_pValidator{}, m_bValidatorsMade(false),
      m_pCommandExecutor(nullptr), m_bExecutorMade(false), m_pNoneExecutor(nullptr), m_pSectorIO(nullptr) {
    m_nAccessMode = CSDKUtils::isPrivilegedAccess() ? ACCESS_RAW : ACCESS_NONE;
}

// FIXME: delete the cached executors, sector I/O and validators here once their classes are
// built (their creators answer null until then).
CVersionFactory::~CVersionFactory() {
    delete m_pCommandExecutor;
    delete m_pNoneExecutor;
    delete m_pSectorIO;
    delete m_pLock;
}

CommandSetKind CVersionFactory::commandSetKindFor(int accessMode, int deviceType) {
    if (accessMode == ACCESS_NONE)
        return deviceType == DEVICE_TYPE_HID ? CommandSetKind::HID : CommandSetKind::None;
    return CommandSetKind::SCSI;
}

int CVersionFactory::sectorIOKindFor(int accessMode) {
    if (accessMode == ACCESS_RAW)
        return static_cast<int>(SectorIOKind::SCSI);
    if (accessMode == ACCESS_NONE)
        return static_cast<int>(SectorIOKind::None);
    return -1;
}

int CVersionFactory::validatorFor(int deviceType, bool privileged) {
    if (deviceType == DEVICE_TYPE_HID)
        return VALIDATOR_HID;
    if (privileged)
        return VALIDATOR_RAW;
    return deviceType == DEVICE_TYPE_CDROM ? VALIDATOR_CD : VALIDATOR_DISK;
}

CZYKCommandSet* CVersionFactory::getCommandExecutor(const CDeviceHandle& handle) {
    if (!m_bExecutorMade) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (!m_bExecutorMade) {
            if (m_nAccessMode == ACCESS_RAW)
                m_pCommandExecutor = newCommandSet(CommandSetKind::SCSI);
            else if (m_nAccessMode == ACCESS_NONE)
                m_pCommandExecutor = newCommandSet(CommandSetKind::HID);
            else
                ZYK_ASSERT_TEXT(false, "false");
            m_pNoneExecutor = newCommandSet(CommandSetKind::None);
            m_bExecutorMade = true;
        }
    }
    if (m_nAccessMode == ACCESS_NONE) {
        int type = handle.params() != nullptr ? handle.params()->m_nDeviceType : DEVICE_TYPE_ANY;
        return commandSetKindFor(m_nAccessMode, type) == CommandSetKind::HID ? m_pCommandExecutor
                                                                             : m_pNoneExecutor;
    }
    return m_pCommandExecutor;
}

CSectorIO* CVersionFactory::getSectorIO() {
    if (m_pSectorIO == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (m_pSectorIO == nullptr) {
            int kind = sectorIOKindFor(m_nAccessMode);
            if (kind < 0) {
                ZYK_ASSERT_TEXT(false, "false");
                return nullptr;
            }
            m_pSectorIO = newSectorIO(static_cast<SectorIOKind>(kind));
        }
    }
    return m_pSectorIO;
}

CDeviceIdentifier* CVersionFactory::getValidator(const CDeviceParams& params) {
    if (!m_bValidatorsMade) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (!m_bValidatorsMade) {
            if (sdkInitFlags() & INIT_FLAG_IDENTIFY_LIST)
                m_pValidator[VALIDATOR_RAW] = newIdentifierList(newIdentifier(IdentifierKind::Inquiry),
                                                                newIdentifier(IdentifierKind::OEM),
                                                                newIdentifier(IdentifierKind::Serial));
            else
                m_pValidator[VALIDATOR_RAW] = newIdentifier(IdentifierKind::Inquiry);
            m_pValidator[VALIDATOR_HID] = newIdentifier(IdentifierKind::HID);
            m_pValidator[VALIDATOR_DISK] = newIdentifier(IdentifierKind::ValidatorDisk);
            m_pValidator[VALIDATOR_CD] = newIdentifier(IdentifierKind::ValidatorCD);
            m_bValidatorsMade = true;
        }
    }
    int which = validatorFor(params.m_nDeviceType, CSDKUtils::isPrivilegedAccess());
    if (which == VALIDATOR_HID)
        ZYK_ASSERT_TEXT(m_pValidator[VALIDATOR_HID] != nullptr, "m_pValidator[HID]");
    return m_pValidator[which];
}

CDevicePollImpl* CVersionFactory::createPollImpl() {
    if (m_nAccessMode == ACCESS_RAW || m_nAccessMode == ACCESS_NONE)
        return CPlatformFactory::Instance()->CreateHIDPollImpl();
    ZYK_ASSERT_TEXT(false, "false");
    return nullptr;
}

} // namespace zyk
