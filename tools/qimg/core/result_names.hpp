// SPDX-License-Identifier: Apache-2.0
//
// Names and plain meanings of the library's result codes, for messages and reports.
#pragma once

#include <string>

namespace qimgtool {

// "ERR_NO_MEMORY", or "code -5" for a value the library does not define.
std::string result_name(int code);
// "out of memory": what the code means, in words.
std::string result_meaning(int code);
// "ERR_NO_MEMORY (-1): out of memory".
std::string describe_result(int code);

}  // namespace qimgtool
