// SPDX-License-Identifier: LGPL-2.1-or-later
// The model file reader: key-file syntax with line numbers, GVariant values, camera model.
#include "model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace ws::simd {

namespace {

using StrvPtr = std::unique_ptr<gchar *, Deleter<g_strfreev>>;

// Declared apart from its definition because the attribute is accepted on a declaration only; with
// it the compiler checks the arguments against @fmt.
std::string format(const char *fmt, ...) G_GNUC_PRINTF(1, 2);

// Text of any length: GLib allocates what is needed, and the returned string is copied from it
// before CharPtr frees it.
std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    CharPtr text(g_strdup_vprintf(fmt, args));
    va_end(args);
    return text.get();
}

// Where each group and key of the file is, by GKeyFile's own line rules: leading
// blanks are ignored, '#' starts a comment, "[name]" (blanks after it allowed) opens
// a group, anything else is KEY=VALUE with blanks around KEY and before VALUE dropped.
// GKeyFile itself reports faults without a line and quietly merges a group or a key
// that occurs twice; this scan refuses both, with the line.
class LineMap {
public:
    struct Place {
        int line = 0;
        int value_column = 0; // 0-based offset of the value in its line
    };

    // Fills both maps, or stops at the first fault with @why and @bad_line set. It has to succeed
    // before group_line() and key() are of use, and the maps are never cleared, so one object
    // scans one text.
    bool scan(const std::string &text, std::string &why, int &bad_line)
    {
        // Empty means that no group has been opened yet: "[]" is refused below, so no header can
        // leave it empty.
        std::string group;
        int number = 0;
        size_t start = 0;
        // The last line needs no newline. For "a\n" the second turn sees an empty line at offset
        // 2, start becomes 3 and the loop ends; an empty text is one empty line.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            number++;
            // Files with CRLF line ends: a '\r' left here would count as text after a group's ']'.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Checked line by line to have a number to report. With a length given, a NUL byte is
            // refused too, so the later uses of c_str() cannot cut a name short.
            if (!g_utf8_validate(line.c_str(), static_cast<gssize>(line.size()), nullptr)) {
                bad_line = number;
                why = "not UTF-8 text";
                return false;
            }
            size_t p = 0;
            while (p < line.size() && g_ascii_isspace(line[p]))
                p++;
            if (p == line.size() || line[p] == '#')
                continue;
            if (line[p] == '[') {
                size_t close = line.find(']', p);
                // npos is kept as it is: npos + 1 would wrap to 0 and pass for the start of the
                // line.
                size_t after = close == std::string::npos ? close : close + 1;
                while (after != std::string::npos && after < line.size() &&
                       (line[after] == ' ' || line[after] == '\t'))
                    after++;
                // Three faults share this message: no ']', text after it, and an empty name.
                if (close == std::string::npos || after != line.size() || close == p + 1) {
                    bad_line = number;
                    why = "a group is written [NAME], alone on its line";
                    return false;
                }
                group = line.substr(p + 1, close - p - 1);
                // emplace() leaves an existing entry alone, so on a repeat the iterator still
                // gives the first line.
                auto [it, fresh] = groups_.emplace(group, number);
                if (!fresh) {
                    bad_line = number;
                    why = format("[%s] occurs twice; the first is at line %d", group.c_str(),
                                 it->second);
                    return false;
                }
                continue;
            }
            // The first '=' divides key and value, any later one belongs to the value. An '=' with
            // nothing before it is no key.
            size_t eq = line.find('=', p);
            if (eq == std::string::npos || eq == p) {
                bad_line = number;
                why = "not a [group], a KEY=VALUE line or a # comment";
                return false;
            }
            if (group.empty()) {
                bad_line = number;
                why = "a key before the first [group]";
                return false;
            }
            // The loop ends at p + 1 at the latest, since line[p] is no blank; the key is never
            // empty.
            size_t key_end = eq;
            while (key_end > p && g_ascii_isspace(line[key_end - 1]))
                key_end--;
            // For "  DarkLuma = 40" the '=' is at offset 11 and the value at 13, which becomes
            // value_column. An empty value gives the length of the line.
            size_t value = eq + 1;
            while (value < line.size() && g_ascii_isspace(line[value]))
                value++;
            std::string key = line.substr(p, key_end - p);
            // GKeyFile would take "KEY[LOCALE]" for a translation of KEY, and a
            // model would then serve a property of that odd name.
            if (key.find_first_of("[]") != std::string::npos) {
                bad_line = number;
                why =
                    format("%s: a key has no [LOCALE] suffix or brackets in a model", key.c_str());
                return false;
            }
            // Group and key are each cut from one line, so neither holds a newline, and a newline
            // between them keeps two different pairs from ever making the same map key.
            auto [it, fresh] =
                keys_.emplace(group + "\n" + key, Place{number, static_cast<int>(value)});
            if (!fresh) {
                bad_line = number;
                why = format("%s is set twice in [%s]; the first is at line %d", key.c_str(),
                             group.c_str(), it->second.line);
                return false;
            }
        }
        return true;
    }

    // 0 when there is no such group.
    int group_line(const std::string &group) const
    {
        auto it = groups_.find(group);
        return it == groups_.end() ? 0 : it->second;
    }

    Place key(const std::string &group, const std::string &key) const
    {
        auto it = keys_.find(group + "\n" + key);
        return it == keys_.end() ? Place{} : it->second;
    }

