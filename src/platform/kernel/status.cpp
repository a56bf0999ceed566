// SPDX-License-Identifier: Apache-2.0
//
// The per-thread status callback setting and status records.
#include "platform/kernel/status.hpp"

#include <algorithm>

namespace qimg {
namespace {

// Keeps one callback setting and one last stop answer per thread. StatusReportBegin copies the
// setting into a record and ReportStatus calls through that copy, so a later SetStatusCallback
// leaves open records unchanged. An answer other than SUCCESS is both returned and kept for
// StatusAbortQuery.
struct CallbackSetting {
    STATUSCALLBACK callback = nullptr;
    void* userData = nullptr;
};
thread_local CallbackSetting t_setting;
thread_local int t_last_stop = SUCCESS;

}  // namespace

int StatusReportBegin(StatusRecord* status) {
    if (!status) return ERR_POINTER_NULL;
    *status = StatusRecord{};
    status->callback = t_setting.callback;
    status->userData = t_setting.userData;
    // No clamped percentage equals -1, so the first ProgressSteps::step reports even at 0 percent
    // if start was not called.
    status->lastPercent = -1;
    // Otherwise StatusAbortQuery would still give the stop of an earlier operation.
    t_last_stop = SUCCESS;
    return SUCCESS;
}

int ReportStatus(StatusRecord* status, int percent) {
    if (!status) return ERR_POINTER_NULL;
    percent = std::clamp(percent, 0, 100);
    // Stored even without a callback, because ProgressSteps compares against it to skip repeats.
    status->lastPercent = percent;
    if (!status->callback) return SUCCESS;
    int answer = status->callback(percent, status->userData);
    if (answer != SUCCESS) t_last_stop = answer;
    return answer;
}

int StatusAbortQuery() { return t_last_stop; }

}  // namespace qimg

extern "C" {

QIMG_API int SetStatusCallback(STATUSCALLBACK callback, void* userData, STATUSCALLBACK* previous,
                               void** previousUserData) {
    // The old pair is handed out before it is overwritten, so the caller can reinstall it later.
    if (previous) *previous = qimg::t_setting.callback;
    if (previousUserData) *previousUserData = qimg::t_setting.userData;
    qimg::t_setting.callback = callback;
    qimg::t_setting.userData = userData;
    return SUCCESS;
}

QIMG_API STATUSCALLBACK GetStatusCallback(void** userData) {
    if (userData) *userData = qimg::t_setting.userData;
    return qimg::t_setting.callback;
}

}  // extern "C"
