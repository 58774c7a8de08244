#include "ZykLogMon.h"

#include "AppComponentFactory.h"
#include "AppLog.h"
#include "ZYKContainer.h"
#include "ZYKWaitWnd.h"

#include "SDK.h"

int ZykLogMonRun(LPCSTR serial, LPCSTR hostPath) {
    CAppComponentFactory factory(hostPath);
    CZYKFactoryHolder* holder = CZYKFactoryHolder::Instance();
    holder->SetFactory(&factory);
    unsigned int flags = 0;
    zyk::ZYKSDKInit(&flags);

    CZYKListener* listener = holder->CreateNotifyWindow();
    auto* window = dynamic_cast<CZYKWaitWnd*>(listener);
    if (window == nullptr) {
        APP_LOG_ERROR("ZykLogMonRun- no notification window");
    } else if (!window->ReadArguments(serial, hostPath)) {
        // Without a serial to wait for or a program to start again there is nothing to watch.
        APP_LOG_ERROR("ZykLogMonRun- missing serial or program path");
    } else if (!window->Run()) {
        APP_LOG_ERROR("ZykLogMonRun- the drives cannot be reached");
    }
    // The window, its client and the monitor dialog go first; then the proxies, whose handles
    // point to device objects the toolkit deletes when it stops.
    delete listener;
    CZYKContainer::Instance()->RemoveAll();
    zyk::ZYKSDKFini();
    holder->SetFactory(nullptr);
    return 0;
}