private:
    std::map<std::string, int> groups_;
    std::map<std::string, Place> keys_;
};

// The number N of a group named "PREFIX N", N a decimal from 1 without leading zeros; 0 otherwise.
int group_number(const std::string &group, const char *prefix)
{
    // The prefix includes its blank, so "VideoSource1" does not match. A leading 0 is refused so
    // that "VideoSource 01" cannot be a second name for source 1.
    const size_t n = std::strlen(prefix);
    if (group.compare(0, n, prefix) != 0 || group.size() <= n || group[n] == '0')
        return 0;
    long value = 0;
    for (size_t i = n; i < group.size(); i++) {
        // The bound is tested before the next digit is added, so the value never passes 1000009
        // and fits an int however many digits follow.
        if (!g_ascii_isdigit(group[i]) || value > 100000)
            return 0;
        value = value * 10 + (group[i] - '0');
    }
    return static_cast<int>(value);
}

// The type of the first part of @value that D-Bus cannot carry (GVariant's maybe
// types and empty tuples), "" when it can all go on the bus.
std::string foreign_type(GVariant *value)
{
    const char *type = g_variant_get_type_string(value);
    // GVariant's signature check turns down maybe types but lets the empty tuple pass, hence the
    // separate search, which finds it nested as well, as in "a()".
    if (!g_variant_is_signature(type) || std::strstr(type, "()"))
        return type;
    // Only a variant can hide another type inside a valid signature.
    if (!std::strchr(type, 'v') || !g_variant_is_container(value))
        return "";
    // Walks down through containers and variants: {'a': <just 1>} has the valid type a{sv}, and
    // only the value inside the variant shows "mi", which is returned.
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    while (GVariant *child = g_variant_iter_next_value(&iter)) {
        // The iterator hands over a reference for each child; this drops it on every way out of
        // the turn.
        VariantPtr held(child);
        std::string inner = foreign_type(child);
        if (!inner.empty())
            return inner;
    }
    return "";
}

// Builds the camera model from the key file, taking values from GKeyFile and places from the
// LineMap. The helpers share model_ and error_: one that returns false has recorded a fault, and
// an empty error_ means that all went well so far. Both the key file and the map are borrowed and
// have to outlive the reader.
class Reader {
public:
    Reader(std::string path, GKeyFile *file, const LineMap &lines)
        : path_(std::move(path)), file_(file), lines_(lines)
    {
    }

