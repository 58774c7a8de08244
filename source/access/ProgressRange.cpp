/*
 * Turns a job's percent shares into absolute positions for a client, which may be null; the last
 * report is remembered so finish() does not repeat it.
 */
#include "ProgressRange.h"

#include <cstdint>

namespace zyk {

namespace {

const int WHOLE = 100;

} // namespace

void CProgressRange::report(int value) {
    const int reported = static_cast<int16_t>(value);
    m_bReported = true;
    m_nLast = reported;
    m_pClient->progress(reported);
}

void CProgressRange::progress(int percent) {
    if (m_pClient == nullptr)
        return;
    const int share = percent & 0xFFFF;
    m_nTotal = share >= WHOLE - m_nTotal ? WHOLE : m_nTotal + share;
    // The wide type prevents overflow. Low 20, high 60, total 75 give 20 + 40 * 75 / 100 = 50.
    const long long span = static_cast<long long>(m_nHigh) - m_nLow;
    report(static_cast<int>(m_nLow + span * m_nTotal / WHOLE));
    if (percent == WHOLE)
        m_nTotal = 0;
}

void CProgressRange::finish() {
    if (m_pClient == nullptr)
        return;
    if (!m_bReported || m_nLast != static_cast<int16_t>(m_nHigh))
        report(m_nHigh);
    m_nTotal = 0;
}

} // namespace zyk
