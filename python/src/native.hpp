// SPDX-License-Identifier: Apache-2.0
//
// What the files of the extension qimg._native share: the failures they raise (turned into
// the qimg.Error classes of qimg/errors.py), NumPy arrays made into the tool's images and
// back, and the scope every library call runs in (GIL released, status callback installed).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "core/image.hpp"

namespace qimgpy {

namespace py = pybind11;

// Which qimg.Error subclass a failure becomes (qimg/errors.py names them the same way).
enum class FailureKind {
    Library,    // a library call answered a code other than SUCCESS
    Array,      // an array of the wrong dtype, shape, stride or size
    Option,     // a keyword that the operation does not take, or a value it refuses
    File,       // a file that cannot be read or written
    Operation,  // an operation that could not run, said in words
    Stopped,    // the progress callable answered False
};

class Failure : public std::runtime_error {
public:
    Failure(FailureKind what, const std::string& message, int result = 0, std::string call = {})
        : std::runtime_error(message), kind(what), code(result), function(std::move(call)) {}
    FailureKind kind;
    int code;              // the library's result code (Library), else 0
    std::string function;  // the library call that answered it, when known
};

// Throws the Library failure of `function` answering `code`, in words.
[[noreturn]] void fail_call(const char* function, int code);

// Registers the translation of Failure into qimg.Error subclasses.
void register_failures(py::module_& module);

// ---- Arrays and images --------------------------------------------------------------------

// What an array does not say about its page: the resolution and the bit depth and orientation
// it was read with. Page (qimg/_page.py) carries them beside the pixels.
struct PageFacts {
    int xdpi = 0, ydpi = 0;  // 0: unknown
    int bits = 0;            // 0: from the dtype
    int orientation = 1;     // the ViewPerspective, 1 to 8
};

// A 2-D array (bool, uint8, uint16, int16) or an H x W x 3 array (uint8, uint16) as a new
// bitmap (one copy; any strides). bool, or uint8 with bits 1, is a 1-bit page (True / 1
// black); uint16 or int16 with bits 12 is 12-bit gray; uint16 with bits 9 to 15 is 16-bit
// gray with that many significant bits. Throws Failure(Array) for anything else.
qimgtool::Image image_from_array(const py::array& array, const PageFacts& facts);

// The pixels of `image` as an array. 8- and 16-bit gray and RGB-ordered colour share the
// bitmap's memory (the array keeps the image alive); 1-bit pages become bool arrays (True is
// black), 12-bit gray uint16, palette images their colours (H x W x 3), BGR colour RGB.
py::array array_from_image(qimgtool::Image&& image);
// The facts of an image, for the Page that carries its array.
PageFacts facts_of(const qimgtool::Image& image);

// {"dpi": (x, y) or None, "bits", "orientation", "format", "compression"} of an image.
py::dict facts_dict(const qimgtool::Image& image);
// Page facts from their Python form (dpi a pair or None); Failure(Option) for a bad dpi.
PageFacts facts_from(const py::handle& dpi, int bits, int orientation);

// ---- Library calls ------------------------------------------------------------------------

// The scope of one operation: the status callback of this thread goes to `progress` (a
// callable taking the percent, or None) and checks for Ctrl-C; the GIL is released for the
// length of the scope (re-acquired in the callback). After the call, rethrow() raises what
// the callback caught: KeyboardInterrupt, the progress callable's own exception, or
// qimg.Stopped when it answered False.
class CallScope {
public:
    explicit CallScope(py::object progress);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // With the GIL held again (after the scope's work): raises what stopped the call, if any.
    void rethrow();
    bool stopped() const { return stopped_; }

    // The answer the callback gives to stop an operation.
    static constexpr int kStopAnswer = -2147000000;

private:
    static int on_status(int percent, void* userData);

    py::object progress_;
    std::optional<py::error_already_set> error_;
    bool stopped_ = false;
    bool answeredFalse_ = false;
    STATUSCALLBACK previous_ = nullptr;
    void* previousData_ = nullptr;
    std::optional<py::gil_scoped_release> release_;
};

// Module sections, each in its own file.
void add_file_functions(py::module_& module);
void add_tool_functions(py::module_& module);
void add_command_functions(py::module_& module);
void add_bench_functions(py::module_& module);

}  // namespace qimgpy