    // Call it once: the model is moved out on success. Groups are first sorted by kind and number,
    // then checked for gaps, and only then read.
    std::optional<sim::CameraModel> read(std::string &error)
    {
        gsize n_groups = 0;
        StrvPtr groups(g_key_file_get_groups(file_, &n_groups));
        // Ordered by number, so the sources enter the model as 1, 2, ... even when the file has
        // [VideoSource 2] first; [VideoSource N] ends up at index N - 1.
        std::map<int, std::string> sources, optics;
        for (gsize i = 0; i < n_groups; i++) {
            const std::string group = groups.get()[i];
            if (group == "Camera") {
                // Leaving the loop is enough on a fault: error_ is set, and each later step tests
                // it.
                if (!read_camera(group))
                    break;
            } else if (int n = group_number(group, "VideoSource "); n > 0) {
                // Nothing is overwritten here: the scan refused repeated groups, and one number
                // has only one spelling.
                sources[n] = group;
            } else if (int n = group_number(group, "Optics "); n > 0) {
                optics[n] = group;
            } else {
                fault(
                    lines_.group_line(group),
                    format(
                        "unknown group [%s]; a model has [Camera], [VideoSource N] and [Optics N], N = 1, 2, ...",
                        group.c_str()));
                break;
            }
        }
        if (error_.empty() && numbered(sources, "VideoSource") && numbered(optics, "Optics")) {
            for (auto &[n, group] : sources) {
                if (!read_source(group))
                    break;
            }
            for (auto &[n, group] : optics) {
                // The loop over the sources may have ended on a fault, which only error_ tells.
                if (!error_.empty() || !read_optics(group))
                    break;
            }
        }
        if (error_.empty() && sources.empty()) {
            fault(n_groups > 0 ? lines_.group_line(groups.get()[0]) : 1,
                  n_groups > 0
                      ? std::string("no [VideoSource 1]: a camera has at least one video source")
                      : std::string("an empty model: a camera has at least [VideoSource 1]"));
        }
        if (error_.empty() && optics.size() > sources.size()) {
            // The numbers have no gaps, so this entry exists: with 1 source and 3 optics groups,
            // at(2) is the first one without a source.
            const std::string &extra = optics.at(static_cast<int>(sources.size()) + 1);
            fault(
                lines_.group_line(extra),
                format(
                    "[%s] has no [VideoSource %zu]: a camera has one optics unit per video source "
                    "at most",
                    extra.c_str(), sources.size() + 1));
        }
        if (!error_.empty()) {
            error = error_;
            return std::nullopt;
        }
        return std::move(model_);
    }

private:
    // Keeps the first fault only: the rest may follow from it.
    void fault(int line, const std::string &why, int column = 0)
    {
        if (!error_.empty())
            return;
        // A column is given only when one is known, as in "cam.conf:3:14: ..." against
        // "cam.conf:3: ...".
        error_ = column > 0 ? format("%s:%d:%d: %s", path_.c_str(), line, column, why.c_str())
                            : format("%s:%d: %s", path_.c_str(), line, why.c_str());
    }

    // Relies on the map's ascending order: with groups 1 and 3, the 3 meets an expected 2 and is
    // reported. No groups at all pass, and read() decides whether that is allowed.
    bool numbered(const std::map<int, std::string> &groups, const char *prefix)
    {
        int expected = 1;
        for (const auto &[n, group] : groups) {
            if (n != expected) {
                fault(lines_.group_line(group),
                      format("[%s] follows no [%s %d]: they are numbered 1, 2, ... "
                             "without gaps",
                             group.c_str(), prefix, expected));
                return false;
            }
            expected++;
        }
        return true;
    }

    // The key's value in GVariant text form, of @type when given.
    VariantPtr value(const std::string &group, const std::string &key, const GVariantType *type,
                     const char *what)
    {
        // The raw text and not g_key_file_get_string(), which would resolve backslash escapes
        // before GVariant's parser sees them and shift the offsets it reports.
        CharPtr text(g_key_file_get_value(file_, group.c_str(), key.c_str(), nullptr));
        const LineMap::Place place = lines_.key(group, key);
        GError *error = nullptr;
        // No end pointer: text after the value is a fault, not ignored.
        VariantPtr v(g_variant_parse(type, text.get(), nullptr, nullptr, &error));
        if (v) {
            const std::string foreign = foreign_type(v.get());
            if (foreign.empty())
                return v;
            fault(place.line,
                  format("%s: D-Bus cannot carry a value of type %s (a maybe or an empty tuple)",
                         key.c_str(), foreign.c_str()));
            return nullptr;
        }
        // Frees the error on return; message points into it, so the text for the fault has to be
        // built before that.
        ErrorPtr held(error);
        // GVariant's parser leads its message with the offending offsets, "A-B:" or "A:":
        // a number that text follows, which strtol reads and g_ascii_string_to_signed
        // would refuse; GLib's message, not the file, so the offset lies within the value.
        const char *message = held->message;
        char *after = nullptr;
        long offset = std::strtol(message, &after, 10);
        const char *colon = std::strchr(message, ':');
        int column = 0;
        // For "0-3:unknown keyword" and a value at offset 13 the column is 13 + 0 + 1 = 14,
        // counted from 1, and the message goes on after the colon. Without a leading number the
        // message stays whole and no column is given.
        if (after != message && colon) {
            column = place.value_column + static_cast<int>(offset) + 1;
            message = colon + 1;
        }
        std::string why = format("%s: %s", key.c_str(), message);
        // The hint tells what the key expects, which the parser's own message does not.
        if (what)
            why += format(" (%s)", what);
        fault(place.line, why, column);
        return nullptr;
    }

