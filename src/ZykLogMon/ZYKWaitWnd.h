// The notification window of the monitor instance: waits 60 seconds for the expected drive,
// accepts only that drive, and ends the loop when it leaves.
#pragma once

#include "ZYKContainer.h"

class CZYKWaitWnd : public CZYKNotifyWnd {
public:
    static constexpr UINT_PTR kWaitTimer = 1025;
    static constexpr UINT kWaitMs = 60000;

    CZYKWaitWnd() = default;

    // Keeps the expected serial and the program path to start again; true when both are
    // non-empty.
    BOOL ReadArguments(LPCSTR serial, LPCSTR hostPath);
    const CString& GetExpectedSerial() const { return m_strSerial; }
    const CString& GetHostPath() const { return m_strHostPath; }

    // Removals of other drives are ignored; the expected drive's removal ends the loop.
    void OnRemoval(zyk::CZYK* device) override;
    // Only the expected drive; taking it stops the wait.
    bool Accept(CZYKProxy* proxy) override;

protected:
    int OnCreate(LPCREATESTRUCTA create);
    void OnTimer(UINT_PTR id);

    DECLARE_MESSAGE_MAP()

private:
    CString m_strSerial;
    CString m_strHostPath;
};
