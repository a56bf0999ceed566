// SPDX-License-Identifier: Apache-2.0
//
// qimg: the command line over the qimg library. Every subcommand comes from the registry
// (registry.hpp); this file only builds the parser from it and hands over to the driver.
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "driver.hpp"
#include "core/registry.hpp"

#ifndef QIMG_TOOL_VERSION
#define QIMG_TOOL_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace qimgtool;
    CLI::App app{"qimg: document and medical image processing on TIFF and PNG files.\n"
                 "Exit status: 0 done, 1 some files failed, 2 usage error, 3 nothing to do,\n"
                 "4 (qimg blank) some page is not blank."};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("qimg ") + QIMG_TOOL_VERSION);

    struct Command {
        Operation* operation;
        CLI::App* app;
        CommonOptions options;
    };
    std::vector<std::unique_ptr<Command>> commands;
    for (Operation* operation : registered_operations()) {
        auto command = std::make_unique<Command>();
        command->operation = operation;
        command->app = app.add_subcommand(operation->name(), operation->summary());
        add_common_options(*command->app, command->options, operation->can_write());
        operation->add_options(*command->app);
        commands.push_back(std::move(command));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    try {
        for (auto& command : commands)
            if (command->app->parsed()) return run_operation(*command->operation, command->options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qimg: %s\n", e.what());
        return kExitSomeFailed;
    }
    return kExitUsage;
}