    // @out changes only on success, so a key that is absent or faulty leaves the model's default.
    bool boolean(const std::string &group, const std::string &key, bool &out)
    {
        VariantPtr v = value(group, key, G_VARIANT_TYPE_BOOLEAN, "true or false");
        if (v)
            out = g_variant_get_boolean(v.get());
        return v != nullptr;
    }

    // A number from @lo to @hi (each bound taken or not as @open_lo says), an int32 or a
    // double; an int32 only when @integer.
    bool number(const std::string &group, const std::string &key, double lo, double hi,
                bool open_lo, bool integer, double &out)
    {
        // Without a type the parser infers one from the text: 40 is an int32, 40.5 a double, and
        // "uint32 40" is refused below as neither.
        VariantPtr v = value(group, key, nullptr, nullptr);
        if (!v)
            return false;
        const int line = lines_.key(group, key).line;
        double n = 0;
        if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32))
            n = g_variant_get_int32(v.get());
        else if (!integer && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_DOUBLE))
            n = g_variant_get_double(v.get());
        else {
            fault(line, format("%s: %s", key.c_str(),
                               integer ? "an integer" : "a number (40 or 40.5)"));
            return false;
        }
        // The comparisons are negated so that a NaN, for which each of them is false, is refused;
        // "n > hi" would let it through. With an open lower bound of 0, 0 is refused and 255 of
        // 255 is taken.
        if (!(open_lo ? n > lo : n >= lo) || !(n <= hi)) {
            fault(line, open_lo ? format("%s: %.15g is not above %.15g and at most %.15g",
                                         key.c_str(), n, lo, hi)
                                  : format("%s: %.15g is outside %.15g to %.15g", key.c_str(), n,
                                           lo, hi));
            return false;
        }
        out = n;
        return true;
    }

    // The image states' thresholds of [VideoSource N]; false for another key.
    bool threshold(const std::string &group, const std::string &key, sim::ImageThresholds &t,
                   bool &ok)
    {
        // number() writes doubles only, so this setting goes through a local one and is converted
        // back below.
        double hold = t.scene_change_hold_ms;
        // One row for each key: where its value goes, its range, whether the lower bound itself is
        // excluded, and whether it has to be an integer.
        struct Row {
            const char *key;
            double *out;
            double lo, hi;
            bool open_lo, integer;
        } rows[] = {{"DarkLuma", &t.dark_luma, 0, 255, false, false},
                    {"BrightLuma", &t.bright_luma, 0, 255, false, false},
                    {"LumaHysteresis", &t.luma_hysteresis, 0, 255, false, false},
                    {"BlurrySharpness", &t.blurry_sharpness, 0, 1000, false, false},
                    {"SharpnessHysteresis", &t.sharpness_hysteresis, 0, 1000, false, false},
                    {"SceneChange", &t.scene_change, 0, 255, true, false},
                    {"SceneChangeHoldMs", &hold, 0, 3600000, true, true}};
        for (const Row &r : rows) {
            if (key == r.key) {
                // The two results differ: returning true says that the key is one of these, @ok
                // whether its value was accepted. A caller that reads only the first would miss a
                // fault.
                ok = number(group, key, r.lo, r.hi, r.open_lo, r.integer, *r.out);
                // Runs for every matching row, and writes back the old value when the row was
                // another one. The cast is exact, since only integers up to 3600000 get here.
                t.scene_change_hold_ms = int(hold);
                return true;
            }
        }
        return false;
    }

    // Returns false in every case, so that a key handler can return the call itself.
    bool unknown_key(const std::string &group, const std::string &key, const char *known)
    {
        fault(lines_.key(group, key).line,
              format("unknown key %s in [%s]; it takes %s", key.c_str(), group.c_str(), known));
        return false;
    }

    // Calls @each with the keys in file order and stops at the first false. A group without keys
    // gives true.
    template <typename Each>
    bool each_key(const std::string &group, Each &&each)
    {
        gsize n = 0;
        StrvPtr keys(g_key_file_get_keys(file_, group.c_str(), &n, nullptr));
        for (gsize i = 0; i < n; i++) {
            if (!each(std::string(keys.get()[i])))
                return false;
        }
        return true;
    }

    // Keys may be left out, and so may the whole group; the flags then keep the values that the
    // model starts with.
    bool read_camera(const std::string &group)
    {
        return each_key(group, [&](const std::string &key) {
            if (key == "ImageControl")
                return boolean(group, key, model_.image_control);
            if (key == "VideoControl")
                return boolean(group, key, model_.video_control);
            if (key == "Optics")
                return boolean(group, key, model_.optics);
            return unknown_key(group, key, "ImageControl, VideoControl and Optics");
        });
    }

    // The four dictionaries of a source as they are built: whole ones first, then entries.
    struct Dicts {
        // Builders, because whole dictionaries and single entries add to the same one, in the
        // order in which their keys stand in the file.
        BuilderPtr legacy_props{g_variant_builder_new(G_VARIANT_TYPE_VARDICT)};
        BuilderPtr legacy_ranges{g_variant_builder_new(G_VARIANT_TYPE_VARDICT)};
        BuilderPtr stream_props{g_variant_builder_new(G_VARIANT_TYPE_VARDICT)};
        BuilderPtr stream_ranges{g_variant_builder_new(G_VARIANT_TYPE_VARDICT)};
    };

    static void append_all(GVariantBuilder *builder, GVariant *dict)
    {
        GVariantIter iter;
        g_variant_iter_init(&iter, dict);
        // Each entry comes with a reference of its own. The builder takes another, so this one has
        // to be dropped.
        while (GVariant *entry = g_variant_iter_next_value(&iter)) {
            g_variant_builder_add_value(builder, entry);
            g_variant_unref(entry);
        }
    }

    // A bare prefix does not match: "Legacy." names no property and ends up as an unknown key.
    // @rest is set only on a match.
    static bool starts_with(const std::string &key, const char *prefix, std::string &rest)
    {
        const size_t n = std::strlen(prefix);
        if (key.size() <= n || key.compare(0, n, prefix) != 0)
            return false;
        rest = key.substr(n);
        return true;
    }

    // Reads all keys of the group into a local source and its builders, and adds the source to the
    // model only once everything has passed. Each key is tried as the flag, a threshold, the
    // picture, a whole dictionary and then a single entry.
    bool read_source(const std::string &group)
    {
        sim::VideoSource source;
        Dicts d;
        const GVariantType *vardict = G_VARIANT_TYPE_VARDICT;
        const char *dict_hint = "a dictionary {'NAME': <VALUE>, ...}";
        const char *range_hint =
            "a range dictionary {'min': <0>, 'max': <100>} or {'valid_values': <['on', 'off']>}";
        bool ok = each_key(group, [&](const std::string &key) {
            std::string name;
            struct Whole {
                const char *key;
                GVariantBuilder *builder;
                const char *hint;
            } wholes[] = {{"LegacyProperties", d.legacy_props.get(), dict_hint},
                          {"LegacyRanges", d.legacy_ranges.get(), dict_hint},
                          {"StreamProperties", d.stream_props.get(), dict_hint},
                          {"StreamRanges", d.stream_ranges.get(), dict_hint}};
            if (key == "IrCutParamInOpticsd")
                return boolean(group, key, source.ir_cut_param_in_opticsd);
            // Separate from the outer ok, which is the result for the whole group.
            bool ok = false;
            if (threshold(group, key, source.image_thresholds, ok))
                return ok;
            if (key == "Picture") {
                VariantPtr v = value(group, key, G_VARIANT_TYPE_STRING,
                                     "a PNG file's path in quotes, relative to the model file");
                if (!v)
                    return false;
                // Points into v, which has to stay alive until the path is built.
                const char *file = g_variant_get_string(v.get(), nullptr);
                if (!*file) {
                    fault(lines_.key(group, key).line, "Picture: an empty path");
                    return false;
                }
                // For the model /srv/cam/a.conf, 'scene.png' becomes /srv/cam/scene.png; an
                // absolute path is taken as it is. The picture is not opened here, so a wrong path
                // does not show up as a fault of the model.
                CharPtr dir(g_path_get_dirname(path_.c_str()));
                CharPtr full(g_path_is_absolute(file) ? g_strdup(file)
                                                      : g_build_filename(dir.get(), file, nullptr));
                source.picture = full.get();
                return true;
            }
            // Whole names are compared in full, so "LegacyProperties" and "Legacy.NAME" cannot be
            // taken for each other.
            for (const Whole &w : wholes) {
                if (key == w.key) {
                    VariantPtr v = value(group, key, vardict, w.hint);
                    if (v)
                        append_all(w.builder, v.get());
                    return v != nullptr;
                }
            }
            // The dot is part of each prefix, so "LegacyRange.X" does not match "Legacy." and the
            // order of the rows does not matter. A range has to be a dictionary, while a property
            // may have any type that D-Bus carries.
            struct Single {
                const char *prefix;
                GVariantBuilder *builder;
                bool range;
            } singles[] = {{"LegacyRange.", d.legacy_ranges.get(), true},
                           {"StreamRange.", d.stream_ranges.get(), true},
                           {"Legacy.", d.legacy_props.get(), false},
                           {"Stream.", d.stream_props.get(), false}};
            for (const Single &s : singles) {
                if (starts_with(key, s.prefix, name)) {
                    VariantPtr v = value(group, key, s.range ? vardict : nullptr,
                                         s.range ? range_hint : nullptr);
                    // The format wraps the value in a variant: Legacy.Contrast=50 adds the entry
                    // {'Contrast': <50>}.
                    if (v)
                        g_variant_builder_add(s.builder, "{sv}", name.c_str(), v.get());
                    return v != nullptr;
                }
            }
            return unknown_key(
                group, key,
                "IrCutParamInOpticsd, Picture, LegacyProperties, LegacyRanges, StreamProperties, "
                "StreamRanges, Legacy.NAME, LegacyRange.NAME, Stream.NAME, StreamRange.NAME and "
                "DarkLuma, BrightLuma, LumaHysteresis, BlurrySharpness, SharpnessHysteresis, "
                "SceneChange, SceneChangeHoldMs");
        });
        // The fault is recorded already; the half-read source is dropped.
        if (!ok)
            return false;
        // The too-dark band, hysteresis included, ends below the too-bright one: a frame
        // is never both.
        const sim::ImageThresholds &t = source.image_thresholds;
        // Tested after all keys, which come in any order, and on defaults too. With a hysteresis
        // of 8, 40 and 210 pass (48 is below 202), while 100 and 116 are refused, since both sides
        // give 108.
        if (t.dark_luma + t.luma_hysteresis >= t.bright_luma - t.luma_hysteresis) {
            // Reported at the group's line: the clash is between three values, and some of them
            // may be defaults that have no line.
            fault(lines_.group_line(group),
                  format("[%s]: DarkLuma %g and BrightLuma %g are not more than twice "
                         "LumaHysteresis %g apart",
                         group.c_str(), t.dark_luma, t.bright_luma, t.luma_hysteresis));
            return false;
        }
        // Ends the builders, which take no more entries after this. They were opened with a fixed
        // type, so a source without entries gets empty dictionaries and not an error.
        source.legacy_props = sink(g_variant_builder_end(d.legacy_props.get()));
        source.legacy_ranges = sink(g_variant_builder_end(d.legacy_ranges.get()));
        source.stream_props = sink(g_variant_builder_end(d.stream_props.get()));
        source.stream_ranges = sink(g_variant_builder_end(d.stream_ranges.get()));
        model_.sources.push_back(std::move(source));
        return true;
    }

    // Works as read_source() does: a local unit is filled and is added only when every key has
    // passed.
    bool read_optics(const std::string &group)
    {
        sim::OpticsUnit unit;
        bool ok = each_key(group, [&](const std::string &key) {
            if (key == "ControllableDayNight")
                return boolean(group, key, unit.controllable);
            if (key == "DayNightMode") {
                // Only the type is checked here; the word is stored as written.
                VariantPtr v =
                    value(group, key, G_VARIANT_TYPE_STRING, "a quoted word such as 'auto'");
                if (v)
                    unit.mode = g_variant_get_string(v.get(), nullptr);
                return v != nullptr;
            }
            return unknown_key(group, key, "ControllableDayNight and DayNightMode");
        });
        if (ok)
            model_.optics_units.push_back(std::move(unit));
        return ok;
    }

    // Starts each message, and its directory is the base for a relative Picture.
    std::string path_;
    // Not owned: load_model_file() frees it after read() has returned.
    GKeyFile *file_;
    const LineMap &lines_;
    sim::CameraModel model_;
    // The first fault, with its place. While it is empty, reading goes on.
    std::string error_;
};

} // namespace

