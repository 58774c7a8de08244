/*
 * Turns device events into window messages that carry a small number in place of a handle. The
 * listener of a window asks the single manager for the device's id and posts it; the client later
 * trades the id for the stored handle. One lock guards both the id table and the listener list,
 * while listeners are created and deleted outside it. The free functions at the end forward to the
 * manager.
 */
#include "WMListeningMgr.h"

#include "Logger.h"

#include <algorithm>
#include <new>

namespace zyk {

CHWNDListener::CHWNDListener(HWND window) : m_hWnd(window) {
    startListening();
}

CHWNDListener::~CHWNDListener() {
    // Off every list before this object goes: the poll thread may be calling it meanwhile.
    stopListening();
}

void CHWNDListener::deviceConnected(const CZYK& device) {
    post(WM_ZYK_DEVICE_CONNECTED, device);
}

void CHWNDListener::deviceDisconnected(const CZYK& device) {
    post(WM_ZYK_DEVICE_DISCONNECTED, device);
}

void CHWNDListener::deviceReconnected(const CZYK& device) {
    post(WM_ZYK_DEVICE_RECONNECTED, device);
}

// The message carries the id by value, so it does not depend on the event's device reference,
// which may be gone when the window reads its queue.
void CHWNDListener::post(UINT message, const CZYK& device) {
    // The id is issued even when the window is gone.
    uint32_t id = CWMListeningMgr::Instance()->getCZYKId(device);
    if (!IsWindow(m_hWnd))
        return;
    if (!PostMessageA(m_hWnd, message, static_cast<WPARAM>(id), 0))
        ZYK_LOG_ERROR("CHWNDListener::post - PostMessage failed, error %u",
                      static_cast<unsigned>(GetLastError()));
}

CWMListeningMgr::~CWMListeningMgr() {
    std::list<CHWNDListener*> listeners;
    {
        CWinCriticalSectionLock guard(m_lock);
        // The list is emptied under the lock and the listeners are deleted after it is released,
        // since a listener's destructor stops listening and can wait for a poll thread that needs
        // this lock.
        listeners.swap(m_listeners);
    }
    for (CHWNDListener* listener : listeners)
        delete listener;
}

void CWMListeningMgr::addHWNDListener(HWND window) {
    ZYK_LOG_TRACE("CWMListeningMgr::addHWNDListener - enter");
    auto sameWindow = [window](const CHWNDListener* listener) { return listener->window() == window; };
    bool present = false;
    {
        CWinCriticalSectionLock guard(m_lock);
        // This first look only spares building a listener for a known window. The lock is released
        // afterwards, so the check is repeated before linking.
        present = std::any_of(m_listeners.begin(), m_listeners.end(), sameWindow);
    }
    if (!present) {
        // Built outside the lock: its constructor starts polling and queues its registration.
        CHWNDListener* listener = new (std::nothrow) CHWNDListener(window);
        if (listener == nullptr) {
            ZYK_LOG_ERROR("CWMListeningMgr::addHWNDListener - out of memory");
        } else {
            bool linked = false;
            {
                CWinCriticalSectionLock guard(m_lock);
                if (std::none_of(m_listeners.begin(), m_listeners.end(), sameWindow)) {
                    m_listeners.push_back(listener);
                    linked = true;
                }
            }
            // Another thread added the same window meanwhile: one listener per window.
            if (!linked)
                delete listener;
        }
    }
    ZYK_LOG_TRACE("CWMListeningMgr::addHWNDListener - leave");
}

void CWMListeningMgr::removeHWNDListener(HWND window) {
    ZYK_LOG_TRACE("CWMListeningMgr::removeHWNDListener - enter");
    CHWNDListener* found = nullptr;
    {
        CWinCriticalSectionLock guard(m_lock);
        auto it =
            std::find_if(m_listeners.begin(), m_listeners.end(),
                         [window](const CHWNDListener* listener) { return listener->window() == window; });
        if (it != m_listeners.end()) {
            found = *it;
            m_listeners.erase(it);
        }
    }
    // Deleted outside the lock: stopping takes the registration's and the core's locks.
    delete found;
    ZYK_LOG_TRACE("CWMListeningMgr::removeHWNDListener - leave");
}

// Returns a pointer into the map itself, not a copy. Map entries keep their address when others
// are added, and no code here erases one, so the pointer outlasts the lock.
CZYK* CWMListeningMgr::getCZYK(uint32_t id) {
    ZYK_LOG_TRACE("CWMListeningMgr::getCZYK - enter");
    CWinCriticalSectionLock guard(m_lock);
    auto found = m_ids.find(id);
    return found == m_ids.end() ? nullptr : &found->second;
}

// Searches by device equality, so a device seen again gets its earlier id. Search and insertion
// share one lock, so two threads cannot issue different ids for the same device.
uint32_t CWMListeningMgr::getCZYKId(const CZYK& device) {
    ZYK_LOG_TRACE("CWMListeningMgr::getCZYKId - enter");
    CWinCriticalSectionLock guard(m_lock);
    for (const auto& entry : m_ids)
        if (entry.second == device)
            return entry.first;
    // Entries are never removed, so the size plus one is always free: with ids 1 and 2 stored, the
    // next is 3. Erasing entries would break this. It also keeps 0 from being issued.
    uint32_t id = static_cast<uint32_t>(m_ids.size()) + 1;
    m_ids.emplace(id, device);
    return id;
}

void CWMListeningMgr::detachAll() {
    CWinCriticalSectionLock guard(m_lock);
    // Handles are detached in place, so pointers given out earlier by getCZYK see the change too.
    for (auto& entry : m_ids)
        entry.second.detach();
}

void ZYKSDKAddHWNDListener(HWND window) {
    CWMListeningMgr::Instance()->addHWNDListener(window);
}

void ZYKSDKRemoveHWNDListener(HWND window) {
    CWMListeningMgr::Instance()->removeHWNDListener(window);
}

CZYK* ZYKSDKGetCZYK(uint32_t id) {
    return CWMListeningMgr::Instance()->getCZYK(id);
}

} // namespace zyk
