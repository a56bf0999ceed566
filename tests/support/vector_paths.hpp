// SPDX-License-Identifier: Apache-2.0
//
// Runs a kernel's table of cases through both builds of its vector code.
#pragma once

#include <gtest/gtest.h>

#include "platform/util/simd.hpp"

namespace qimg::test {

// Runs `body` with the vector paths on (the AVX2 build where the processor has it) and then
// off (the baseline build), each run under a trace naming the path, so that a failure says
// which build gave it. The switch is put back as it was afterwards.
template <class Body>
void on_both_paths(Body&& body) {
    for (const bool vectors : {true, false}) {
        SCOPED_TRACE(vectors ? "vector path" : "plain path");
        simd::VectorPathsScope path(vectors);
        body();
    }
}

}  // namespace qimg::test
