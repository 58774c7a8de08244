/*
 * Sends SCSI commands through ASPI, loading wnaspi32.dll at run time. init must succeed before
 * Exec can send anything; until then, and after fini, Exec returns false. The module handle and
 * both function pointers are set and cleared together under m_lock. Exec holds the same lock for
 * the whole request, so fini cannot unload the module while one is pending.
 */
#include "SCSIExecWinMe.h"

#include "Logger.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zyk {

namespace {

// The atomic read makes the compiler fetch the byte again, not reuse the value seen before the
// wait.
BYTE loadStatus(const BYTE& field) {
    // ASPI completes a pending request from its own thread.
    return std::atomic_ref<const BYTE>(field).load(std::memory_order_acquire);
}

} // namespace

CSCSIExecWinMe::CSCSIExecWinMe()
    : m_hLibrary(nullptr), m_pSendASPI32Command(nullptr), m_pGetASPI32SupportInfo(nullptr) {}

CSCSIExecWinMe::~CSCSIExecWinMe() {
    fini();
}

bool CSCSIExecWinMe::init() {
    CWinCriticalSectionLock guard(m_lock);
    // A repeated call keeps the loaded module. After a failure everything is reset to null, so a
    // later call tries again from the start.
    if (m_hLibrary) {
        return true;
    }
    m_hLibrary = LoadLibraryA("wnaspi32.dll");
    if (m_hLibrary) {
        m_pSendASPI32Command =
            reinterpret_cast<PFN_SendASPI32Command>(GetProcAddress(m_hLibrary, "SendASPI32Command"));
        m_pGetASPI32SupportInfo =
            reinterpret_cast<PFN_GetASPI32SupportInfo>(GetProcAddress(m_hLibrary, "GetASPI32SupportInfo"));
    }
    if (m_pSendASPI32Command && m_pGetASPI32SupportInfo) {
        // The status is the second-lowest byte: an answer of 0x0102 has status 1 and two adapters.
        // A machine without adapters is accepted too, as the module itself works.
        BYTE status = HIBYTE(LOWORD(m_pGetASPI32SupportInfo()));
        if (status == SS_COMP || status == SS_NO_ADAPTERS) {
            ZYK_LOG_DEBUG("CSCSIExecWinMe::init - wnaspi32.dll loaded");
            return true;
        }
    }
    if (m_hLibrary) {
        FreeLibrary(m_hLibrary);
    }
    m_hLibrary = nullptr;
    m_pSendASPI32Command = nullptr;
    m_pGetASPI32SupportInfo = nullptr;
    ZYK_LOG_ERROR("CSCSIExecWinMe::init - failed to load wnaspi32.dll");
    return false;
}

void CSCSIExecWinMe::fini() {
    CWinCriticalSectionLock guard(m_lock);
    if (!m_hLibrary) {
        return;
    }
    FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
    m_pSendASPI32Command = nullptr;
    m_pGetASPI32SupportInfo = nullptr;
    ZYK_LOG_DEBUG("CSCSIExecWinMe::fini - wnaspi32.dll unloaded\n");
}

bool CSCSIExecWinMe::isLoaded() {
    CWinCriticalSectionLock guard(m_lock);
    return m_hLibrary != nullptr;
}

DWORD CSCSIExecWinMe::supportInfo() {
    CWinCriticalSectionLock guard(m_lock);
    if (!m_pGetASPI32SupportInfo) {
        ZYK_ASSERT_TEXT(false, "false");
        return 0;
    }
    DWORD info = m_pGetASPI32SupportInfo();
    // The range 256 to 511 is 0x0100 to 0x01FF, that is, status byte 1 with any adapter count. The
    // no-adapters status that init accepts therefore gives 0 here.
    return info >= 256 && info <= 511 ? info : 0;
}

void CSCSIExecWinMe::buildRequest(SRB_ExecSCSICmd& srb, HANDLE handle, const BYTE* cdb, DWORD cdbLength,
                                  BYTE* data, DWORD dataLength, BYTE direction, HANDLE event) {
    // Unpacks the address: handle 0x0302 means host adapter 2, target 3.
    const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(handle);
    std::memset(&srb, 0, sizeof srb);
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = BYTE(address & 0xFF);
    // The notify flag makes ASPI treat SRB_PostProc as an event to signal on completion; Exec
    // relies on it for its wait.
    srb.SRB_Flags = BYTE((direction != 0 ? SRB_DIR_IN : SRB_DIR_OUT) | SRB_EVENT_NOTIFY);
    srb.SRB_Target = BYTE((address >> 8) & 0xFF);
    srb.SRB_Lun = 0;
    srb.SRB_BufLen = data ? dataLength : 0;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = SENSE_LEN;
    // The length is capped at the size of CDBByte, which also bounds the copy below.
    srb.SRB_CDBLen = BYTE(std::min<DWORD>(cdbLength, sizeof srb.CDBByte));
    srb.SRB_PostProc = event;
    if (cdb) {
        std::memcpy(srb.CDBByte, cdb, srb.SRB_CDBLen);
    }
}

bool CSCSIExecWinMe::Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength,
                          BYTE direction, BYTE /*lun*/, DWORD* transferred) {
    CWinCriticalSectionLock guard(m_lock);
    if (transferred) {
        *transferred = 0;
    }
    ZYK_ASSERT_TEXT(handle != 0 && (int)(LONG_PTR)handle != -1, "handle != 0 && (int)handle != -1");
    if (!m_pSendASPI32Command) {
        return false;
    }
    // A manual-reset event stays signalled, so a completion that arrives before the wait begins is
    // not lost.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        return false;
    }
    SRB_ExecSCSICmd srb;
    buildRequest(srb, handle, cdb, cdbLength, data, dataLength, direction, event);
    ResetEvent(event);
    try {
        m_pSendASPI32Command(&srb);
        if (loadStatus(srb.SRB_Status) == SS_PENDING) {
            // The request and its sense area live on this stack frame, and ASPI writes to them
            // until it completes. Returning earlier would leave it writing into dead memory.
            WaitForSingleObject(event, INFINITE);
        }
    } catch (...) {
        ZYK_LOG_ERROR("CSCSIExecWinMe::Exec - Exception - SCSI execution failed");
        CloseHandle(event);
        return false;
    }
    CloseHandle(event);
    // Has to be read again: after a wait the status holds the final result in place of SS_PENDING.
    if (loadStatus(srb.SRB_Status) != SS_COMP) {
        return false;
    }
    if (transferred) {
        // ASPI reports no residual: a completed request counts as having moved all its data.
        *transferred = srb.SRB_BufLen;
    }
    return true;
}

} // namespace zyk
