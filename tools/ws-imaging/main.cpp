// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging: answers the Imaging service's requests for a camera the way the web-service daemon does.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "onvif_documents.h"
#include "output.h"
#include "property_names.h"

#ifndef WS_IMAGING_VERSION
#error "the build passes the project version as WS_IMAGING_VERSION"
#endif

namespace ws::tool {

namespace {

// The commands in the order that the usage lists them; each lives in a command_NAME.cpp.
const Command *const commands[] = {
    &settings_command, &options_command, &list_command, &get_command,
    &set_command,      &probe_command,   &dump_command,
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
    std::fprintf(to, "Usage: ws-imaging [OPTION...] COMMAND [ARGUMENT...]\n"
                     "       ws-imaging --version\n\n"
                     "Answers the ONVIF Imaging service's requests for a camera the way the\n"
                     "web-service daemon does.\n\nCommands:\n");
    for (const Command *c : commands)
        std::fprintf(to, "  %-9s %s\n", c->name, c->summary);
    std::fprintf(to,
                 "\nOptions come before or after the command; ws-imaging COMMAND --help\n"
                 "describes a command and its options.\n\n%s\n",
                 COMMON_HELP);
}

bool is(const char *arg, const char *name)
{
    return std::strcmp(arg, name) == 0;
}

// What the bash completion asks of the tool: the commands, the setting names, or the
// ONVIF words that set takes for one setting (the camera's own words need the camera).
int print_completion_words(const char *what)
{
    if (is(what, "commands")) {
        for (const Command *c : commands)
            std::printf("%s\n", c->name);
    } else if (is(what, "names")) {
        size_t n = 0;
        const PropertyName *rows = property_names(&n);
        for (size_t i = 0; i < n; i++)
            std::printf("%s\n", rows[i].name);
    } else if (const PropertyName *row = find_property(what)) {
        for (const char *word : onvif_words(row->id))
            std::printf("%s\n", word);
    }
    return EXIT_SUCCESS;
}

int run(int argc, char **argv)
{
    // Hidden: for the bash completion only.
    if (argc == 3 && is(argv[1], "--complete-words"))
        return print_completion_words(argv[2]);
    if (argc > 1 && is(argv[1], "--version")) {
        if (argc > 2)
            usage_error("--version takes no arguments");
        std::printf("ws-imaging %s\n", WS_IMAGING_VERSION);
        return EXIT_SUCCESS;
    }
    const int at = find_command_word(argc, argv);
    if (!at) {
        for (int i = 1; i < argc; i++) {
            if (is(argv[i], "--help") || is(argv[i], "-h")) {
                print_usage(stdout);
                return EXIT_SUCCESS;
            }
        }
        usage_error("no command given");
    }
    const char *name = argv[at];
    if (is(name, "help")) {
        // help COMMAND: the command's own help.
        if (at + 1 < argc) {
            if (!find_command(argv[at + 1]))
                usage_error(format("unknown command %s", quoted(argv[at + 1]).c_str()));
            char help[] = "--help";
            char *help_argv[] = {argv[0], argv[at + 1], help, nullptr};
            return run(3, help_argv);
        }
        print_usage(stdout);
        return EXIT_SUCCESS;
    }
    const Command *command = find_command(name);
    if (!command)
        usage_error(format("unknown command %s", quoted(name).c_str()));
    current_command = command->name;

    Options options;
    std::vector<char *> args = parse_command_line(*command, options, argc, argv, at);
    return command->run(options, static_cast<int>(args.size()), args.data());
}

} // namespace

} // namespace ws::tool

int main(int argc, char **argv)
{
    // The user's character set for the help texts; numbers stay in the C form.
    setlocale(LC_ALL, "");
    // Comes after the call for all categories, which would otherwise leave the user's decimal sign
    // in force for printf and the like.
    setlocale(LC_NUMERIC, "C");
    try {
        return ws::tool::run(argc, argv);
    } catch (const ws::tool::Failure &f) {
        std::fprintf(stderr, "ws-imaging: %s\n", f.message.c_str());
        return f.status;
    }
}
