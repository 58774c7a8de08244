// Thread jobs that deliver a status callback's completion on a short-lived thread.
#pragma once

#include "StatusCallback.h"
#include "ThreadFunctor.h"

#include <string>

namespace zyk {

class CDoneCallbackInvoker : public CThreadFunctor {
public:
    typedef void (CStatusCallback::*DoneMember)();

    explicit CDoneCallbackInvoker(CStatusCallback* callback, DoneMember member = &CStatusCallback::onDone)
        : m_pCallback(callback), m_pMember(member) {}

    // Calls the member on the callback when both are set.
    void run() override;

private:
    CStatusCallback* m_pCallback;
    DoneMember m_pMember;
};

class CErrorCallbackInvoker : public CThreadFunctor {
public:
    typedef void (CStatusCallback::*ErrorMember)(ZYKStatus, const char*);

    // The message is copied: the job may run after the caller's text is gone.
    CErrorCallbackInvoker(CStatusCallback* callback, ZYKStatus code, const char* message,
                          ErrorMember member = &CStatusCallback::onError)
        : m_pCallback(callback), m_pMember(member), m_nCode(code),
          m_sMessage(message != nullptr ? message : ""), m_bHasMessage(message != nullptr) {}

    // Calls the member with the code and the message when callback and member are set.
    void run() override;

private:
    CStatusCallback* m_pCallback;
    ErrorMember m_pMember;
    ZYKStatus m_nCode;
    std::string m_sMessage;
    bool m_bHasMessage;
};

} // namespace zyk
