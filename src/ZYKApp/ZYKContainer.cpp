/*
 * Turns the toolkit's device messages into client calls and keeps a proxy per drive in between. A
 * message reaches the notification window, whose handler looks up the device object by its id and
 * passes it to the listener; the listener updates the container and tells the client, using the
 * container's own serial text. Proxies and the client come from the factory holder, so the factory
 * has to be set before a listener is constructed. Holder and container are created on first use
 * and deleted through atexit. The container owns its proxies: a pointer from it is dead once its
 * entry is removed or replaced.
 */
#include "ZYKContainer.h"

#include "AppComponentFactory.h"
#include "AppLog.h"
#include "ZYKCatch.h"
#include "ZYKProxy.h"

#include "AccessHelperIds.h"
#include "WMListeningMgr.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// The serial is read into a buffer of 18 characters (16 and room to spare).
constexpr unsigned int kSerialBuffer = 18;

// The device's serial; false when it cannot be read or is empty.
bool readSerial(const zyk::CZYK* device, char (&serial)[kSerialBuffer]) {
    std::memset(serial, 0, sizeof(serial));
    if (device == nullptr)
        return false;
    unsigned int length = sizeof(serial);
    if (device->getSerialNumber(serial, length) != ZYK_OK)
        return false;
    // The toolkit is told a size of 18. The last byte is then set to zero here, so even an answer
    // that fills the buffer ends as text of at most 17 characters.
    serial[kSerialBuffer - 1] = '\0';
    return serial[0] != '\0';
}

CZYKFactoryHolder* g_holder = nullptr;
CZYKContainer* g_container = nullptr;

} // namespace

// ---- factory holder ---------------------------------------------------------------------

CZYKFactoryHolder* CZYKFactoryHolder::Instance() {
    if (g_holder == nullptr) {
        g_holder = new CZYKFactoryHolder();
        // Registered once, together with the creation. The lambda captures nothing, as atexit
        // takes a plain function pointer, and so works on the file's global.
        std::atexit([] {
            delete g_holder;
            g_holder = nullptr;
        });
    }
    return g_holder;
}

IZYKClient* CZYKFactoryHolder::CreateClient() {
    // The factory is looked up at the time of the call, so one set after the holder was made still
    // counts.
    return m_pFactory ? m_pFactory->CreateClient() : nullptr;
}

CZYKListener* CZYKFactoryHolder::CreateNotifyWindow() {
    return m_pFactory ? m_pFactory->CreateNotifyWindow() : nullptr;
}

IZYKMonitor* CZYKFactoryHolder::CreateMonitor() {
    return m_pFactory ? m_pFactory->CreateMonitor() : nullptr;
}

CZYKProxy* CZYKFactoryHolder::CreateProxy() {
    return m_pFactory ? m_pFactory->CreateProxy() : nullptr;
}

// ---- container --------------------------------------------------------------------------

CZYKContainer* CZYKContainer::Instance() {
    if (g_container == nullptr) {
        g_container = new CZYKContainer();
        std::atexit([] {
            delete g_container;
            g_container = nullptr;
        });
    }
    return g_container;
}

CZYKContainer::~CZYKContainer() {
    // Finds an empty map and does nothing if RemoveAll has already run.
    RemoveAll();
}

LPCSTR CZYKContainer::Add(const zyk::CZYK* device) {
    CZYKProxy* proxy = nullptr;
    try {
        proxy = CZYKFactoryHolder::Instance()->CreateProxy();
        if (proxy == nullptr)
            return nullptr;
        proxy->Attach(device);
        char serial[kSerialBuffer];
        if (!readSerial(device, serial)) {
            delete proxy;
            return nullptr;
        }
        // For a repeated serial the map entry stays and just its proxy is exchanged. Serial texts
        // handed out earlier therefore remain valid, while pointers to the old proxy do not.
        auto it = m_proxies.find(serial);
        if (it == m_proxies.end()) {
            it = m_proxies.emplace(serial, proxy).first;
        } else {
            if (it->second != proxy)
                delete it->second;
            it->second = proxy;
        }
        proxy = nullptr; // the container's now
        return it->first.c_str();
    }
    // After a caught exception control goes on to the delete below. It frees a proxy the map has
    // not taken over; once the map has it, the local pointer is null and the delete does nothing.
    ZYK_CATCH_ALL
    delete proxy;
    return nullptr;
}

CZYKProxy* CZYKContainer::Get(LPCSTR serial) const {
    if (serial == nullptr || serial[0] == '\0')
        return nullptr;
    try {
        auto it = m_proxies.find(serial);
        return it == m_proxies.end() ? nullptr : it->second;
    }
    ZYK_CATCH_ALL
    return nullptr;
}

