// SPDX-License-Identifier: Apache-2.0
//
// Benchmarks compared with a reference name their group: "Group/Case" is compared with
// "Group/reference", so each group carries its own bandwidth reference or peer.
#pragma once

#include <string>

namespace qimg::bench {

inline std::string reference_of(const std::string& name) {
    const auto slash = name.find('/');
    if (slash == std::string::npos) return {};
    return name.substr(0, slash) + "/reference";
}

}  // namespace qimg::bench
