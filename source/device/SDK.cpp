#include "SDK.h"

#include "DebugOutputSink.h"
#include "DevicePoll.h"
#include "HIDHandleMgr.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "SDKInitFlags.h"
#include "Singleton.h"
#include "VersionFactory.h"
#include "WMListeningMgr.h"
#include "ZYKAPIFactory.h"
#include "ZYKSDK.h"

#include "win32.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace zyk {

namespace {

const char* const kLibraryVersion = "4.3.2.18";

CDebugOutputSink* g_pSink = nullptr;
std::once_flag g_sinkOnce;

void destroySink() {
    if (CLogger* logger = CLogger::Instance())
        logger->removeSink("ZYKSDK_LOG");
    delete g_pSink;
    g_pSink = nullptr;
}

// Registered after every singleton the poll thread uses, so it is destroyed first at exit:
// a process that ends without ZYKSDKFini stops polling before those singletons go.
class CPollStopAtExit {
public:
    ~CPollStopAtExit() {
        if (CDevicePoll::exists())
            CDevicePoll::Instance()->stop();
    }
};

std::atomic<bool> g_bStopRegistered{false};

} // namespace

const char* ZYKSDKGetVersion() {
    return kLibraryVersion;
}

const unsigned int* ZYKSDKGetInitFlags() {
    return sdkInitFlagsWord();
}

void ZYKSDKInit(const unsigned int* flags) {
    setSdkInitFlags(flags != nullptr ? *flags : 0u);
    std::call_once(g_sinkOnce, [] {
        g_pSink = new CDebugOutputSink;
        std::atexit(destroySink);
    });
    CLogger* logger = CLogger::Instance();
    if (logger != nullptr) {
        logger->addSink("ZYKSDK_LOG", g_pSink);
        logger->setFormat("[ZYKSDK] [%t][%T]: %M");
    }
    ZYK_LOG_INFO("ZYK SDK init, library version %s, process %d", kLibraryVersion, int(GetCurrentProcessId()));

    CPlatformFactory::Instance();
    CVersionFactory::Instance();
    CZYKAPIFactory::Instance();
    CZYKSDK::Instance();
    CDevicePoll::Instance()->resetImpl();
    // Here the transparent reconnection manager is created, once it exists.
    CHIDHandleMgr::Instance();
    // Here the system pop-up suppressor is created, once it exists.
    CWMListeningMgr::Instance();

    if (!g_bStopRegistered.exchange(true))
        registerAtExitDeleter(new CPollStopAtExit, 1);
}

void ZYKSDKFini() {
    // Polling stops before the shared HID handles and mutexes the poll thread uses are closed.
    CDevicePoll::Instance()->stop();
    CHIDHandleMgr::Instance()->closeAll();
    CDevicePoll::Instance()->clearEvents();
    // The handles given out by id would point at deleted objects: they become detached.
    if (CWMListeningMgr::exists())
        CWMListeningMgr::Instance()->detachAll();
    CZYKSDK::Instance()->destroyAllDevices();
    // The toolkit's queue of deferred calls would run here; nothing queues any.
    ZYK_LOG_INFO("ZYK SDK fini, process %d", int(GetCurrentProcessId()));
}

} // namespace zyk
