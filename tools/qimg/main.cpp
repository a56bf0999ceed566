// SPDX-License-Identifier: Apache-2.0
//
// qimg: the command line over the qimg library (cli.cpp).
#include "cli.hpp"

int main(int argc, char** argv) { return qimgtool::run_command_line(argc, argv); }
