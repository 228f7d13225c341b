// SPDX-License-Identifier: LGPL-2.1-or-later
// The parse of a command's options with GOption, its help text, and the checks of the counts
// and the bus address.
#include "command_line.h"

#include <gio/gio.h>

#include <cstring>
#include <deque>
#include <string>

#include "output.h"
#include "property_names.h"
#include "tool_platform.h"

namespace ws::tool {

namespace {

// The most video sources or multi-view channels the options take.
constexpr int MAX_COUNT = 4096;

// Every name that set and get take, wrapped to the width of the help texts.
std::string names_text()
{
    size_t n = 0;
    const PropertyName *rows = property_names(&n);
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < n; i++) {
        const std::string name = std::string(rows[i].name) + (i + 1 < n ? "," : "");
        if (line && line + 1 + name.size() > 84) {
            out += "\n";
            line = 0;
        } else if (line) {
            out += " ";
            line++;
        }
        out += name;
        line += name.size();
    }
    return out;
}

// A count option: digits only, 0 to MAX_COUNT (GLib's unsigned parse takes no sign).
int parse_count(const char *option, const char *text)
{
    guint64 n = 0;
    if (!g_ascii_string_to_unsigned(text, 10, 0, MAX_COUNT, &n, nullptr))
        usage_error(format("%s takes a whole number from 0 to %d, not %s", option, MAX_COUNT,
                           quoted(text).c_str()));
    return static_cast<int>(n);
}

gboolean parse_json_style(const gchar *name, const gchar *value, gpointer data, GError **error)
{
    auto *options = static_cast<Options *>(data);
    // --json alone is the indented form, as it was before the styles.
    if (!value || std::strcmp(value, "pretty") == 0) {
        options->json = JsonStyle::Pretty;
    } else if (std::strcmp(value, "short") == 0) {
        options->json = JsonStyle::Short;
    } else {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "%s takes short or pretty, not %s", name, quoted(value).c_str());
        return FALSE;
    }
    return TRUE;
}

// The options that take their value as the next word when it is not given with "=".
bool takes_separate_value(const char *arg)
{
    static const char *const long_names[] = {"--source", "--address", "--video-sources",
                                             "--multi-view-channels"};
    for (const char *name : long_names) {
        if (std::strcmp(arg, name) == 0)
            return true;
    }
    // A cluster of short switches ending in -s, such as -vs.
    return arg[1] != '-' && arg[std::strlen(arg) - 1] == 's';
}

void check_options(Options &options)
{
    if (options.video_sources)
        options.n_video_sources = parse_count("--video-sources", options.video_sources);
    if (options.multi_view_channels)
        options.n_multi_view_channels =
            parse_count("--multi-view-channels", options.multi_view_channels);
    // GLib takes an empty address for a faulty one; empty is unset, as for most variables.
    if (const char *env = g_getenv("DBUS_SYSTEM_BUS_ADDRESS"); env && !*env)
        g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (options.address) {
        GError *error = nullptr;
        if (!*options.address)
            usage_error("--address takes a D-Bus address, not \"\"");
        if (!g_dbus_is_supported_address(options.address, &error)) {
            std::string message = format("--address takes a D-Bus address, not %s: %s",
                                         quoted(options.address).c_str(), error->message);
            g_error_free(error);
            usage_error(message);
        }
        // Before the first library call: the library always takes the system bus.
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", options.address, TRUE);
    }
}

} // namespace

int find_command_word(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            return i + 1 < argc ? i + 1 : 0;
        if (arg[0] != '-' || !arg[1])
            return i;
        if (!std::strchr(arg, '=') && takes_separate_value(arg))
            i++;
    }
    return 0;
}

