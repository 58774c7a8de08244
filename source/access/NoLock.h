// Scope guard of the singletons whose creation needs no lock: same shape as a real guard,
// does nothing. The tag only tells the guards of different singleton types apart.
#pragma once

namespace zyk {

class CNoLock {
public:
    explicit CNoLock(const void* tag) : m_pTag(tag) {}
    CNoLock(const CNoLock&) = delete;
    CNoLock& operator=(const CNoLock&) = delete;

    const void* tag() const { return m_pTag; }

private:
    const void* m_pTag;
};

} // namespace zyk
