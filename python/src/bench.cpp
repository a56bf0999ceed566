// SPDX-License-Identifier: Apache-2.0
//
// A timing helper for bench/python_overhead.py: the library call alone, in this process,
// without Python in between, against which the binding's whole call is compared.
#include <qimg/resample.h>

#include <chrono>
#include <vector>

#include "native.hpp"

namespace qimgpy {
namespace {

// Seconds of each of `repetitions` calls of Q_MedianFilterBitmap(size) on a fresh copy of
// `page` (the copy made before the clock starts).
std::vector<double> time_median(const py::array& page, unsigned size, int repetitions) {
    qimgtool::Image master = image_from_array(page, PageFacts{});
    std::vector<double> seconds;
    py::gil_scoped_release release;
    for (int i = 0; i < repetitions; ++i) {
        BitmapHandle copy;
        if (int rc = DuplicateBitmap(&copy, &master.record(), sizeof(BitmapHandle)); rc != SUCCESS)
            fail_call("DuplicateBitmap", rc);
        qimgtool::Image work;
        work.adopt(copy);
        const auto start = std::chrono::steady_clock::now();
        const int rc = Q_MedianFilterBitmap(work.bitmap(), size);
        const auto end = std::chrono::steady_clock::now();
        if (rc != SUCCESS) fail_call("Q_MedianFilterBitmap", rc);
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    return seconds;
}

}  // namespace

void add_bench_functions(py::module_& module) {
    module.def("time_median", &time_median, py::arg("page"), py::arg("size"), py::arg("repetitions"),
               "Seconds of each Q_MedianFilterBitmap call on a fresh copy of the page (benchmarks).");
}

}  // namespace qimgpy
