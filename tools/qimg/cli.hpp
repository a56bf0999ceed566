// SPDX-License-Identifier: Apache-2.0
//
// The whole command line of qimg as one call.
#pragma once

namespace qimgtool {

// Parses argv as `qimg` would (argv[0] is the program name), runs the command and returns
// the exit status. Writes to stdout and stderr as the tool does.
int run_command_line(int argc, char** argv);

}  // namespace qimgtool
