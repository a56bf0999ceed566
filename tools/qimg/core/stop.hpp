// SPDX-License-Identifier: Apache-2.0
//
// A stop asked for from outside, by SIGINT or SIGTERM. The request is one atomic word, so
// the signal handler may set it. It is checked before each file, by the status callback
// (which then stops the library's operation), and before an output replaces its target,
// so that an interrupted run leaves complete outputs and no temporary files.
#pragma once

#include <string>

namespace qimgtool {

// Async-signal-safe.
void request_stop(int signal) noexcept;
// The signal that asked for the stop, or 0.
int stop_signal() noexcept;
// Forgets a stop asked for, so that a program that runs the command line again in the same
// process starts afresh.
void clear_stop() noexcept;
// Installs handlers for SIGINT and SIGTERM that call request_stop; a second signal ends the
// process at once, after removing every temporary file still registered below.
void install_stop_handlers();

// Temporary files that a signal ending the process must not leave behind. register_temp_file
// copies the name and returns a ticket for forget_temp_file (-1 when every place is taken; the
// file is then only removed by its owner). Both are thread-safe; removal in the handler uses
// only unlink(2).
int register_temp_file(const std::string& path);
void forget_temp_file(int ticket);

}  // namespace qimgtool
