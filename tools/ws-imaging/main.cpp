// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging: answers the Imaging service's requests for a camera the way the web-service daemon does.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "output.h"

#ifndef WS_IMAGING_VERSION
#error "the build passes the project version as WS_IMAGING_VERSION"
#endif

namespace ws::tool {

namespace {

// The commands in the order that the usage lists them; each lives in a command_NAME.cpp.
const Command *const commands[] = {
    &settings_command, &options_command, &get_command, &set_command, &probe_command, &dump_command,
};

const Command *find_command(const char *name)
{
    for (const Command *c : commands) {
        if (std::strcmp(c->name, name) == 0)
            return c;
    }
    return nullptr;
}

void print_usage(FILE *to)
{
    std::fprintf(to, "Usage: ws-imaging COMMAND [OPTION...]\n"
                     "       ws-imaging --version\n\n"
                     "Answers the ONVIF Imaging service's requests for a camera the way the\n"
                     "web-service daemon does.\n\nCommands:\n");
    for (const Command *c : commands)
        std::fprintf(to, "  %-9s %s\n", c->name, c->summary);
    std::fprintf(to, "\nws-imaging COMMAND --help describes a command and its options.\n\n%s\n",
                 COMMON_HELP);
}

int run(int argc, char **argv)
{
    if (argc < 2)
        usage_error("no command given");
    if (std::strcmp(argv[1], "--version") == 0) {
        if (argc > 2)
            usage_error("--version takes no arguments");
        std::printf("ws-imaging %s\n", WS_IMAGING_VERSION);
        return EXIT_SUCCESS;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        if (argc > 2 && std::strcmp(argv[1], "help") == 0) {
            if (!find_command(argv[2]))
                usage_error(format("unknown command %s", quoted(argv[2]).c_str()));
            char help[] = "--help";
            char *help_argv[] = {argv[0], argv[2], help, nullptr};
            return run(3, help_argv);
        }
        print_usage(stdout);
        return EXIT_SUCCESS;
    }
    const Command *command = find_command(argv[1]);
    if (!command)
        usage_error(format("unknown command %s", quoted(argv[1]).c_str()));
    current_command = command->name;

    Options options;
    std::vector<char *> args = parse_command_line(*command, options, argc, argv);
    return command->run(options, static_cast<int>(args.size()), args.data());
}

} // namespace

} // namespace ws::tool

int main(int argc, char **argv)
{
    // The user's character set for the help texts; numbers stay in the C form.
    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");
    try {
        return ws::tool::run(argc, argv);
    } catch (const ws::tool::Failure &f) {
        std::fprintf(stderr, "ws-imaging: %s\n", f.message.c_str());
        return f.status;
    }
}
