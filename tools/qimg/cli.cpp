// SPDX-License-Identifier: Apache-2.0
//
// The qimg command line: every subcommand comes from the registry (registry.hpp); this file
// builds the parser from it and hands over to the driver. main.cpp calls it, and so can any
// program that wants the tool's exact behaviour in its own process.
#include "cli.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "driver.hpp"
#include "progress.hpp"
#include "core/registry.hpp"

#ifndef QIMG_TOOL_VERSION
#define QIMG_TOOL_VERSION "unknown"
#endif

namespace {

// Help in the tool's own terms: option names without CLI11's flag markers, value lists as
// {a,b,c} rather than the converter's internals, ranges as "INT 0..1024".
class Formatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* opt, bool) const override {
        std::string names;
        for (const std::string& n : opt->get_snames()) names += (names.empty() ? "-" : ",-") + n;
        for (const std::string& n : opt->get_lnames()) names += (names.empty() ? "--" : ",--") + n;
        return names.empty() ? opt->get_name() : names;
    }
    std::string make_option_opts(const CLI::Option* opt) const override {
        std::string out;
        if (opt->get_type_size() != 0) {
            std::string type = plain_type(opt->get_type_name());
            if (!type.empty()) out += " " + type;
            const std::string& value = opt->get_default_str();
            if (!value.empty() && value != "default") out += " (default " + value + ")";
            if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) {
                if (type.find("...") == std::string::npos) out += " ...";
            }
            else if (opt->get_expected_min() > 1) out += " x " + std::to_string(opt->get_expected());
            if (opt->get_required()) out += " REQUIRED";
        }
        return out;
    }

private:
    static std::string plain_type(std::string type) {
        // "ENUM:value in {blobs->1,lines->2} OR {1,2}" and "TEXT:{left,right}": the names.
        const size_t brace = type.find('{');
        if (brace != std::string::npos) {
            const size_t close = type.find('}', brace);
            std::string inside = type.substr(brace + 1, close == std::string::npos ? std::string::npos : close - brace - 1);
            std::string names;
            size_t at = 0;
            while (at <= inside.size()) {
                size_t comma = inside.find(',', at);
                if (comma == std::string::npos) comma = inside.size();
                std::string item = inside.substr(at, comma - at);
                item = item.substr(0, item.find("->"));
                names += (names.empty() ? "" : ",") + item;
                at = comma + 1;
            }
            // A list option keeps its element name in front ("SIDE,...").
            const std::string head = type.substr(0, type.find(':'));
            return head.find(',') != std::string::npos ? head + " of {" + names + "}" : "{" + names + "}";
        }
        // "INT:INT in [0 - 1024]" -> "INT 0..1024".
        const size_t bracket = type.find(" in [");
        if (bracket != std::string::npos) {
            const size_t dash = type.find(" - ", bracket), close = type.find(']', bracket);
            if (dash != std::string::npos && close != std::string::npos)
                return type.substr(0, type.find(':')) + " " + type.substr(bracket + 5, dash - bracket - 5) + ".." +
                       type.substr(dash + 3, close - dash - 3);
        }
        return type;
    }
};

}  // namespace

namespace qimgtool {

std::shared_ptr<CLI::Formatter> make_help_formatter() { return std::make_shared<Formatter>(); }

int run_command_line(int argc, char** argv) {
    CLI::App app{"qimg: document and medical image processing on TIFF, PNG, JPEG, PNM, BMP and DICOM files.\n"
                 "Exit status: 0 done, 1 some files failed, 2 usage error, 3 nothing to do,\n"
                 "4 (qimg blank) some page is not blank.",
                 "qimg"};
    app.formatter(make_help_formatter());
    app.require_subcommand(0, 1);
    app.set_version_flag("-V,--version", std::string("qimg ") + QIMG_TOOL_VERSION);
    app.footer("Run 'qimg help COMMAND' or 'qimg COMMAND --help' for the options of one command.");

    struct Command {
        Operation* operation;
        CLI::App* app;
        CommonOptions options;
    };
    std::vector<std::unique_ptr<Command>> commands;
    // Instances of this run's own: another run in the same process configures its own.
    std::vector<std::unique_ptr<Operation>> operations = make_operations();
    // Only the command named on the line (or the help's topic) gets its options: the others
    // are listed by name, and setting up every command's options would cost the start of
    // every run a few milliseconds.
    const std::string named = argc > 2 && std::string(argv[1]) == "help" ? argv[2] : argc > 1 ? argv[1] : "";
    for (auto& operation : operations) {
        auto command = std::make_unique<Command>();
        command->operation = operation.get();
        command->app = app.add_subcommand(operation->name(), operation->summary());
        if (named == operation->name()) {
            add_common_options(*command->app, command->options, operation->can_write());
            operation->add_options(*command->app);
        }
        commands.push_back(std::move(command));
    }
    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "Show the commands, or the options of one command");
    help->add_option("command", helpTopic, "The command to describe")->type_name("COMMAND");

    // A first word that is neither an option nor a command is named as such.
    if (argc > 1 && argv[1][0] != '-') {
        const std::string word = argv[1];
        bool known = word == "help";
        for (auto& command : commands) known = known || word == command->operation->name();
        if (!known) {
            std::fprintf(stderr, "qimg: '%s' is not a qimg command; 'qimg help' lists them\n",
                         terminal_safe(word).c_str());
            return kExitUsage;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    if (help->parsed()) {
        if (helpTopic.empty()) {
            std::fputs(app.get_formatter()->make_help(&app, "qimg", CLI::AppFormatMode::Normal).c_str(), stdout);
            return kExitOk;
        }
        if (helpTopic == "help") {
            std::fputs(help->help("qimg").c_str(), stdout);
            return kExitOk;
        }
        for (auto& command : commands)
            if (helpTopic == command->operation->name()) {
                std::fputs(command->app->help("qimg").c_str(), stdout);
                return kExitOk;
            }
        std::fprintf(stderr, "qimg: '%s' is not a qimg command; 'qimg help' lists them\n",
                     terminal_safe(helpTopic).c_str());
        return kExitUsage;
    }
    try {
        for (auto& command : commands)
            if (command->app->parsed()) return run_operation(*command->operation, command->options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qimg: %s\n", e.what());
        return kExitSomeFailed;
    }
    // No command: say what there is.
    std::fputs(app.get_formatter()->make_help(&app, "qimg", CLI::AppFormatMode::Normal).c_str(), stderr);
    return kExitUsage;
}

}  // namespace qimgtool
