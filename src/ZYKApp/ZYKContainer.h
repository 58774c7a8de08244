// The monitor instance's small device framework: the factory holder through which its pieces
// are made, the container of one proxy per connected drive keyed by serial number, the client
// interface of device events, the listener adapter that turns the toolkit's device messages
// into client calls, and the hidden notification window that receives those messages.
//
// Everything here runs on the thread of the monitor's message loop (the toolkit posts its
// messages to the window), so nothing has a lock.
#pragma once

#include "mfc/afxwin.h"

#include "ZYK.h"

#include <map>
#include <string>

class CAppComponentFactory;
class CZYKListener;
class CZYKProxy;
class IZYKMonitor;

// Abstract client of device events; the serial texts stay valid while the container holds the
// drive.
class IZYKClient {
public:
    virtual ~IZYKClient() = default;
    virtual void Start() = 0;
    virtual void OnArrived(LPCSTR serial) = 0;
    virtual void OnRemoved(LPCSTR serial) = 0;
    virtual void OnReconnected(LPCSTR serial) = 0;
};

// Process-wide holder of the component factory (not owned). Without a factory every creator
// answers null.
class CZYKFactoryHolder {
public:
    static CZYKFactoryHolder* Instance();
    virtual ~CZYKFactoryHolder() = default;

    void SetFactory(CAppComponentFactory* factory) { m_pFactory = factory; }
    CAppComponentFactory* GetFactory() const { return m_pFactory; }

    IZYKClient* CreateClient();
    CZYKListener* CreateNotifyWindow();
    IZYKMonitor* CreateMonitor();
    CZYKProxy* CreateProxy();

private:
    CZYKFactoryHolder() = default;
    CAppComponentFactory* m_pFactory = nullptr;
};

// Process-wide container of the proxies (owned), one per serial number.
class CZYKContainer {
public:
    static CZYKContainer* Instance();
    // Deletes every proxy it holds.
    virtual ~CZYKContainer();
    CZYKContainer(const CZYKContainer&) = delete;
    CZYKContainer& operator=(const CZYKContainer&) = delete;

    // A new proxy attached to the device, stored under its serial (replacing a proxy stored
    // under the same serial). Answers the container's own copy of the serial, valid while the
    // entry exists; null when the serial cannot be read (nothing is kept).
    LPCSTR Add(const zyk::CZYK* device);
    // The proxy stored under the serial; null for an empty or unknown serial.
    CZYKProxy* Get(LPCSTR serial) const;
    // The proxy of the device: by its serial when it can be read, else by its handle.
    CZYKProxy* FindProxy(const zyk::CZYK* device) const;
    // The container's serial text for the device, found the same way; null when not held.
    LPCSTR FindSerial(const zyk::CZYK* device) const;
    // Deletes the device's proxy and forgets it: by serial when it can be read, else every
    // entry whose proxy holds the same handle.
    void RemoveByDevice(const zyk::CZYK* device);
    // Deletes every proxy. Called before the toolkit stops, whose device objects the proxies'
    // handles point to.
    void RemoveAll();

private:
    CZYKContainer() = default;
    // Node-based: a key's text stays where it is while its entry exists.
    std::map<std::string, CZYKProxy*> m_proxies;
};

// Turns device events into client calls. Owns its client.
class CZYKListener {
public:
    // Stores the container, creates the client through the factory holder and starts it.
    explicit CZYKListener(CZYKContainer* container);
    virtual ~CZYKListener();
    CZYKListener(const CZYKListener&) = delete;
    CZYKListener& operator=(const CZYKListener&) = delete;

    // Runs the listener; the base answers true at once.
    virtual bool Run();
    virtual void OnArrival(zyk::CZYK* device);
    virtual void OnRemoval(zyk::CZYK* device);
    virtual void OnReconnect(zyk::CZYK* device);
    // Whether an arrived drive is reported to the client; the base takes every drive.
    virtual bool Accept(CZYKProxy* proxy);

    IZYKClient* GetClient() const { return m_pClient; }
    CZYKContainer* GetContainer() const { return m_pContainer; }

protected:
    IZYKClient* m_pClient;
    CZYKContainer* m_pContainer;
};

// The hidden window that receives the toolkit's device messages (WM_USER+292..294).
class CZYKNotifyWnd : public CWnd, public CZYKListener {
public:
    static constexpr UINT kControlId = 1234;

    CZYKNotifyWnd();
    ~CZYKNotifyWnd() override;

    // When the devices can be reached: creates the window (a hidden 20 x 20 child of the
    // desktop) and runs its modal loop until WM_QUIT, then answers true. Otherwise false at
    // once. The WM_QUIT that ended the loop stays posted.
    bool Run() override;
    // Creates the window without running the loop; false when it cannot be made.
    bool CreateNotifyWindow();

    // Whether the process may reach the drives; computed once per process.
    static bool CanAccessDevices();
    // The same question asked anew of the current machine.
    static bool ComputeDeviceAccess();

protected:
    int OnCreate(LPCREATESTRUCTA create);
    void OnDestroy();
    LRESULT OnDeviceConnected(WPARAM id, LPARAM);
    LRESULT OnDeviceDisconnected(WPARAM id, LPARAM);
    LRESULT OnDeviceReconnected(WPARAM id, LPARAM);

    DECLARE_MESSAGE_MAP()
};
