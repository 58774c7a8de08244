// Maps the percent increments of a toolkit job into a client's range [low, high].
#pragma once

#include "StatusCallback.h"

namespace zyk {

class CProgressRange : public CProgressCallback {
public:
    CProgressRange(CProgressCallback* client, int low, int high)
        : m_pClient(client), m_nLow(low), m_nHigh(high), m_nTotal(0) {}

    // Adds the share (percent of the whole job, low 16 bits) to the running total and reports
    // low + (high - low) * total / 100, truncated toward zero and taken as a 16-bit value. The
    // report is computed from the whole total, not added up from truncated steps, so it never
    // falls behind the shares, never falls and never passes high (the total is capped at 100).
    // A share of 100 ends the job: it reports high and the total starts again from 0.
    void progress(int percent) override;

    // The job has ended: reports high unless that was the last report. A job whose shares add
    // up to less than 100 (the formatter's do) still ends its range at high.
    void finish();

private:
    void report(int value);

    CProgressCallback* m_pClient;
    int m_nLow;
    int m_nHigh;
    int m_nTotal;
    bool m_bReported = false;
    int m_nLast = 0;
};

} // namespace zyk
