/*
 * Forwards status and progress reports to a client that may be absent. Without a client nothing
 * happens, and exceptions it throws are swallowed so they cannot unwind the reporting code.
 */
#include "StatusCallback.h"

namespace zyk {

void CStatusCallbackCaller::onDone() {
    if (m_pClient == nullptr)
        return;
    try {
        m_pClient->onDone();
    } catch (...) {
    }
}

void CStatusCallbackCaller::onError(ZYKStatus code, const char* message) {
    if (m_pClient == nullptr)
        return;
    try {
        m_pClient->onError(code, message);
    } catch (...) {
    }
}

void CProgressCallbackCaller::progress(int percent) {
    if (m_pClient == nullptr)
        return;
    try {
        m_pClient->progress(percent);
    } catch (...) {
    }
}

} // namespace zyk
