// Maps the percent increments of a toolkit job into a client's range [low, high].
#pragma once

#include "StatusCallback.h"

namespace zyk {

class CProgressRange : public CProgressCallback {
public:
    CProgressRange(CProgressCallback* client, int low, int high)
        : m_pClient(client), m_nLow(low), m_nHigh(high), m_nTotal(0) {}

    // Adds (high - low) * percent / 100, truncated, to the running total and reports
    // low + total. The factor is the single-precision 0.01, which lies just below 0.01,
    // so a whole-number product comes out one less (clients rely on the reported values).
    // A percent of 100 ends the job: the total starts again from 0.
    void progress(int percent) override;

private:
    CProgressCallback* m_pClient;
    int m_nLow;
    int m_nHigh;
    int m_nTotal;
};

} // namespace zyk
