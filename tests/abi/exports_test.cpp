// SPDX-License-Identifier: LGPL-2.1-or-later
// The shared library exports exactly its 41 functions, and nothing else.
#include <gmock/gmock.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// Compares the symbols a built shared library exports with a fixed list of names. The library's
// path comes from the command line, nm lists its dynamic symbols, and the parsed names are
// collected in a set. Comparing whole sets catches a name that has gone missing as well as one
// that has leaked out.
std::string library_path;

const std::set<std::string> EXPORTED = {
    "quvo_onvif_init_map",
    "quvo_onvif_finialize_map",
    "quvo_onvif_get_map",
    "quvo_onvif_map_enum_value",
    "quvo_onvif_map_enum_str_value",
    "get_soap_float",
    "get_float_range",
    "normalize",
    "dbus_set_properties",
    "dbus_get_properties",
    "dbus_get_property",
    "dbus_has_service",
    "dbus_is_imagecontrol_supported",
    "dbus_is_videocontrol_supported",
    "daynight_in_opticsd",
    "daynight_get_properties",
    "daynight_get_ranges",
    "set_daynight",
    "ws_imaging_lookup_value",
    "ws_imaging_property_supported",
    "ws_imaging_get_range",
    "ws_imaging_get_property_name",
    "ws_imaging_free_properties",
    "ws_imaging_print_properties",
    "ws_imaging_print_ranges",
    "ws_imaging_get_properties",
    "ws_imaging_get_ranges",
    "dbus_get_properties_ranges",
    "ws_imaging_get_settings",
    "ws_imaging_get_float_range",
    "ws_imaging_get_float_range_min_max",
    "ws_imaging_get_enum_range",
    "ws_imaging_get_string_enum_range",
    "get_enum_range",
    "get_enum_string_range",
    "ws_imaging_save_properties_add",
    "ws_imaging_save_properties",
    "ws_imaging_save_properties_free",
    "ws_imaging_exists_video_source",
    "ws_imaging_image_stabilization_supported",
    "ws_imaging_image_presets_supported",
};

struct Symbol {
    char type;
    std::string name;
};

// The defined dynamic symbols, without their version suffix and without the
// version node itself (an absolute symbol).
std::vector<Symbol> defined_symbols(const std::string &path)
{
    const std::string command = "nm -D --defined-only '" + path + "'";
    // A failed popen gives an empty list, which the comparison with EXPORTED then turns into a
    // test failure.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::vector<Symbol> symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line with fewer than three fields is no defined symbol. Type A is the version node,
        // which would otherwise count as an extra name.
        if (!(fields >> address >> type >> name) || type == "A")
            continue;
        // For example, "0000000000001234 T normalize@@V1" becomes type T and name normalize.
        // Without an @, find returns npos and substr keeps the whole name.
        symbols.push_back({type[0], name.substr(0, name.find('@'))});
    }
    return symbols;
}

TEST(TheSharedLibrary, ExportsExactlyItsFunctions)
{
    ASSERT_FALSE(library_path.empty()) << "give the library's path as the argument";
    std::set<std::string> names;
    for (const Symbol &symbol : defined_symbols(library_path)) {
        EXPECT_EQ(symbol.type, 'T') << symbol.name << " is not a function";
        names.insert(symbol.name);
    }
    EXPECT_EQ(names, EXPORTED);
    // A set drops duplicates, so a name entered twice above would show up here as a smaller count.
    EXPECT_EQ(EXPORTED.size(), 41u);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    // InitGoogleMock has already removed the test framework's own flags from argv, so the first
    // argument left is the path.
    if (argc > 1)
        library_path = argv[1];
    return RUN_ALL_TESTS();
}
