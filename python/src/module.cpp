// SPDX-License-Identifier: Apache-2.0
//
// qimg._native: the library and the tool's core for the package qimg. The Python layer
// (python/qimg/*.py) gives the functions their names, keywords and documentation.
#include <qimg/kernel.h>

#include "native.hpp"

namespace {

pybind11::dict live_objects() {
    KernelCounters counters{};
    KernelGetCounters(&counters);
    pybind11::dict out;
    out["work_blocks"] = counters.WorkBlocks;
    out["shared_blocks"] = counters.SharedBlocks;
    out["bitmap_blocks"] = counters.BitmapBlocks;
    out["regions"] = counters.Regions;
    out["tracked_objects"] = counters.TrackedObjects;
    return out;
}

}  // namespace

PYBIND11_MODULE(_native, module) {
    module.doc() = "The qimg library and the qimg tool's core, for the package qimg.";
    qimgpy::register_failures(module);
    module.def("live_objects", &live_objects,
               "The library's live allocations and objects (leak checks): every count is 0 when "
               "no image is alive.");
    qimgpy::add_file_functions(module);
    qimgpy::add_tool_functions(module);
    qimgpy::add_command_functions(module);
    qimgpy::add_bench_functions(module);
}
