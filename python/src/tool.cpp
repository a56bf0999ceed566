// SPDX-License-Identifier: Apache-2.0
//
// run_tool: the whole qimg command line in this process. The tool's driver installs its own
// SIGINT and SIGTERM handlers (a first signal stops the batch cleanly); here they are in force
// only while some run is going on: the first run to start keeps the handlers it finds, the
// last one to end puts them back and forgets the stop, so that Python's Ctrl-C works again
// afterwards and the next run starts afresh. A run that SIGINT stopped then hands the
// interrupt on to Python, which raises KeyboardInterrupt in its main thread.
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli.hpp"
#include "core/stop.hpp"
#include "native.hpp"

namespace qimgpy {
namespace {

class ToolRun {
public:
    // `stoppedBy` receives, when the last run ends, the signal that stopped the runs (or 0).
    explicit ToolRun(int& stoppedBy) : stoppedBy_(stoppedBy) {
        std::lock_guard<std::mutex> lock(mutex());
        if (running()++ == 0) {
            sigaction(SIGINT, nullptr, &savedInt());
            sigaction(SIGTERM, nullptr, &savedTerm());
        }
    }
    ~ToolRun() {
        std::lock_guard<std::mutex> lock(mutex());
        if (--running() != 0) return;
        stoppedBy_ = qimgtool::stop_signal();
        sigaction(SIGINT, &savedInt(), nullptr);
        sigaction(SIGTERM, &savedTerm(), nullptr);
        qimgtool::clear_stop();
    }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& running() {
        static int count = 0;
        return count;
    }
    static struct sigaction& savedInt() {
        static struct sigaction a {};
        return a;
    }
    static struct sigaction& savedTerm() {
        static struct sigaction a {};
        return a;
    }
    int& stoppedBy_;
};

int run_tool(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.emplace_back("qimg");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // What Python printed so far comes before what the tool prints.
    for (const char* stream : {"stdout", "stderr"}) {
        py::object file = py::module_::import("sys").attr(stream);
        if (!file.is_none()) file.attr("flush")();
    }
    int status = 0, stoppedBy = 0;
    {
        py::gil_scoped_release release;
        ToolRun run(stoppedBy);
        status = qimgtool::run_command_line(static_cast<int>(words.size()), argv.data());
        std::fflush(stdout);
        std::fflush(stderr);
    }
    if (stoppedBy == SIGINT) PyErr_SetInterrupt();
    return status;
}

}  // namespace

void add_tool_functions(py::module_& module) {
    module.def("run_tool", &run_tool, py::arg("args"),
               "Runs `qimg ARGS...` in this process, as the command line would (files, report, exit "
               "status), with the GIL released; returns the exit status. Ctrl-C stops the run as it "
               "stops the tool (finished outputs complete, no partial ones) and is then raised as "
               "KeyboardInterrupt.");
}

}  // namespace qimgpy
