// A device arrival or removal waiting in the poll implementation's list until it is ready.
#pragma once

#include "DeviceParams.h"

namespace zyk {

class CDevicePollImpl;

class CDeviceEvent {
public:
    enum { KIND_CONNECT = 1, KIND_DISCONNECT = 2 };
    enum { MAX_TRIES = 250 };

    explicit CDeviceEvent(int kind) : m_nCount(0), m_nRetries(0), m_nKind(kind) {}
    CDeviceEvent(const CDeviceEvent& other) = default;
    CDeviceEvent& operator=(const CDeviceEvent& other) = default;
    virtual ~CDeviceEvent() = default;

    // A later event of the same device merged into this one: count + 1, then onRepeat.
    virtual void onEvent(const CDeviceEvent& other);
    virtual bool TestReady() { return true; }
    virtual void process(CDevicePollImpl& poll) = 0;
    virtual bool isSameEvent(const CDeviceEvent& other) const = 0;
    virtual CDeviceEvent* clone() const = 0;
    virtual void onRepeat(const CDeviceEvent&) {}

    // TestReady, then one more try counted.
    bool tryReady();
    bool canRetry() const { return m_nRetries < MAX_TRIES; }
    // The event is dropped after this test.
    void giveUp() { m_nRetries = MAX_TRIES; }
    int getCount() const { return m_nCount; }
    int getRetries() const { return m_nRetries; }
    CDeviceParams& params() { return m_params; }
    const CDeviceParams& params() const { return m_params; }
    int kind() const { return m_nKind; }
    bool isConnect() const { return m_nKind == KIND_CONNECT; }
    bool isDisconnect() const { return m_nKind == KIND_DISCONNECT; }

protected:
    CDeviceParams m_params;
    int m_nCount;
    int m_nRetries;
    int m_nKind;
};

class CDeviceEventConnect : public CDeviceEvent {
public:
    CDeviceEventConnect() : CDeviceEvent(KIND_CONNECT) {}
    // Status 0, then the registry's arrival and the listeners.
    void process(CDevicePollImpl& poll) override;
};

class CDeviceEventDisconnect : public CDeviceEvent {
public:
    CDeviceEventDisconnect() : CDeviceEvent(KIND_DISCONNECT) {}
    // Status 300, then the registry's removal and the listeners.
    void process(CDevicePollImpl& poll) override;
};

// The rule by which two Windows events denote the same device: equal drive masks; for HID
// interfaces (no drive mask on either side) equal interface paths.
bool isSameWinDevice(const CDeviceParams& mine, const CDeviceParams& other);

} // namespace zyk
