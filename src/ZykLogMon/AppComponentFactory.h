// The factory of the monitor instance's pieces: the single client, the wait window, the
// monitor dialog and the device proxy. Installed in the factory holder by the monitor's run;
// each creation belongs to its caller.
#pragma once

#include "mfc/afxwin.h"

class CZYKListener;
class CZYKProxy;
class IZYKClient;
class IZYKMonitor;

class CAppComponentFactory {
public:
    // `hostPath`: given to the monitor dialog for its relaunch.
    explicit CAppComponentFactory(LPCSTR hostPath = "");
    virtual ~CAppComponentFactory() = default;

    virtual IZYKClient* CreateClient();
    virtual CZYKListener* CreateNotifyWindow();
    virtual IZYKMonitor* CreateMonitor();
    virtual CZYKProxy* CreateProxy();

    const CString& GetHostPath() const { return m_strHostPath; }

private:
    CString m_strHostPath;
};
