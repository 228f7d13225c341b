// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging list: every setting of a video source with its value and what it takes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera.h"
#include "commands.h"
#include "output.h"
#include "range_checks.h"

namespace ws::tool {

namespace {

// One setting of the camera as list shows it.
struct Control {
    // Points into the table from property_names and owns nothing.
    const PropertyName *row = nullptr;
    const char *dbus_name = nullptr;
    Variant value;      // null: the camera reports none
    bool range = false; // the camera reports a range dictionary
    bool span = false;  // ... with "min" and "max"
    // These mean something only while span is true. A dictionary that has "min" but no "max"
    // leaves min filled in and span false, so readers test span first.
    gint32 min = 0, max = 0;
    std::vector<std::string> choices; // ... or its "valid_values"
    std::vector<OnvifChoice> onvif;
};

// Gathers what the camera says of one setting: its value, its range and the ONVIF words for it.
// The lookups read the request's properties, so run_list fetches those before the first call. What
// the camera does not report stays at the defaults of Control, and flags() works from these later.
Control read_control(TimgProps *props, const PropertyName &row, const char *dbus_name)
{
    Control c;
    c.row = &row;
    c.dbus_name = dbus_name;
    GVariant *found = nullptr;
    if (ws_imaging_lookup_value(props, row.id, &found))
        c.value.reset(found);
    // The same pointer serves both lookups. Were it not cleared, a range call that succeeds
    // without setting it would pass the test below with the value's pointer, and range would then
    // own a variant that c.value already owns.
    found = nullptr;
    if (ws_imaging_get_range(props, row.id, &found) && found) {
        Variant range(found);
        // An answer of another type leaves range false, and the setting is then shown as no-range.
        if (g_variant_is_of_type(range.get(), G_VARIANT_TYPE_VARDICT)) {
            c.range = true;
            // The "i" format matches a 32-bit integer and nothing else, so a missing key or
            // another type gives a false span. The && skips "max" when "min" fails.
            c.span = g_variant_lookup(range.get(), "min", "i", &c.min) &&
                     g_variant_lookup(range.get(), "max", "i", &c.max);
            // The null type accepts "valid_values" of any type; a dictionary without the key gives
            // null, and choices stays empty.
            Variant list(g_variant_lookup_value(range.get(), "valid_values", nullptr));
            if (list)
                c.choices = choice_texts(list.get());
        }
    }
    c.onvif = onvif_choices(props, row);
    return c;
}

const char *type_name(const Control &c)
{
    // The type follows the property table, so it is known even when the camera reports no value.
    return c.row->kind == ValueKind::Number ? "int" : "word";
}

// What set cannot check a new value with, or where the camera reports no value.
std::vector<const char *> flags(const Control &c)
{
    std::vector<const char *> out;
    if (!c.value)
        out.push_back("no-value");
    // A dictionary alone is not enough: with "min" but neither "max" nor "valid_values", range is
    // true, span false and choices empty, which still gives no-range.
    if (!c.range || (!c.span && c.choices.empty()))
        out.push_back("no-range");
    return out;
}

// Joins without spaces, so that a list stays one word of the output line: "off" and "on" give
// "off,on". An empty list gives an empty text, and print_text leaves such a field out.
std::string comma_list(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &i : items)
        out += (out.empty() ? "" : ",") + i;
    return out;
}

void print_text(const std::vector<Control> &controls)
{
    // A first pass finds the longest name, so that the second can line the colons up.
    size_t width = 0;
    for (const Control &c : controls)
        width = std::max(width, std::strlen(c.row->name));
    for (const Control &c : controls) {
        const std::string type = std::string("(") + type_name(c) + ")";
        // Names are padded on the left to the common width. "(word)" fills the six columns of the
        // type and "(int)" gets one space after it.
        std::string line = format("%*s %-6s :", static_cast<int>(width), c.row->name, type.c_str());
        if (c.span)
            line += format(" min=%d max=%d", c.min, c.max);
        if (!c.choices.empty())
            line += " choices=" + comma_list(c.choices);
        line += " value=" + (c.value ? value_text(c.value.get()) : std::string("none"));
        if (!c.onvif.empty()) {
            // The ONVIF word comes first and the camera's value second, the order that
            // onvif_word_value in set relies on too.
            std::vector<std::string> pairs;
            for (const OnvifChoice &o : c.onvif)
                pairs.push_back(o.first + ":" + o.second);
            line += " onvif=" + comma_list(pairs);
        }
        std::vector<std::string> f;
        for (const char *flag : flags(c))
            f.emplace_back(flag);
        if (!f.empty())
            line += " flags=" + comma_list(f);
        std::printf("%s\n", line.c_str());
    }
}

// The keys min, max, choices and onvif are left out when there is nothing to tell, while value
// (null if none) and flags (an empty array if none) are there for each control.
void print_json_list(const Camera &camera, const std::vector<Control> &controls, JsonStyle style)
{
    Json out = Json::object();
    out.set("source", Json::text(camera.token));
    // set and push return references into the tree, so an entry is filled in place after it is
    // added.
    Json &list = out.set("controls", Json::array());
    for (const Control &c : controls) {
        Json &entry = list.push(Json::object());
        entry.set("name", Json::text(c.row->name));
        entry.set("property", Json::text(c.dbus_name));
        entry.set("type", Json::text(type_name(c)));
        entry.set("value", c.value ? value_json(c.value.get()) : Json::null());
        if (c.span) {
            entry.set("min", Json::integer(c.min));
            entry.set("max", Json::integer(c.max));
        }
        if (!c.choices.empty()) {
            Json &choices = entry.set("choices", Json::array());
            for (const std::string &w : c.choices)
                choices.push(Json::text(w));
        }
        if (!c.onvif.empty()) {
            Json &onvif = entry.set("onvif", Json::object());
            for (const OnvifChoice &o : c.onvif)
                onvif.set(o.first, Json::text(o.second));
        }
        Json &f = entry.set("flags", Json::array());
        for (const char *flag : flags(c))
            f.push(Json::text(flag));
    }
    print_json(out, style);
}

int run_list(Options &options, int argc, char **)
{
    // The parse leaves the command's own name as the first word, so a count above 1 means that an
    // argument was given.
    if (argc > 1)
        usage_error("list takes no arguments");
    Camera camera = open_source(options);
    Request request(camera.video_source);
    fetch(request, camera, true);
    TimgProps *props = request.props();
    std::vector<Control> controls;
    size_t n = 0;
    const PropertyName *rows = property_names(&n);
    for (size_t i = 0; i < n; i++) {
        // A null name means that this camera's control service lacks the setting, and the setting
        // gets no line at all. That differs from no-value, where the setting exists without a
        // value.
        if (const char *dbus_name = ws_imaging_get_property_name(props, rows[i].id))
            controls.push_back(read_control(props, rows[i], dbus_name));
    }
    if (options.json != JsonStyle::None)
        print_json_list(camera, controls, options.json);
    else
        print_text(controls);
    return EXIT_SUCCESS;
}

} // namespace

// TAKES_SOURCE without TAKES_FORCE makes parse_command_line offer --source here and refuse --force
// as an unknown option.
const Command list_command = {
    "list",
    "",
    "Prints every setting of a video source with its value and what it takes.",
    "One line per setting that the camera's control service has, as set and get name it:\n"
    "its type (int, a 32-bit integer, or word), its range (min and max) or its valid\n"
    "values (choices), its value, the ONVIF words that set takes for it with the camera's\n"
    "value each stands for (onvif=WORD:VALUE,...), and flags: no-value when the camera\n"
    "reports no value, no-range when it reports no range to check a new value with (set\n"
    "then sends it unchecked).\n"
    "Example: ws-imaging list --source 1",
    TAKES_SOURCE,
    run_list};

} // namespace ws::tool