std::vector<char *> parse_command_line(const Command &command, Options &options, int argc,
                                       char **argv, int at)
{
    std::vector<GOptionEntry> entries;
    if (command.flags & TAKES_SOURCE)
        entries.push_back({"source", 's', 0, G_OPTION_ARG_STRING, &options.source,
                           "The video source's ONVIF token (default \"0\")", "TOKEN"});
    if (command.flags & TAKES_FORCE)
        entries.push_back({"force", 'f', 0, G_OPTION_ARG_NONE, &options.force,
                           "Send values that the camera's ranges refuse", nullptr});
    entries.push_back({"json", 'j', G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK,
                       reinterpret_cast<gpointer>(parse_json_style),
                       "Print the answer as JSON, on one line or indented (default)",
                       "[short|pretty]"});
    entries.push_back({"verbose", 'v', 0, G_OPTION_ARG_NONE, &options.verbose,
                       "Show the D-Bus object paths behind the video sources", nullptr});
    entries.push_back({"address", 0, 0, G_OPTION_ARG_STRING, &options.address,
                       "The D-Bus address of the camera's system bus", "ADDRESS"});
    entries.push_back({"video-sources", 0, 0, G_OPTION_ARG_STRING, &options.video_sources,
                       "The number of video sources (default: asked of the camera)", "N"});
    entries.push_back({"multi-view-channels", 0, 0, G_OPTION_ARG_STRING,
                       &options.multi_view_channels,
                       "The number of multi-view channels after them (default 0)", "M"});
    entries.push_back({nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr});

    // GOption takes "--force=no" as --force; a switch given a value is refused instead.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
        const char *eq = std::strchr(argv[i], '=');
        if (std::strncmp(argv[i], "--", 2) != 0 || !eq)
            continue;
        const std::string name(argv[i] + 2, static_cast<size_t>(eq - argv[i] - 2));
        for (const GOptionEntry &e : entries) {
            if (e.long_name && e.arg == G_OPTION_ARG_NONE && name == e.long_name)
                usage_error(
                    format("--%s takes no value, not %s", e.long_name, quoted(eq + 1).c_str()));
        }
    }

    GOptionContext *context = g_option_context_new(command.parameters);
    g_option_context_set_summary(context, command.summary);
    std::string description = std::string(command.description) + "\n\n" + COMMON_HELP;
    if (const size_t at = description.find("@NAMES@"); at != std::string::npos)
        description.replace(at, 7, names_text());
    g_option_context_set_description(context, description.c_str());
    GOptionGroup *group = g_option_group_new(nullptr, nullptr, nullptr, &options, nullptr);
    g_option_group_add_entries(group, entries.data());
    g_option_context_set_main_group(context, group);

    // The parse sees the command as its program, so that help reads "ws-imaging settings";
    // the options before the command's name come after it.
    // GOption would take the word after a bare --json or -j for its style (--json NAME); they
    // are given their default style here instead, -j also out of a cluster such as -vj.
    static char pretty[] = "--json=pretty";
    std::deque<std::string> clusters; // their addresses stay put as it grows
    std::vector<char *> args{argv[at]};
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        if (i == at)
            continue;
        options_end = options_end || std::strcmp(arg, "--") == 0;
        const bool short_cluster = arg[0] == '-' && arg[1] && arg[1] != '-' && !options_end;
        if (!options_end && (std::strcmp(arg, "--json") == 0 || std::strcmp(arg, "-j") == 0)) {
            args.push_back(pretty);
        } else if (short_cluster && std::strchr(arg, 'j') &&
                   std::strspn(arg + 1, "vjfsh") == std::strlen(arg + 1)) {
            std::string rest(arg);
            rest.erase(rest.find('j'), 1);
            clusters.push_back(rest);
            // In front, so that a cluster ending in -s keeps its value after it.
            args.push_back(pretty);
            args.push_back(clusters.back().data());
        } else {
            args.push_back(arg);
        }
    }
    int n_args = static_cast<int>(args.size());
    char **args_data = args.data();
    const std::string prgname = std::string("ws-imaging ") + command.name;
    g_set_prgname(prgname.c_str());
    GError *error = nullptr;
    const gboolean parsed = g_option_context_parse(context, &n_args, &args_data, &error);
    g_option_context_free(context);
    g_set_prgname("ws-imaging");
    if (!parsed) {
        std::string message = format("%s: %s", command.name, error->message);
        g_error_free(error);
        usage_error(message);
    }
    check_options(options);
    return std::vector<char *>(args_data, args_data + n_args);
}

} // namespace ws::tool
