/*
 * Counts merged events and readiness tries, and hands a ready arrival or removal to the poll
 * implementation with its state set first. Repeats raise the count before onRepeat runs, so
 * overrides see the new number. Device identity is decided here too, by drive mask or interface
 * path.
 */
#include "DeviceEvent.h"

#include "DevicePollImpl.h"

#include <cstring>

namespace zyk {

void CDeviceEvent::onEvent(const CDeviceEvent& other) {
    ++m_nCount;
    onRepeat(other);
}

bool CDeviceEvent::tryReady() {
    bool ready = TestReady();
    ++m_nRetries;
    return ready;
}

void CDeviceEventConnect::process(CDevicePollImpl& poll) {
    m_params.m_nState = 0;
    poll.DeviceConnected(m_params);
}

void CDeviceEventDisconnect::process(CDevicePollImpl& poll) {
    m_params.m_nState = ZYK_NOT_CONNECTED;
    poll.DeviceDisconnected(m_params);
}

bool isSameWinDevice(const CDeviceParams& mine, const CDeviceParams& other) {
    if (mine.m_nDriveMask != 0 || other.m_nDriveMask != 0)
        return mine.m_nDriveMask == other.m_nDriveMask;
    // Interface paths sit in the mode-0 slot.
    const char* a = mine.m_paths.m_szPath[0];
    const char* b = other.m_paths.m_szPath[0];
    // An empty path matches nothing, so two events without mask and path stay separate.
    return a[0] != 0 && std::strncmp(a, b, CDevicePaths::PATH_LEN) == 0;
}

} // namespace zyk
