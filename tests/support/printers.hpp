// SPDX-License-Identifier: Apache-2.0
//
// Comparisons and GoogleTest printers for the plain records, declared in the global namespace so that
// argument-dependent lookup finds them from inside the test macros.
#pragma once

#include <ostream>

#include "qimg/rect.h"

// Rectangles compare field by field in expectations.
inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

inline std::ostream& operator<<(std::ostream& os, const POINT& p) {
    return os << "(" << p.x << ", " << p.y << ")";
}