namespace {

// Bounds the memory that a mistaken path can cost. It is applied to the size the file reports and
// again to the bytes really read.
constexpr off_t MAX_MODEL_BYTES = 16 * 1024 * 1024;
constexpr unsigned char UTF8_BOM[] = {0xef, 0xbb, 0xbf};

// Only for the message about a file that S_ISREG() has turned down already.
const char *file_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "no regular file";
}

// The whole of a regular file. Anything else is refused before a byte is read:
// a FIFO or a device could block the daemon or never end.
bool read_regular_file(const std::string &path, std::string &out, std::string &why)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before its kind can
    // be looked at. O_NOCTTY keeps a terminal given by mistake from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = g_strerror(errno);
        return false;
    }
    // Asks the open descriptor and not the path, so the file that is checked is the one that is
    // read, even if the name is replaced in between.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        why = g_strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = format("%s, not a regular file", file_kind(st.st_mode));
        ok = false;
    } else if (st.st_size > MAX_MODEL_BYTES) {
        why = format("%lld bytes; a model has at most %lld", static_cast<long long>(st.st_size),
                     static_cast<long long>(MAX_MODEL_BYTES));
        ok = false;
    }
    char buffer[65536];
    // Reads until the end of the file instead of st_size bytes, since the size may change
    // meanwhile. When a check above has failed, the loop does not run at all.
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; that is no fault, so it is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = g_strerror(errno);
            ok = false;
        } else if (n == 0) {
            // Tested before appending, so @out never holds more than the limit.
            break;
        } else if (out.size() + static_cast<size_t>(n) > static_cast<size_t>(MAX_MODEL_BYTES)) {
            why = format("grew beyond %lld bytes while read",
                         static_cast<long long>(MAX_MODEL_BYTES));
            ok = false;
        } else {
            out.append(buffer, static_cast<size_t>(n));
        }
    }
    // Each path after a successful open comes through here, so the descriptor is closed on failure
    // too.
    close(fd);
    return ok;
}

} // namespace

