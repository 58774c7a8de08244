/*
 * Each job calls its stored member on its stored callback, or does nothing when either is null.
 */
#include "CallbackInvoker.h"

namespace zyk {

void CDoneCallbackInvoker::run() {
    if (m_pCallback != nullptr && m_pMember != nullptr)
        (m_pCallback->*m_pMember)();
}

void CErrorCallbackInvoker::run() {
    // The flag keeps a null message distinct from an empty one.
    if (m_pCallback != nullptr && m_pMember != nullptr)
        (m_pCallback->*m_pMember)(m_nCode, m_bHasMessage ? m_sMessage.c_str() : nullptr);
}

} // namespace zyk
