// Client interfaces through which long toolkit operations report completion and progress,
// and the wrappers through which the toolkit calls them.
#pragma once

#include "ZYKStatus.h"

namespace zyk {

class CStatusCallback {
public:
    virtual ~CStatusCallback() = default;
    virtual void onDone() = 0;
    virtual void onError(ZYKStatus code, const char* message) = 0;
};

class CProgressCallback {
public:
    virtual ~CProgressCallback() = default;
    // percent: the share of the whole job done since the last call.
    virtual void progress(int percent) = 0;
};

// Forwards to a client that may be null; whatever the client throws is swallowed.
class CStatusCallbackCaller : public CStatusCallback {
public:
    explicit CStatusCallbackCaller(CStatusCallback* client) : m_pClient(client) {}
    void onDone() override;
    void onError(ZYKStatus code, const char* message) override;
    CStatusCallback* getClient() const { return m_pClient; }

private:
    CStatusCallback* m_pClient;
};

// Forwards to a client that may be null; whatever the client throws is swallowed.
class CProgressCallbackCaller : public CProgressCallback {
public:
    explicit CProgressCallbackCaller(CProgressCallback* client) : m_pClient(client) {}
    void progress(int percent) override;
    CProgressCallback* getClient() const { return m_pClient; }

private:
    CProgressCallback* m_pClient;
};

} // namespace zyk
