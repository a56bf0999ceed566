// SPDX-License-Identifier: Apache-2.0
//
// The whole command line of qimg as one call.
#pragma once

#include <memory>

namespace CLI {
class Formatter;
}

namespace qimgtool {

// The tool's help formatter: option names without CLI11's flag markers, value lists as
// {a,b,c}, ranges as "INT 0..1024".
std::shared_ptr<CLI::Formatter> make_help_formatter();

// Parses argv as `qimg` would (argv[0] is the program name), runs the command and returns
// the exit status. Writes to stdout and stderr as the tool does.
int run_command_line(int argc, char** argv);

}  // namespace qimgtool
