// SPDX-License-Identifier: Apache-2.0
//
// The tool's operations on arrays: each call makes a new instance of the registered command
// (core/registry.hpp), configures it from the same options as `qimg NAME --option value`
// (so names, defaults, checks and unit rules are the command line's), and runs it on one page,
// exactly as the driver runs it on each page of a file.
#include <qimg/rect.h>

#include <set>
#include <string>
#include <vector>

#include "cli.hpp"
#include "describe.hpp"
#include "core/removal.hpp"
#include "driver.hpp"
#include "native.hpp"

namespace qimgpy {
namespace {

using qimgtool::describe_image;
using qimgtool::Image;
using qimgtool::Operation;

// Callers can use the result without a null check, since an unknown name ends here as an Option
// failure.
std::unique_ptr<Operation> find_operation(const std::string& name) {
    std::unique_ptr<Operation> operation = qimgtool::make_operation(name);
    if (!operation) throw Failure(FailureKind::Option, "'" + name + "' is not a qimg command");
    return operation;
}

// A parser with the command's options (and the options every command has, which the Python
// layer does not offer); `own` receives the command's own.
struct Parser {
    // The command's own options are found by difference: the shared ones are noted first, then
    // whatever the operation adds is new. The operation must outlive the parser, which is why
    // callers declare it first.
    explicit Parser(Operation& operation) : app("qimg " + std::string(operation.name())) {
        app.formatter(qimgtool::make_help_formatter());
        qimgtool::add_common_options(app, common, operation.can_write());
        // This snapshot has to be taken before add_options, or the command's own options would
        // count as shared and be left out of `own`.
        std::set<const CLI::Option*> shared;
        for (const CLI::Option* option : app.get_options()) shared.insert(option);
        operation.add_options(app);
        for (const CLI::Option* option : app.get_options())
            if (!shared.count(option) && option->get_name() != "--changes") own.push_back(option);
    }
    CLI::App app;
    qimgtool::CommonOptions common;
    // These point at options owned by `app`, so they are valid only as long as this parser is.
    std::vector<const CLI::Option*> own;
};

// Nothing is parsed here. The options are declared on a throwaway operation and their descriptions
// are read back from CLI11, so the answer follows the command line's own declarations.
py::dict command_info(const std::string& name) {
    std::unique_ptr<Operation> operation = find_operation(name);
    Parser parser(*operation);
    auto formatter = qimgtool::make_help_formatter();
    py::list options;
    for (const CLI::Option* option : parser.own) {
        // An option without a long name, such as a positional, has no name to offer as a keyword.
        if (option->get_lnames().empty()) continue;
        py::dict entry;
        entry["name"] = option->get_lnames().front();
        // A flag is an option that takes no value: either no values are expected or its type has
        // size 0.
        entry["flag"] = option->get_expected_max() == 0 || option->get_type_size_max() == 0;
        entry["default"] = option->get_default_str();
        entry["value"] = formatter->make_option_opts(option);
        entry["help"] = option->get_description();
        // With an expected maximum of 1 this is False; from 2 up the option can take several
        // values.
        entry["many"] = option->get_expected_max() > 1;
        py::list names;
        for (const std::string& n : option->get_lnames()) names.append(n);
        entry["names"] = names;
        options.append(entry);
    }
    py::dict out;
    out["name"] = operation->name();
    out["summary"] = operation->summary();
    out["writes"] = operation->can_write();
    out["collects_changes"] = operation->collects_changes();
    out["options"] = options;
    return out;
}

// Works in three stages: options are parsed and checked before the page is copied, the operation
// runs with the GIL released, and the result is turned into Python objects once the GIL is back.
// Failures in each stage leave as a Failure, or as the Python error that stopped the run.
py::dict run_command(const std::string& name, const py::array& array, const py::object& dpi, int bits,
                     int orientation, const std::vector<std::string>& args, const py::object& progress,
                     bool collectChanges, bool describe) {
    std::unique_ptr<Operation> operation = find_operation(name);
    Parser parser(*operation);
    // The first word stands where a program name would, which the parser skips. For args
    // {"--size", "3"} the words are "qimg NAME", "--size", "3", "--", "array"; the "--" keeps
    // "array" from being taken as a value of the option before it.
    std::vector<std::string> words{"qimg " + name};
    words.insert(words.end(), args.begin(), args.end());
    // The page stands in for the command's input files.
    words.insert(words.end(), {"--", "array"});
    // These pointers refer into `words`, which must not change from here until the parse is done.
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    try {
        parser.app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        throw Failure(FailureKind::Option, e.what());
    }
    // These checks look at the values the parse has just stored, so they cannot come earlier.
    if (std::string why = operation->check_options(); !why.empty()) throw Failure(FailureKind::Option, why);
    if (std::string why = operation->nothing_to_do(); !why.empty()) throw Failure(FailureKind::Option, why);

    Image image = image_from_array(array, facts_from(dpi, bits, orientation));
    // What the driver reports of each page before the operation runs, when asked for.
    const std::string described =
        describe ? describe_image(image).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
    // Asking for changes from a command that does not collect them is no error; the run is a plain
    // one and "changes" comes back as None.
    const bool collect = collectChanges && operation->collects_changes();
    qimgtool::RegionHandle changes(collect ? CreateRectRgn(0, 0, 0, 0) : nullptr);
    // An empty handle is normal when nothing is collected, so it counts as a failure only when a
    // region was asked for.
    if (collect && !changes.get()) fail_call("CreateRectRgn", ERR_NO_MEMORY);
    qimgtool::StepOutcome outcome;
    Image changesImage;
    std::string failure;
    {
        // From here to rethrow() the GIL is not held, so no Python object may be touched in this
        // block.
        CallScope scope(progress);
        try {
            outcome = collect ? operation->run_collecting(image, changes.get()) : operation->run(image);
        } catch (const std::bad_alloc&) {  // the tool's own containers, as the driver counts them
            outcome = qimgtool::failed_call(operation->name(), ERR_NO_MEMORY);
        } catch (const std::exception& e) {
            outcome = qimgtool::failed_step(e.what());
        }
        // The changes image is made only after a successful step, and inside the scope, so this
        // work too runs without the GIL.
        if (outcome.error.empty() && collect)
            failure = qimgtool::make_changes_image(image, changes.get(), changesImage);
        // Comes before outcome.error is looked at: a stopped operation may also report an error,
        // and the caller should see KeyboardInterrupt, its own exception or the stop instead.
        scope.rethrow();
    }
    if (!outcome.error.empty()) {
        const std::string message = qimgtool::failure_message(*operation, outcome, image);
        const nlohmann::json& found = outcome.found;
        // An integer "code" in the findings marks a failed library call, which keeps its code and
        // function name; other errors carry only words.
        if (found.is_object() && found.contains("code") && found["code"].is_number_integer())
            throw Failure(FailureKind::Library, message, found["code"].get<int>(),
                          found.value("function", std::string()));
        throw Failure(FailureKind::Operation, message);
    }
    if (!failure.empty()) throw Failure(FailureKind::Operation, failure);

    py::dict out;
    // The replace handler puts a substitute character for bytes that are not valid UTF-8, where
    // the default would throw; -1 keeps the JSON on one line.
    out["found"] = outcome.found.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out["summary"] = outcome.summary;
    out["image"] = described;
    out["changed"] = outcome.changed;
    out["dropped"] = outcome.dropPage;
    py::list warnings;
    for (const std::string& warning : outcome.warnings) warnings.append(warning);
    out["warnings"] = warnings;
    // The facts must be read before the next line moves the image away.
    out["facts"] = facts_dict(image);
    out["page"] = array_from_image(std::move(image));
    // Both branches are wrapped in py::object because the conditional needs one common type.
    out["changes"] = changesImage.empty() ? py::object(py::none()) : py::object(array_from_image(std::move(changesImage)));
    return out;
}

}  // namespace

void add_command_functions(py::module_& module) {
    module.def("commands", [] {
        py::list names;
        // Each operation is built just to ask its name, so the list follows the registry without a
        // second table to maintain.
        for (const auto& operation : qimgtool::make_operations()) names.append(operation->name());
        return names;
    }, "The names of the tool's commands.");
    module.def("command_info", &command_info, py::arg("name"),
               "A command's summary and its own options: name, flag, default, value, help, many, names.");
    module.def("run_command", &run_command, py::arg("name"), py::arg("page"), py::arg("dpi"), py::arg("bits"),
               py::arg("orientation"), py::arg("args"), py::arg("progress"), py::arg("collect_changes"), py::arg("describe") = false,
               "Runs command NAME with the option words ARGS on one page; a dict of page, facts, found "
               "(JSON text), summary, changed, dropped, warnings and changes (a mask or None).");
}

}  // namespace qimgpy
