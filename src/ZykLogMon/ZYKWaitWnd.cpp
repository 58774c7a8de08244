/*
 * Narrows the general notification window to a single serial. ReadArguments must come before the
 * window runs, because Accept and OnRemoval compare with the serial it keeps. The timer set in
 * OnCreate posts WM_QUIT unless Accept kills it first.
 */
#include "ZYKWaitWnd.h"

#include "ZYKProxy.h"

BEGIN_MESSAGE_MAP(CZYKWaitWnd, CZYKNotifyWnd)
ON_WM_CREATE()
ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CZYKWaitWnd::ReadArguments(LPCSTR serial, LPCSTR hostPath) {
    m_strSerial = serial != nullptr ? serial : "";
    m_strHostPath = hostPath != nullptr ? hostPath : "";
    return !m_strSerial.IsEmpty() && !m_strHostPath.IsEmpty();
}

int CZYKWaitWnd::OnCreate(LPCREATESTRUCTA create) {
    SetTimer(kWaitTimer, kWaitMs);
    return CZYKNotifyWnd::OnCreate(create);
}

void CZYKWaitWnd::OnTimer(UINT_PTR id) {
    if (id != kWaitTimer)
        return;
    // The expected drive did not come in time.
    KillTimer(kWaitTimer);
    ::PostQuitMessage(0);
}

bool CZYKWaitWnd::Accept(CZYKProxy* proxy) {
    if (proxy == nullptr)
        return false;
    CString serial = proxy->GetSerialNumber();
    if (serial.IsEmpty() || serial != m_strSerial)
        return false;
    if (m_hWnd != nullptr)
        KillTimer(kWaitTimer);
    return true;
}

void CZYKWaitWnd::OnRemoval(zyk::CZYK* device) {
    CString serial;
    {
        // The device is attached only to read its serial; the inner block ends the probe before
        // the base class handles the removal.
        CZYKProxy probe;
        probe.Attach(device);
        serial = probe.GetSerialNumber();
    }
    if (serial.IsEmpty() || serial != m_strSerial)
        return;
    CZYKNotifyWnd::OnRemoval(device);
    ::PostQuitMessage(0);
}
