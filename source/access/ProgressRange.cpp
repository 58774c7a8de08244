#include "ProgressRange.h"

#include <cstdint>

namespace zyk {

void CProgressRange::progress(int percent) {
    if (m_pClient == nullptr)
        return;
    const long double share = static_cast<long double>(0.01f);
    long double product =
        static_cast<long double>(m_nHigh - m_nLow) * static_cast<long double>(percent & 0xFFFF) * share;
    m_nTotal += static_cast<int>(product);
    m_pClient->progress(static_cast<int16_t>(m_nLow + m_nTotal));
    if (percent == 100)
        m_nTotal = 0;
}

} // namespace zyk
