// SPDX-License-Identifier: Apache-2.0
//
// GoogleTest printers for the plain records, declared in the global namespace so that
// argument-dependent lookup finds them from inside the test macros.
#pragma once

#include <ostream>

#include "qimg/rect.h"

inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

inline std::ostream& operator<<(std::ostream& os, const POINT& p) {
    return os << "(" << p.x << ", " << p.y << ")";
}
