// SPDX-License-Identifier: Apache-2.0
//
// A stop asked for from outside, by SIGINT or SIGTERM. The request is one atomic word, so
// the signal handler may set it. It is checked before each file, by the status callback
// (which then stops the library's operation), and before an output replaces its target,
// so that an interrupted run leaves complete outputs and no temporary files.
#pragma once

namespace qimgtool {

// Async-signal-safe.
void request_stop(int signal) noexcept;
// The signal that asked for the stop, or 0.
int stop_signal() noexcept;
// Installs handlers for SIGINT and SIGTERM that call request_stop; a second signal ends the
// process at once.
void install_stop_handlers();

}  // namespace qimgtool
