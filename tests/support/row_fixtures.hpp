// SPDX-License-Identifier: Apache-2.0
//
// A row context opened and prepared for a test, with a row buffer of T sized from the
// context (one spare element), closed by its guard on every path.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/util/row_context.hpp"

namespace qimg::test {

template <class T>
struct OpenedRows {
    RowContextGuard guard;
    std::vector<T> row;
    int open(BitmapHandle* b, int mode) {
        if (int rc = guard.begin(b, mode); rc != SUCCESS) return rc;
        row.assign(static_cast<size_t>(RowContextBufferSize(guard.get())) / sizeof(T) + 1, T{});
        return RowContextPrepare(guard.get());
    }
    int get(int y) { return RowContextGetRow(guard.get(), row.data(), y, nullptr, nullptr); }
    int put(int y) { return RowContextPutRow(guard.get(), row.data(), y, nullptr, nullptr); }
};

}  // namespace qimg::test
