#include "HIDExec.h"

#include "HIDPacket.h"
#include "HIDReader.h"
#include "Logger.h"

#include <cstring>
#include <memory>

namespace zyk {

namespace {

// Machine milliseconds an exchange waits for one report; the reader gives up on a lost report
// well before, so this only guards against a reader that cannot run.
constexpr int REPORT_WAIT_MS = 30000;
constexpr int JOB_DONE_WAIT_MS = 60000;

// The exchange the calling thread runs: its reads come from its own queue only, so two
// devices in one process never receive each other's reports.
thread_local std::shared_ptr<CHIDExchange> t_exchange;

} // namespace

CHIDExecWin::CHIDExecWin() {
    CHIDReader::instance().ensureRunning();
}

CHIDExecWin::~CHIDExecWin() = default;

void CHIDExecWin::prepare(CHIDPacket& packet) {
    packet.bytes()[15] = 0;
}

bool CHIDExecWin::writeReport(const CHIDTarget& target, const BYTE* report, CHIDPacket&, DWORD expectedReports) {
    if (expectedReports > 0) {
        // Reports a broken earlier exchange left behind are not this exchange's answers.
        HidD_FlushQueue(target.readHandle);
        auto job = std::make_shared<CHIDExchange>(target.readHandle, expectedReports);
        CHIDReader& reader = CHIDReader::instance();
        if (!reader.ensureRunning() || !reader.push(job)) {
            return false;
        }
        // Queued before the report is written: the answer is read however fast it comes.
        t_exchange = job;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(target.writeHandle, report, REPORT_SIZE, &written, nullptr);
    return ok && written == REPORT_SIZE;
}

bool CHIDExecWin::readReport(HANDLE, BYTE* report, DWORD size) {
    std::shared_ptr<CHIDExchange> job = t_exchange;
    if (!job) {
        return false;
    }
    std::vector<BYTE> next;
    int r = job->reports.pop(next, REPORT_WAIT_MS);
    if (r < 0) {
        job->abandoned = true;
        job->reports.close(); // the retries end at once
        return false;
    }
    if (r == 0 || next.empty()) {
        return false;
    }
    std::memcpy(report, next.data(), size < next.size() ? size : next.size());
    return true;
}

void CHIDExecWin::endExchange() {
    std::shared_ptr<CHIDExchange> job = std::move(t_exchange);
    t_exchange.reset();
    if (!job) {
        return;
    }
    job->abandoned = true;
    // The reader must be done with this device's handle before the mutex is released, or
    // its late reads would take the next exchange's reports.
    if (!job->done.wait(JOB_DONE_WAIT_MS)) {
        ZYK_LOG_ERROR("CHIDExecWin - read job did not end");
    }
}

} // namespace zyk