CZYKProxy* CZYKContainer::FindProxy(const zyk::CZYK* device) const {
    if (device == nullptr)
        return nullptr;
    try {
        char serial[kSerialBuffer];
        // A readable serial settles the answer: if the map lacks it the result is null, and the
        // handles are not compared.
        if (readSerial(device, serial))
            return Get(serial);
        for (const auto& entry : m_proxies)
            if (entry.second != nullptr && entry.second->GetCZYK() == *device)
                return entry.second;
    }
    ZYK_CATCH_ALL
    return nullptr;
}

LPCSTR CZYKContainer::FindSerial(const zyk::CZYK* device) const {
    if (device == nullptr)
        return nullptr;
    try {
        char serial[kSerialBuffer];
        if (readSerial(device, serial)) {
            auto it = m_proxies.find(serial);
            // Answers the map's key and not the local buffer, which ends with this call.
            return it == m_proxies.end() ? nullptr : it->first.c_str();
        }
        for (const auto& entry : m_proxies)
            if (entry.second != nullptr && entry.second->GetCZYK() == *device)
                return entry.first.c_str();
    }
    ZYK_CATCH_ALL
    return nullptr;
}

void CZYKContainer::RemoveByDevice(const zyk::CZYK* device) {
    if (device == nullptr)
        return;
    try {
        char serial[kSerialBuffer];
        if (readSerial(device, serial)) {
            auto it = m_proxies.find(serial);
            if (it != m_proxies.end()) {
                delete it->second;
                m_proxies.erase(it);
            }
            return;
        }
        // Without a serial the whole map is walked, since the handle is not the key and more than
        // one entry may match.
        for (auto it = m_proxies.begin(); it != m_proxies.end();) {
            if (it->second != nullptr && it->second->GetCZYK() == *device) {
                delete it->second;
                // erase answers the entry that follows, so the loop must not advance again after a
                // removal.
                it = m_proxies.erase(it);
            } else {
                ++it;
            }
        }
    }
    ZYK_CATCH_ALL
}

void CZYKContainer::RemoveAll() {
    try {
        for (auto& entry : m_proxies)
            delete entry.second;
        m_proxies.clear();
    }
    ZYK_CATCH_ALL
}

// ---- listener ---------------------------------------------------------------------------

CZYKListener::CZYKListener(CZYKContainer* container) : m_pClient(nullptr), m_pContainer(container) {
    // The client is started from this constructor, before a derived listener is built. Without a
    // factory it stays null, and the three event methods below then return without touching the
    // container.
    m_pClient = CZYKFactoryHolder::Instance()->CreateClient();
    if (m_pClient != nullptr)
        m_pClient->Start();
}

CZYKListener::~CZYKListener() {
    delete m_pClient;
    m_pClient = nullptr;
}

bool CZYKListener::Run() {
    return true;
}

void CZYKListener::OnArrival(zyk::CZYK* device) {
    if (m_pClient == nullptr || m_pContainer == nullptr)
        return;
    LPCSTR serial = m_pContainer->Add(device);
    if (serial == nullptr)
        return;
    CZYKProxy* proxy = m_pContainer->Get(serial);
    // Accept decides just about the report. A declined drive stays in the container, so its
    // removal is still passed to the client.
    if (proxy != nullptr && Accept(proxy))
        m_pClient->OnArrived(serial);
}

void CZYKListener::OnRemoval(zyk::CZYK* device) {
    if (m_pClient == nullptr || m_pContainer == nullptr)
        return;
    // The client hears of it while the container's serial text still exists.
    LPCSTR serial = m_pContainer->FindSerial(device);
    // A drive the container does not hold causes no client call, and the removal below then finds
    // nothing.
    if (serial != nullptr)
        m_pClient->OnRemoved(serial);
    m_pContainer->RemoveByDevice(device);
}

void CZYKListener::OnReconnect(zyk::CZYK* device) {
    if (m_pClient == nullptr || m_pContainer == nullptr)
        return;
    // The toolkit may hand a new device object for the same serial: the proxy is made anew.
    m_pContainer->RemoveByDevice(device);
    // The answer is not needed here, because success is checked by looking the device up again. If
    // no new proxy was stored, the client hears nothing. Serial texts obtained before the removal
    // are no longer valid; the client gets the new entry's text.
    m_pContainer->Add(device);
    if (m_pContainer->FindProxy(device) != nullptr) {
        LPCSTR serial = m_pContainer->FindSerial(device);
        if (serial != nullptr)
            m_pClient->OnReconnected(serial);
    }
}

bool CZYKListener::Accept(CZYKProxy*) {
    return true;
}

// ---- notification window ----------------------------------------------------------------