// Reads the file, removes a byte-order mark, scans the lines, parses with GKeyFile and builds the
// model, stopping at the first step that fails. On nullopt, @error is a full message that starts
// with the path.
std::optional<sim::CameraModel> load_model_file(const std::string &path, std::string &error)
{
    std::string text;
    std::string why;
    if (!read_regular_file(path, text, why)) {
        error = format("%s: %s", path.c_str(), why.c_str());
        return std::nullopt;
    }
    // Editors on some systems lead UTF-8 text with a byte-order mark; it carries nothing.
    if (text.compare(0, sizeof UTF8_BOM, reinterpret_cast<const char *>(UTF8_BOM),
                     sizeof UTF8_BOM) == 0)
        text.erase(0, sizeof UTF8_BOM);
    else if (text.compare(0, 2, "\xff\xfe") == 0 || text.compare(0, 2, "\xfe\xff") == 0) {
        error = format("%s:1: UTF-16 text (it starts with a byte-order mark); a model is UTF-8",
                       path.c_str());
        return std::nullopt;
    }

    LineMap lines;
    int bad_line = 0;
    // Runs before GKeyFile, so that a fault both would find is reported with its line, and a
    // repeated group or key is refused before GKeyFile can merge it.
    if (!lines.scan(text, why, bad_line)) {
        error = format("%s:%d: %s", path.c_str(), bad_line, why.c_str());
        return std::nullopt;
    }
    GKeyFile *file = g_key_file_new();
    GError *parse_error = nullptr;
    // Gets the same text as the scan, so the lines and columns noted there fit the values read
    // from here. A fault that only GKeyFile finds is reported without a line.
    if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &parse_error)) {
        error = format("%s: %s", path.c_str(), parse_error->message);
        g_error_free(parse_error);
        g_key_file_free(file);
        return std::nullopt;
    }
    Reader reader(path, file, lines);
    std::optional<sim::CameraModel> model = reader.read(error);
    // The model does not depend on the key file any more: its strings are copies and its values
    // were parsed into memory of their own.
    g_key_file_free(file);
    return model;
}

} // namespace ws::simd
