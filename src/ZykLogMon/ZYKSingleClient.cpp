/*
 * Follows one drive by its serial and passes its arrival, removal and return on to the monitor
 * object it owns. Start has to run before the first arrival, since a report is forwarded only when
 * that object exists. An empty m_szSerial means that no drive is followed, so after a removal the
 * next arrival may be another drive.
 */
#include "ZYKSingleClient.h"

#include <cstring>

CZYKSingleClient::CZYKSingleClient() : m_pMonitor(nullptr) {
    std::memset(m_szSerial, 0, sizeof(m_szSerial));
}

CZYKSingleClient::~CZYKSingleClient() {
    delete m_pMonitor;
    m_pMonitor = nullptr;
}

void CZYKSingleClient::Start() {
    if (m_pMonitor == nullptr)
        m_pMonitor = CZYKFactoryHolder::Instance()->CreateMonitor();
    if (m_pMonitor == nullptr)
        return;
    m_pMonitor->Create();
    m_pMonitor->Stop();
}

void CZYKSingleClient::OnArrived(LPCSTR serial) {
    if (serial == nullptr || serial[0] == '\0')
        return;
    if (m_szSerial[0] == '\0') {
        // Copy and comparisons both stop at 16 characters, so a longer serial still matches its
        // own cut copy.
        std::strncpy(m_szSerial, serial, sizeof(m_szSerial) - 1);
    } else if (std::strncmp(m_szSerial, serial, sizeof(m_szSerial) - 1) != 0) {
        // Another drive: this instance watches one drive only.
        ::PostQuitMessage(0);
        return;
    }
    if (m_pMonitor != nullptr)
        m_pMonitor->SetSerial(m_szSerial);
}

void CZYKSingleClient::OnRemoved(LPCSTR serial) {
    if (serial == nullptr || m_szSerial[0] == '\0' ||
        std::strncmp(m_szSerial, serial, sizeof(m_szSerial) - 1) != 0)
        return;
    std::memset(m_szSerial, 0, sizeof(m_szSerial));
    if (m_pMonitor != nullptr)
        m_pMonitor->Stop();
}

void CZYKSingleClient::OnReconnected(LPCSTR serial) {
    if (serial == nullptr || m_szSerial[0] == '\0' ||
        std::strncmp(m_szSerial, serial, sizeof(m_szSerial) - 1) != 0)
        return;
    if (m_pMonitor != nullptr)
        m_pMonitor->SetSerial(m_szSerial);
}