namespace {

const char kNotifyClass[] = "ZYKNotifyWnd";

bool registerNotifyClass() {
    WNDCLASSA cls;
    // The class is registered once per process, so a second window finds it here. On failure the
    // structure is cleared before it is filled in.
    if (GetClassInfoA(AfxGetInstanceHandle(), kNotifyClass, &cls))
        return true;
    std::memset(&cls, 0, sizeof(cls));
    // The default procedure is enough: MFC subclasses the window while creating it and routes its
    // messages through the message map.
    cls.lpfnWndProc = DefWindowProcA;
    cls.hInstance = AfxGetInstanceHandle();
    cls.lpszClassName = kNotifyClass;
    return RegisterClassA(&cls) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The result is never null: an empty text stands in when there is no application object or no
// name.
LPCSTR applicationName() {
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->m_pszAppName != nullptr ? app->m_pszAppName : "";
}

} // namespace

BEGIN_MESSAGE_MAP(CZYKNotifyWnd, CWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_MESSAGE(zyk::WM_ZYK_DEVICE_CONNECTED, OnDeviceConnected)
ON_MESSAGE(zyk::WM_ZYK_DEVICE_DISCONNECTED, OnDeviceDisconnected)
ON_MESSAGE(zyk::WM_ZYK_DEVICE_RECONNECTED, OnDeviceReconnected)
END_MESSAGE_MAP()

CZYKNotifyWnd::CZYKNotifyWnd() : CZYKListener(CZYKContainer::Instance()) {}

CZYKNotifyWnd::~CZYKNotifyWnd() {
    // Destroyed here, while this class's handlers still run: WM_DESTROY unregisters it.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        DestroyWindow();
}

bool CZYKNotifyWnd::CreateNotifyWindow() {
    if (m_hWnd != nullptr)
        return true;
    if (!registerNotifyClass())
        return false;
    // The style lacks WS_VISIBLE, so the window stays hidden. For a child window the menu argument
    // carries the control id, here 1234.
    return CreateEx(0, kNotifyClass, applicationName(), WS_CHILD, 0, 0, 20, 20, ::GetDesktopWindow(),
                    reinterpret_cast<HMENU>(UINT_PTR(kControlId))) != FALSE;
}

bool CZYKNotifyWnd::Run() {
    if (!CanAccessDevices())
        return false;
    if (!CreateNotifyWindow()) {
        APP_LOG_ERROR("CZYKNotifyWnd::Run- cannot create the window, error %u", unsigned(GetLastError()));
        return false;
    }
    // Blocks and dispatches messages, so the device handlers below run from inside this call.
    RunModalLoop();
    return true;
}

bool CZYKNotifyWnd::CanAccessDevices() {
    // The static is initialised by the first call. Rights gained or lost later in the process do
    // not change the answer.
    static const bool access = ComputeDeviceAccess();
    return access;
}

// The tests run in order and the first success answers true: the Windows version, opening volume
// C:, then creating the access helper. False means that none of them succeeded.
bool CZYKNotifyWnd::ComputeDeviceAccess() {
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    if (GetVersionExA(&version)) {
        if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
            return true;
        if (version.dwMajorVersion == 6 && version.dwMinorVersion == 0)
            return true;
    }
    // Opening a volume for raw reading and writing normally needs administrator rights, so the
    // open itself is the test. Nothing is read or written and the handle is closed at once.
    HANDLE volume = CreateFileA("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume != INVALID_HANDLE_VALUE) {
        CloseHandle(volume);
        return true;
    }
    IUnknown* helper = nullptr;
    // COM must already be initialised on this thread, otherwise the creation fails and the answer
    // is false. Being able to create the object is the whole test, so it is released unused.
    HRESULT hr = CoCreateInstance(zyk::CLSID_ZYKAccessHelper, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                  zyk::IID_IZYKAccessHelper, reinterpret_cast<void**>(&helper));
    if (SUCCEEDED(hr) && helper != nullptr) {
        helper->Release();
        return true;
    }
    return false;
}

int CZYKNotifyWnd::OnCreate(LPCREATESTRUCTA create) {
    // MFC attaches the handle before WM_CREATE is dispatched, so m_hWnd is already valid here.
    zyk::ZYKSDKAddHWNDListener(m_hWnd);
    return CWnd::OnCreate(create);
}

void CZYKNotifyWnd::OnDestroy() {
    // Unregistered while the handle still names a window; MFC clears m_hWnd later, at
    // WM_NCDESTROY.
    zyk::ZYKSDKRemoveHWNDListener(m_hWnd);
    CWnd::OnDestroy();
}

LRESULT CZYKNotifyWnd::OnDeviceConnected(WPARAM id, LPARAM) {
    // The message carries an id and no pointer. An id for which the toolkit answers null is
    // dropped without a client call.
    if (zyk::CZYK* device = zyk::ZYKSDKGetCZYK(uint32_t(id)))
        OnArrival(device);
    return 0;
}

LRESULT CZYKNotifyWnd::OnDeviceDisconnected(WPARAM id, LPARAM) {
    if (zyk::CZYK* device = zyk::ZYKSDKGetCZYK(uint32_t(id)))
        OnRemoval(device);
    return 0;
}

LRESULT CZYKNotifyWnd::OnDeviceReconnected(WPARAM id, LPARAM) {
    if (zyk::CZYK* device = zyk::ZYKSDKGetCZYK(uint32_t(id)))
        OnReconnect(device);
    return 0;
}
