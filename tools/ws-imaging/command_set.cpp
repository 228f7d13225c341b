// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging set: new values checked against the camera's ranges, committed once, and
// what was sent where.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera.h"
#include "commands.h"
#include "onvif_documents.h"
#include "output.h"
#include "range_checks.h"

namespace ws::tool {

namespace {

// One call as it is reported to the user, put together after the commit. It does no sending
// itself.
struct Batch {
    std::string service;
    std::string path;
    std::string method;
    const char *interface; // the property interface, or null for the optics call
    // Borrowed from the staged list in run_set, which has to stay alive and unmoved until the
    // batches are printed.
    std::vector<const Staged *> entries;
};

// Reports what went where, as one JSON object or as a paragraph of text per batch. The JSON form
// always has the object path, the text form only with --verbose.
void print_batches(const Camera &camera, const std::vector<Batch> &batches, JsonStyle json)
{
    if (json != JsonStyle::None) {
        Json out = Json::object();
        out.set("source", Json::text(camera.token));
        Json &sent = out.set("sent", Json::array());
        for (const Batch &b : batches) {
            Json &call = sent.push(Json::object());
            call.set("service", Json::text(b.service));
            call.set("path", Json::text(b.path));
            call.set("method", Json::text(b.method));
            // The optics call sets no property interface, so it gets null here, and the text form
            // drops the comma and the name.
            call.set("interface", b.interface ? Json::text(b.interface) : Json::null());
            Json &values = call.set("values", Json::array());
            for (const Staged *e : b.entries) {
                Json &entry = values.push(Json::object());
                entry.set("property", Json::text(e->dbus_name));
                entry.set("value", value_json(e->value));
            }
        }
        print_json(out, json);
        return;
    }
    for (const Batch &b : batches) {
        std::string where = b.service;
        if (camera.options->verbose)
            where += " at " + b.path;
        std::printf("sent to %s for video source %s (%s%s%s):\n", where.c_str(),
                    quoted(camera.token).c_str(), b.method.c_str(), b.interface ? ", " : "",
                    b.interface ? b.interface : "");
        // Happens for the legacy batch when the day/night mode went to the optics service and no
        // other legacy setting was given. In JSON the same case is an empty values array.
        if (b.entries.empty())
            std::printf("  nothing (the batch held only the day/night mode)\n");
        for (const Staged *e : b.entries) {
            // Printed without type annotations, but strings keep their quotes: a number shows as
            // 60, a word as 'hold'. The text is the caller's to free.
            char *text = g_variant_print(e->value, FALSE);
            std::printf("  %s = %s\n", e->dbus_name, text);
            g_free(text);
        }
    }
}

// For an ONVIF word spelled as settings prints it (MANUAL, ON, FrameRate), the camera's
// value that the daemon sends for it, in @camera_text; "" for other texts. An ONVIF word for
// which the camera has no value gives why in @refusal.
std::string onvif_word_value(TimgProps *props, const PropertyName &row, const char *text,
                             std::string *refusal)
{
    // The comparison is exact in letter case, and that tells the two vocabularies apart: MANUAL is
    // looked up as an ONVIF word, while manual is left as the camera's own word. A text that is
    // not in the list returns "" with refusal untouched.
    const std::vector<const char *> words = onvif_words(row.id);
    if (std::none_of(words.begin(), words.end(),
                     [text](const char *w) { return std::strcmp(w, text) == 0; }))
        return "";
    // From here the text is known to be an ONVIF word. It either matches a choice and yields the
    // camera's value, or the loop ends with the offered words collected for the refusal.
    const std::vector<OnvifChoice> choices = onvif_choices(props, row);
    std::string offered;
    for (const OnvifChoice &c : choices) {
        if (c.first == text)
            return c.second;
        offered += (offered.empty() ? "" : ", ") + c.first;
    }
    *refusal =
        format("%s is an ONVIF word that the camera has no value for (%s)", quoted(text).c_str(),
               offered.empty() ? "it offers none" : ("it offers " + offered).c_str());
    // Empty here as well, so the caller has to look at refusal to tell this from a text that is no
    // ONVIF word.
    return "";
}

// Works in stages: split the arguments, read the ranges, turn the texts into staged values and
// check them, commit once, then report. Nothing is sent until all values have passed or --force
// has let them through.
int run_set(Options &options, int argc, char **argv)
{
    if (argc < 2)
        usage_error("set needs at least one NAME=VALUE");
    // The value points into argv and is not copied; the name is a copy because it ends at the "="
    // and not at a null.
    std::vector<std::pair<std::string, const char *>> pairs;
    for (int i = 1; i < argc; i++) {
        const char *eq = std::strchr(argv[i], '=');
        // Splits at the first "=", so a=b=c is the name a with the value b=c. A text starting with
        // "=" has no name and is refused, but an empty value passes on to parse_value.
        if (!eq || eq == argv[i])
            usage_error(format("%s is not NAME=VALUE", quoted(argv[i]).c_str()));
        pairs.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])), eq + 1);
    }
    // One value per setting: the camera would take the last, which is rarely what was meant.
    for (size_t i = 0; i < pairs.size(); i++) {
        // Rows are compared, not spellings, so two ways of writing one name count as the same
        // setting. An unknown name gives no row and is skipped here; camera_property deals with it
        // later. This runs before the camera is opened, so a doubled name is reported without one.
        const PropertyName *row = find_property(pairs[i].first);
        for (size_t j = 0; row && j < i; j++) {
            if (find_property(pairs[j].first) == row)
                usage_error(format("%s is given twice (%s=%s and %s=%s); give each setting once",
                                   row->name, pairs[j].first.c_str(), pairs[j].second,
                                   pairs[i].first.c_str(), pairs[i].second));
        }
    }

    Camera camera = open_source(options);
    const int video_source = camera.video_source;
    Request request(video_source);
    TimgProps *props = request.props();
    // The ranges to check the values with; --force sends without them if need be.
    const bool have_ranges = ws_imaging_get_ranges(props);
    if (!have_ranges) {
        // Without ranges no value can be checked, so the command stops here unless --force was
        // given.
        if (!options.force)
            fail(fetch_failure(camera, true) +
                 " to check the new values with (--force sends them unchecked)");
        note(fetch_failure(camera, true) + "; the values are sent unchecked (--force)");
    }
    // The mapping is needed even when the ranges could not be read, since it tells below which
    // interface a setting belongs to. It is asked for separately if the ranges call left none.
    if (!props->timg_mapping)
        quvo_onvif_get_map(&props->timg_mapping);
    if (!props->timg_mapping)
        fail("the camera's control service left the bus");

    std::vector<Staged> staged;
    // Declared after staged, so it is destroyed before it and finds the list intact. It drops the
    // tool's reference to each value when run_set returns, and it refers to the list itself, so
    // values added later are covered.
    struct Unref {
        std::vector<Staged> &list;
        ~Unref()
        {
            for (Staged &s : list)
                g_variant_unref(s.value);
        }
    } unref{staged};
    staged.reserve(pairs.size());
    // Refusals are collected instead of ending the loop, so the user sees them together.
    std::vector<std::string> refusals;
    for (const auto &[name, text] : pairs) {
        const char *dbus_name = nullptr;
        const PropertyName &row = camera_property(camera, props, name, &dbus_name);
        std::string no_value;
        // Without ranges there is no translation, and an ONVIF word goes on to parse_value as it
        // was typed.
        const std::string camera_text =
            have_ranges ? onvif_word_value(props, row, text, &no_value) : std::string();
        // Under --force a word goes out as it is (the range check below notes it); a
        // number cannot.
        if (!no_value.empty() && (!options.force || row.kind == ValueKind::Number)) {
            // With --force only a number gets here, because the test above lets other kinds
            // through.
            if (options.force)
                fail(format("%s: %s", row.name, no_value.c_str()));
            refusals.push_back(format("%s: %s", row.name, no_value.c_str()));
            continue;
        }
        if (!camera_text.empty() && options.verbose)
            note(format("%s: the ONVIF word %s is the camera's %s", row.name, text,
                        quoted(camera_text).c_str()));
        std::string why;
        // Parses the translated value if there is one, else the text as typed. A failure ends the
        // command even with --force, because there is no variant to send.
        GVariant *value = parse_value(row, camera_text.empty() ? text : camera_text.c_str(), &why);
        if (!value)
            fail(format("%s: %s is %s", row.name, quoted(text).c_str(), why.c_str()));
        // The table is keyed by the property id stored as a pointer. A setting without an entry
        // counts as legacy, and this kind decides later which batch reports it.
        auto *entry = static_cast<const TimgMappingEntry *>(
            g_hash_table_lookup(props->timg_mapping, GUINT_TO_POINTER(static_cast<guint>(row.id))));
        // Sunk at once: the tool holds its own reference whatever staging does with it.
        staged.push_back({&row, text, dbus_name, entry ? entry->kind : TIMG_KIND_LEGACY,
                          g_variant_ref_sink(value)});
        // The note about unchecked values was given once before the loop, so none is repeated for
        // each value.
        if (!have_ranges)
            continue;
        // No range and a refusal are separate results: the first gives a note and the value still
        // goes out, the second stops the commit unless --force is given.
        bool unchecked = false;
        std::string refusal = check_value(props, staged.back(), &unchecked);
        if (unchecked)
            note(format("the camera reports no range for %s (%s); %s is sent unchecked", row.name,
                        dbus_name, quoted(text).c_str()));
        if (refusal.empty())
            continue;
        if (options.force)
            note(format("%s: %s; sent anyway (--force)", row.name, refusal.c_str()));
        else
            refusals.push_back(format("%s: %s", row.name, refusal.c_str()));
    }
    // One refused value holds back all of them, including those that passed.
    if (!refusals.empty()) {
        std::string message;
        // Each reason ends its line and starts the next with the tool's name, so two refusals give
        // three lines, the last saying that nothing was sent.
        for (const std::string &r : refusals)
            message += r + "\nws-imaging: ";
        fail(message + "nothing was sent (--force sends the values anyway)");
    }

    // Starts out zeroed and collects all values, so that they go out in one commit.
    TimgSaveSet set = {};
    for (const Staged &s : staged) {
        // On 0 the value is still the caller's; the tool releases its reference below either way.
        if (!ws_imaging_save_properties_add(&set, s.row->id, s.value)) {
            // The set is handed back on this early way out too, as it is after the commit.
            request.release_with(&set);
            fail(format("could not stage %s", s.row->name));
        }
    }
    // Asked before the commit, which asks the same question to divert the day/night mode.
    const bool daynight_in_optics = daynight_in_opticsd(video_source - 1);
    // The result is kept and not acted on yet: the set is released first, and the notes on the
    // optics service come before a failure is reported. video_source counts from 1 here, so token
    // "0" is 1, and the optics calls take video_source - 1.
    const gboolean committed = ws_imaging_save_properties(&set, video_source);
    request.release_with(&set);

    // Sorts the staged values by where the commit sent them. The kind is tested first, so the
    // day/night mode counts as optics only when it is not a stream setting and the optics service
    // holds it. The pointers stay good because staged no longer grows.
    std::vector<const Staged *> optics, legacy, stream;
    for (const Staged &s : staged) {
        if (s.kind == TIMG_KIND_STREAM)
            stream.push_back(&s);
        else if (daynight_in_optics && std::strcmp(s.dbus_name, "DayNightEnabled") == 0)
            optics.push_back(&s);
        else
            legacy.push_back(&s);
    }
    const std::string set_method =
        std::string(camera.service.properties_interface()) + ".SetProperties";

    // The optics service does not report whether it took the mode; say so when the
    // word is none of its own.
    for (const Staged *s : optics) {
        // Done before the failure check below, so the note appears whether or not the control
        // service accepted the rest.
        const std::string mode = value_text(s->value);
        if (mode != "off" && mode != "on" && mode != "auto")
            note(format(
                "the optics service takes the day/night modes off, on and auto, and does not say "
                "whether it took %s",
                quoted(mode).c_str()));
    }

    if (!committed) {
        std::string message =
            format("the camera refused the new settings: %s did not accept SetProperties "
                   "for %s",
                   camera.service.busname, camera.source_words().c_str());
        // The two services do not succeed or fail together: the mode may have changed although the
        // command exits with a failure, so the message says so.
        if (!optics.empty())
            message +=
                "; the day/night mode had already gone to com.quvo.Optics2, which does not report failure";
        fail(message);
    }
    std::vector<Batch> batches;
    // At most three batches, in the order optics, legacy, stream. The null interface marks the
    // optics call for print_batches.
    if (!optics.empty())
        batches.push_back({"com.quvo.Optics2", format("/com/quvo/Optics%d", video_source - 1),
                           "com.quvo.DayNight1.SetDayNightMode", nullptr, optics});
    // Listed even when empty if the day/night mode was diverted, and print_batches then says that
    // the batch held nothing else.
    if (!legacy.empty() || !optics.empty())
        batches.push_back({camera.service.busname, camera.path(), set_method,
                           "com.quvo.Configuration.Legacy", legacy});
    if (!stream.empty())
        batches.push_back({camera.service.busname, camera.path(), set_method,
                           "com.quvo.ImageControlStream", stream});
    print_batches(camera, batches, options.json);
    return EXIT_SUCCESS;
}

} // namespace

