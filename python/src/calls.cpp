// SPDX-License-Identifier: Apache-2.0
//
// Failures as qimg.Error subclasses, and the scope of every library call: the GIL released,
// the thread's status callback answering Ctrl-C and the caller's progress callable.
#include "core/result_names.hpp"
#include "native.hpp"

namespace qimgpy {

// The text reads meaning first, then the call, the code's name and its number in brackets. Code
// and function also travel as fields, so a handler need not parse the text.
void fail_call(const char* function, int code) {
    throw Failure(FailureKind::Library,
                  qimgtool::result_meaning(code) + " [" + function + ": " + qimgtool::result_name(code) + " (" +
                      std::to_string(code) + ")]",
                  code, function);
}

namespace {

const char* kind_name(FailureKind kind) {
    switch (kind) {
    case FailureKind::Library: return "library";
    case FailureKind::Array: return "array";
    case FailureKind::Option: return "option";
    case FailureKind::File: return "file";
    case FailureKind::Operation: return "operation";
    case FailureKind::Stopped: return "stopped";
    }
    return "operation";
}

}  // namespace

void register_failures(py::module_& module) {
    module.def("result_name", &qimgtool::result_name, "The name of a library result code (\"ERR_NO_MEMORY\").");
    module.def("result_meaning", &qimgtool::result_meaning, "What a library result code means, in words.");
    // Only Failure is caught after the rethrow, so another exception leaves the lambda and
    // pybind11 tries the next translator.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const Failure& failure) {
            // qimg.errors builds the instance of the right subclass.
            py::object error = py::module_::import("qimg.errors")
                                   .attr("_from_native")(kind_name(failure.kind), failure.what(), failure.code,
                                                         failure.code ? qimgtool::result_name(failure.code) : "",
                                                         failure.function);
            // Raising with the instance's own type makes the class picked by _from_native the one
            // an except clause matches.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        }
    });
}

CallScope::CallScope(py::object progress) : progress_(std::move(progress)) {
    // The callback goes in while the GIL is still held, and the one it replaces is kept for the
    // destructor to put back.
    SetStatusCallback(&CallScope::on_status, this, &previous_, &previousData_);
    release_.emplace();
}

CallScope::~CallScope() {
    SetStatusCallback(previous_, previousData_, nullptr, nullptr);
    release_.reset();
}

int CallScope::on_status(int percent, void* userData) {
    auto* scope = static_cast<CallScope*>(userData);
    // Once stopped, later calls get the same answer without taking the GIL, and the first cause is
    // not overwritten.
    if (scope->stopped_) return kStopAnswer;
    py::gil_scoped_acquire gil;
    // Ctrl-C: Python's handler runs here (on the main thread) and raises KeyboardInterrupt.
    if (PyErr_CheckSignals() != 0) {
        // The default constructor takes the pending error out of Python, to be held until
        // rethrow().
        scope->error_.emplace();
        scope->stopped_ = true;
        return kStopAnswer;
    }
    if (!scope->progress_.is_none()) {
        try {
            py::object answer = scope->progress_(percent);
            // Only the False object itself stops the work; None, which a callable without a return
            // statement gives, lets it go on.
            if (answer.ptr() == Py_False) {
                scope->answeredFalse_ = true;
                scope->stopped_ = true;
                return kStopAnswer;
            }
        } catch (py::error_already_set& e) {
            scope->error_.emplace(std::move(e));
            scope->stopped_ = true;
            return kStopAnswer;
        }
    }
    return SUCCESS;
}

void CallScope::rethrow() {
    // The GIL must be back before the Python error is moved and thrown. The destructor's own reset
    // then finds nothing left to do.
    release_.reset();
    if (error_) {
        py::error_already_set error = std::move(*error_);
        error_.reset();
        throw error;
    }
    if (answeredFalse_)
        throw Failure(FailureKind::Stopped, "stopped: the progress callable answered False");
}

}  // namespace qimgpy
