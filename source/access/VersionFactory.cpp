/*
 * Picks command sets, sector I/O and validators by access mode and device type, and creates each
 * cached object on first use. Static functions turn mode and type into a kind, and that kind
 * indexes a cache slot. Callers read a filled slot without locking; m_pLock serves only to create
 * objects or drop validators. The destructor frees whatever the slots hold, so callers must not
 * delete what they are given.
 */
#include "VersionFactory.h"

#include "DeviceHandle.h"
#include "DeviceIdentifier.h"
#include "DeviceParams.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "SDKInitFlags.h"
#include "SDKUtils.h"
#include "SectorIO.h"
#include "ZYKCommandSet.h"

namespace zyk {

CVersionFactory::CVersionFactory()
    : m_nAccessMode(0), m_pLock(new CWinCriticalSection), m_pValidator{},
      m_bValidatorsMade(false), m_pCommandSets{nullptr, nullptr, nullptr}, m_pSectorIOs{nullptr, nullptr} {
    detect();
}

CVersionFactory::~CVersionFactory() {
    for (auto& set : m_pCommandSets)
        delete set.exchange(nullptr);
    for (auto& io : m_pSectorIOs)
        delete io.exchange(nullptr);
    deleteValidators();
    delete m_pLock;
}

// Takes no lock itself: forgetValidators calls it with the lock held, the destructor without.
void CVersionFactory::deleteValidators() {
    for (CDeviceIdentifier*& validator : m_pValidator) {
        delete validator;
        validator = nullptr;
    }
    m_bValidatorsMade = false;
}

void CVersionFactory::forgetValidators() {
    CWinCriticalSectionLock guard(*m_pLock);
    deleteValidators();
}

// Only the mode changes. The caches are indexed by kind, so a new mode selects another slot and
// leaves existing objects alone.
void CVersionFactory::detect() {
    m_nAccessMode = CSDKUtils::isPrivilegedAccess() ? ACCESS_RAW : ACCESS_NONE;
}

CZYKCommandSet* CVersionFactory::commandSet(CommandSetKind kind) {
    std::atomic<CZYKCommandSet*>& slot = m_pCommandSets[static_cast<int>(kind)];
    // Double-checked creation: the acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the finished object.
    CZYKCommandSet* set = slot.load(std::memory_order_acquire);
    if (set == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        // Another thread may have filled the slot while this one waited for the lock; without this
        // second look two objects would be made and one lost.
        set = slot.load(std::memory_order_relaxed);
        if (set == nullptr) {
            set = newCommandSet(kind);
            slot.store(set, std::memory_order_release);
        }
    }
    return set;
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

// HID wins over privilege, and privilege over the remaining types: a CD-ROM gets VALIDATOR_RAW
// when privileged, VALIDATOR_CD when not.
int CVersionFactory::validatorFor(int deviceType, bool privileged) {
    if (deviceType == DEVICE_TYPE_HID)
        return VALIDATOR_HID;
    if (privileged)
        return VALIDATOR_RAW;
    return deviceType == DEVICE_TYPE_CDROM ? VALIDATOR_CD : VALIDATOR_DISK;
}

CZYKCommandSet* CVersionFactory::getCommandExecutor(const CDeviceHandle& handle) {
    // Read once, so a concurrent detect cannot change the mode between the tests below.
    const int mode = m_nAccessMode;
    if (mode == ACCESS_RAW)
        return commandSet(CommandSetKind::SCSI);
    if (mode == ACCESS_NONE) {
        int type = handle.params() != nullptr ? handle.params()->m_nDeviceType : DEVICE_TYPE_ANY;
        return commandSet(commandSetKindFor(mode, type));
    }
    ZYK_ASSERT_TEXT(false, "false");
    return nullptr;
}

CSectorIO* CVersionFactory::getSectorIO() {
    int kind = sectorIOKindFor(m_nAccessMode);
    // Turned away before the cache is indexed, since -1 is no valid slot.
    if (kind < 0) {
        ZYK_ASSERT_TEXT(false, "false");
        return nullptr;
    }
    std::atomic<CSectorIO*>& slot = m_pSectorIOs[kind];
    CSectorIO* io = slot.load(std::memory_order_acquire);
    if (io == nullptr) {
        CWinCriticalSectionLock guard(*m_pLock);
        io = slot.load(std::memory_order_relaxed);
        if (io == nullptr) {
            io = newSectorIO(static_cast<SectorIOKind>(kind));
            slot.store(io, std::memory_order_release);
        }
    }
    return io;
}

CDeviceIdentifier* CVersionFactory::getValidator(const CDeviceParams& params) {
    if (!m_bValidatorsMade) {
        CWinCriticalSectionLock guard(*m_pLock);
        if (!m_bValidatorsMade) {
            // The init flags count only while the validators are being made; a later change has no
            // effect until forgetValidators.
            if (sdkInitFlags() & INIT_FLAG_IDENTIFY_LIST)
                m_pValidator[VALIDATOR_RAW] = newIdentifierList(newIdentifier(IdentifierKind::Inquiry),
                                                                newIdentifier(IdentifierKind::OEM),
                                                                newIdentifier(IdentifierKind::Serial));
            else
                m_pValidator[VALIDATOR_RAW] = newIdentifier(IdentifierKind::Inquiry);
            m_pValidator[VALIDATOR_HID] = newIdentifier(IdentifierKind::HID);
            m_pValidator[VALIDATOR_DISK] = newIdentifier(IdentifierKind::ValidatorDisk);
            m_pValidator[VALIDATOR_CD] = newIdentifier(IdentifierKind::ValidatorCD);
            // Set last, because readers skip the lock once it is true and must then find all four
            // pointers stored.
            m_bValidatorsMade = true;
        }
    }
    // Privilege is queried on each call here, not taken from m_nAccessMode.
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
