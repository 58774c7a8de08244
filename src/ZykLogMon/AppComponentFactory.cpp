/*
 * Creates the monitor's concrete classes behind their abstract interfaces, so code that works
 * through the factory holder need not know them.
 */
#include "AppComponentFactory.h"

#include "ZYKProxy.h"
#include "ZYKSingleClient.h"
#include "ZYKWaitWnd.h"
#include "ZykLogMonDlg.h"

CAppComponentFactory::CAppComponentFactory(LPCSTR hostPath)
    : m_strHostPath(hostPath != nullptr ? hostPath : "") {}

IZYKClient* CAppComponentFactory::CreateClient() {
    return new CZYKSingleClient();
}

CZYKListener* CAppComponentFactory::CreateNotifyWindow() {
    return new CZYKWaitWnd();
}

IZYKMonitor* CAppComponentFactory::CreateMonitor() {
    return new CZykLogMonDlg(m_strHostPath);
}

CZYKProxy* CAppComponentFactory::CreateProxy() {
    return new CZYKProxy();
}
