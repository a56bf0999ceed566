// SPDX-License-Identifier: Apache-2.0
//
// Progress reporting. The caller's status callback is a per-thread setting (kernel.h). An
// operation that reports progress opens a StatusRecord, which remembers the callback
// installed at that moment, and reports percentages through it; inner operations run with
// the setting suspended and so report nothing. Any answer but SUCCESS stops the operation,
// which returns that answer; the last such answer on the thread is what StatusAbortQuery
// gives.
#pragma once

#include <cstdint>

#include "qimg/kernel.h"

namespace qimg {

struct StatusRecord {
    STATUSCALLBACK callback;  // the caller's callback when the record was opened
    void* userData;
    int32_t lastPercent;      // last percentage passed on, -1 before the first
    int32_t reserved[5];
};

int StatusReportBegin(StatusRecord* status);
// Passes percent (clamped to 0..100) to the recorded callback; SUCCESS without one.
int ReportStatus(StatusRecord* status, int percent);
// The answer that last stopped an operation on this thread, or SUCCESS when none did.
int StatusAbortQuery();

// A row scan reports a stop as kScanStopped. The scans' exports turn that into the answer
// that stopped them (StatusAbortQuery), or ERR_NOTHING_TO_TRIM when none is on record; any
// other result passes unchanged.
constexpr int kScanStopped = 2;
inline int ScanResult(int rc) {
    if (rc != kScanStopped) return rc;
    const int answer = StatusAbortQuery();
    return answer == SUCCESS ? ERR_NOTHING_TO_TRIM : answer;
}

// Percentages stepped over `total` units (rows, columns) from `first` to `last` percent,
// with a carried remainder: report() is called only when the percentage moves.
class ProgressSteps {
public:
    ProgressSteps(StatusRecord& status, int64_t total, int first = 0, int last = 100)
        : status_(status), total_(total > 0 ? total : 1), first_(first), span_(last - first) {}
    // Reports the first percentage.
    int start() { return ReportStatus(&status_, first_); }
    // One more unit done.
    int step() {
        ++done_;
        int percent = first_ + static_cast<int>(done_ * span_ / total_);
        if (percent == status_.lastPercent) return SUCCESS;
        return ReportStatus(&status_, percent);
    }

private:
    StatusRecord& status_;
    int64_t total_;
    int64_t done_ = 0;
    int first_;
    int64_t span_;
};

}  // namespace qimg