// The only command of these four with TAKES_FORCE. parse_command_line replaces the first @NAMES@
// in the description with the wrapped list of names, so the marker has to keep its exact spelling
// and seven characters.
const Command set_command = {
    "set",
    "NAME=VALUE...",
    "Checks new values, commits them once and says what was sent where.",
    "NAME is the ONVIF setting, in any letter case, dashes and underscores optional:\n"
    "@NAMES@.\n"
    "Which of them a camera has depends on its control service. Each setting may be\n"
    "given once.\n"
    "VALUE is in the control service's own vocabulary: a 32-bit integer for the numbers\n"
    "(levels, times, gains, edges), a word for the modes, sent as a string (for example\n"
    "exposure-mode=hold, ir-cut-filter=auto, wide-dynamic-range=on), or a mode's ONVIF\n"
    "word spelled as settings prints it (exposure-mode=MANUAL, ir-cut-filter=ON,\n"
    "exposure-priority=FrameRate), which is sent as the camera's value that the daemon\n"
    "sends for it (list shows them).\n"
    "Every value is checked against the ranges the camera reports first: a number must\n"
    "lie within min and max, a word must be one of the valid values (in any letter case;\n"
    "it is sent in the camera's spelling). When a value is refused nothing is sent and\n"
    "the exit status is 1; --force sends the values anyway.\n"
    "Example: ws-imaging set brightness=60 ir-cut-filter=auto exposure-mode=hold",
    TAKES_SOURCE | TAKES_FORCE,
    run_set};

} // namespace ws::tool
