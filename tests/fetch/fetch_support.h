// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared pieces of the fetch tests: an owned snapshot, dictionary texts and call descriptions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "simulator.h"
#include "world.h"
#include "ws_imaging.h"

namespace ws::fetch_test {

// A zero-filled snapshot that the test owns and releases as the daemon would.
struct Snapshot {
    TimgProps props{};

    explicit Snapshot(int video_source = 1) { props.video_source = video_source; }
    ~Snapshot() { ws_imaging_free_properties(&props); }
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
};

// An a{sv} from its text form, e.g. "{'Brightness': <50>}".
inline VariantPtr dict(const char *text)
{
    GError *error = nullptr;
    GVariant *v = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &error);
    if (!v) {
        ADD_FAILURE() << "bad dictionary text " << text << ": " << error->message;
        g_error_free(error);
        return nullptr;
    }
    return VariantPtr(v); // already a full reference, never floating
}

// An a{sv} like dict(), which sets *released when its last reference goes: how a test
// sees that the library left a reference it did not own alone.
inline VariantPtr watched_dict(const char *text, bool *released)
{
    struct Watch {
        gpointer data;
        bool *released;
    };
    VariantPtr plain = dict(text);
    const gsize size = g_variant_get_size(plain.get());
    auto *watch = new Watch{g_memdup2(g_variant_get_data(plain.get()), size), released};
    *released = false;
    GDestroyNotify notify = [](gpointer p) {
        auto *w = static_cast<Watch *>(p);
        g_free(w->data);
        *w->released = true;
        delete w;
    };
    return sink(
        g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, watch->data, size, TRUE, notify, watch));
}

// The text form of a value, or "(null)".
inline std::string text(GVariant *v)
{
    if (!v)
        return "(null)";
    CharPtr printed(g_variant_print(v, FALSE));
    return printed.get();
}

// The keys of an a{sv}, in order.
inline std::vector<std::string> keys(GVariant *dict)
{
    std::vector<std::string> out;
    if (!dict)
        return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar *key = nullptr;
    GVariant *value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        out.emplace_back(key);
        g_variant_unref(value);
    }
    return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The property names a GetRanges call asked for, sorted: the mapping's iteration
// order carries no meaning.
inline std::vector<std::string> names_asked(const sim::CallRecord &get_ranges)
{
    std::vector<std::string> out;
    if (!get_ranges.args || !g_variant_is_of_type(get_ranges.args.get(), G_VARIANT_TYPE("(sas)"))) {
        ADD_FAILURE() << "not a GetRanges call: " << text(get_ranges.args.get());
        return out;
    }
    VariantPtr names(g_variant_get_child_value(get_ranges.args.get(), 1));
    GVariantIter iter;
    g_variant_iter_init(&iter, names.get());
    const gchar *name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name))
        out.emplace_back(name);
    return sorted(out);
}

// One line per call: service, object, interface.member and the arguments; GetRanges
// shows only its property interface, the names come in no fixed order.
inline std::string describe(const sim::CallRecord &call)
{
    std::string args =
        call.member == "GetRanges" ? "('" + call.first_string() + "', ...)" : text(call.args.get());
    return call.service + " " + call.path + " " + call.interface + "." + call.member + " " + args;
}

inline std::vector<std::string> describe(const std::vector<sim::CallRecord> &calls)
{
    std::vector<std::string> out;
    for (const sim::CallRecord &call : calls)
        out.push_back(describe(call));
    return out;
}

// The process-wide mapping, filled from the control service of this world.
inline GHashTable *mapping()
{
    GHashTable *map = nullptr;
    quvo_onvif_get_map(&map);
    return map;
}

namespace {

// Table rows print as their name in test reports. It lives in the unnamed namespace
// that holds each program's tables, where argument-dependent lookup finds it.
template <typename Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype((void)c.name, os)
{
    return os << c.name;
}

} // namespace

} // namespace ws::fetch_test
