// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging-sim's model files: what is refused with which file:line: reason, and --version.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model_file.h"

namespace {

using ws::CharPtr;
using ws::VariantPtr;

// Writes small model files into a temporary folder, loads them with load_model_file() and compares
// either the whole error message or the fields of the resulting model. path() notes each name it
// hands out and write() goes through it, so TearDown knows what to delete. The daemon test at the
// end stands apart from this fixture: it runs the simulator program and checks what it prints.
class ModelFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        GError *error = nullptr;
        dir_.reset(g_dir_make_tmp("ws-sim-models-XXXXXX", &error));
        ASSERT_TRUE(dir_) << error->message;
    }

    void TearDown() override
    {
        // The files go first, because rmdir removes only an empty folder. A name used repeatedly,
        // such as bad.ini, is listed more than once; the later unlink calls fail and their result
        // is ignored.
        for (const std::string &path : written_)
            unlink(path.c_str());
        rmdir(dir_.get());
    }

    // Builds and records a name but creates nothing. A test that makes its file some other way,
    // such as a FIFO, must still take the name from here or the folder cannot be removed.
    std::string path(const char *name)
    {
        std::string p = std::string(dir_.get()) + "/" + name;
        written_.push_back(p);
        return p;
    }

    std::string write(const char *name, const std::string &text)
    {
        std::string p = path(name);
        // The size is passed along, so text with zero bytes in it is written whole. This is EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(
            g_file_set_contents(p.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr));
        return p;
    }

    CharPtr dir_;
    std::vector<std::string> written_;
};

const char *const ONE_SOURCE = "[Camera]\nImageControl=true\n[VideoSource 1]\n";

struct Refusal {
    const char *what;
    // A std::string and not a C string, because the UTF-16 row has zero bytes inside: it is built
    // from 6 bytes, of which a C string would keep three.
    std::string text;
    // What follows "PATH" in the message.
    const char *message;
};

TEST_F(ModelFile, RefusesWhatCannotServeACameraWithFileLineAndReason)
{
    const Refusal refusals[] = {
        {"an empty file", "", ":1: an empty model: a camera has at least [VideoSource 1]"},
        {"comments only", "# a camera\n\n",
         ":1: an empty model: a camera has at least [VideoSource 1]"},
        {"no video source", "# a camera\n[Camera]\nOptics=true\n",
         ":2: no [VideoSource 1]: a camera has at least one video source"},
        {"optics units only", "[Optics 1]\nControllableDayNight=true\n",
         ":1: no [VideoSource 1]: a camera has at least one video source"},
        {"more optics units than sources", std::string(ONE_SOURCE) + "[Optics 1]\n[Optics 2]\n",
         ":5: [Optics 2] has no [VideoSource 2]: a camera has one optics unit per video source at most"},
        {"a locale suffix",
         std::string(ONE_SOURCE) + "Legacy.Brightness=5\nLegacy.Brightness[de]=6\n",
         ":5: Legacy.Brightness[de]: a key has no [LOCALE] suffix or brackets in a model"},
        {"a locale suffix on a [Camera] key", "[Camera]\nOptics[fr]=true\n[VideoSource 1]\n",
         ":2: Optics[fr]: a key has no [LOCALE] suffix or brackets in a model"},
        {"UTF-16 text", std::string("\xff\xfe[\0C\0", 6),
         ":1: UTF-16 text (it starts with a byte-order mark); a model is UTF-8"},
        {"a maybe value", std::string(ONE_SOURCE) + "Legacy.Brightness=just 5\n",
         ":4: Legacy.Brightness: D-Bus cannot carry a value of type mi (a maybe or an empty tuple)"},
        {"a maybe inside a whole dictionary",
         std::string(ONE_SOURCE) + "LegacyProperties={'Mode': <@ms nothing>}\n",
         ":4: LegacyProperties: D-Bus cannot carry a value of type ms (a maybe or an empty tuple)"},
        {"an empty tuple", std::string(ONE_SOURCE) + "Stream.Mirror=()\n",
         ":4: Stream.Mirror: D-Bus cannot carry a value of type () (a maybe or an empty tuple)"},
        {"an empty picture path", std::string(ONE_SOURCE) + "Picture=''\n",
         ":4: Picture: an empty path"},
        {"a picture path that is no string", std::string(ONE_SOURCE) + "Picture=5\n",
         ":4:9: Picture: can not parse as value of type 's' (a PNG file's path in quotes, "
         "relative to the model file)"},
        // The image states' thresholds: their type, their range, and the luma bands.
        {"a threshold that is no number", std::string(ONE_SOURCE) + "DarkLuma='dark'\n",
         ":4: DarkLuma: a number (40 or 40.5)"},
        {"a luma above 255", std::string(ONE_SOURCE) + "BrightLuma=256\n",
         ":4: BrightLuma: 256 is outside 0 to 255"},
        {"a negative hysteresis", std::string(ONE_SOURCE) + "SharpnessHysteresis=-1.0\n",
         ":4: SharpnessHysteresis: -1 is outside 0 to 1000"},
        {"not a number", std::string(ONE_SOURCE) + "BlurrySharpness=nan\n",
         ":4: BlurrySharpness: nan is outside 0 to 1000"},
        {"a scene change of 0", std::string(ONE_SOURCE) + "SceneChange=0\n",
         ":4: SceneChange: 0 is not above 0 and at most 255"},
        {"a hold time of 0", std::string(ONE_SOURCE) + "SceneChangeHoldMs=0\n",
         ":4: SceneChangeHoldMs: 0 is not above 0 and at most 3600000"},
        {"a hold time that is no integer", std::string(ONE_SOURCE) + "SceneChangeHoldMs=1.5\n",
         ":4: SceneChangeHoldMs: an integer"},
        {"dark and bright bands that meet",
         std::string(ONE_SOURCE) + "DarkLuma=100\nBrightLuma=120\nLumaHysteresis=10\n",
         ":3: [VideoSource 1]: DarkLuma 100 and BrightLuma 120 are not more than twice "
         "LumaHysteresis 10 apart"},
        {"a dark threshold above the default bright one", std::string(ONE_SOURCE) + "DarkLuma=230\n",
         ":3: [VideoSource 1]: DarkLuma 230 and BrightLuma 210 are not more than twice "
         "LumaHysteresis 8 apart"},
        // The parse faults come first, so a model without sources still names them.
        {"a faulty value before the missing source", "[Optics 1]\nDayNightMode=auto\n",
         ":2:14: DayNightMode: unknown keyword (a quoted word such as 'auto')"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        const std::string file = write("bad.ini", r.text);
        // Declared inside the loop so that the message of one row cannot satisfy the next.
        std::string error;
        EXPECT_FALSE(ws::simd::load_model_file(file, error));
        // Compared in full, with the path in front, so a change to the wording of a message has to
        // be made here as well.
        EXPECT_EQ(error, file + r.message);
    }
}

// A picture's path is taken from the model file's folder unless it is absolute.
TEST_F(ModelFile, ReadsAPicturePathRelativeToTheModelFile)
{
    const std::string file = write("picture.ini", std::string(ONE_SOURCE) +
                                                      "Picture='scenes/street.png'\n"
                                                      "[VideoSource 2]\nPicture='/srv/night.png'\n"
                                                      "[VideoSource 3]\n");
    std::string error;
    std::optional<ws::sim::CameraModel> model = ws::simd::load_model_file(file, error);
    // Stops the test when loading failed, with the reason shown; the lines below dereference the
    // model.
    ASSERT_TRUE(model) << error;
    ASSERT_EQ(model->sources.size(), 3u);
    // No such picture is created in the folder, so loading a model does not depend on the picture
    // being there.
    EXPECT_EQ(model->sources[0].picture, std::string(dir_.get()) + "/scenes/street.png");
    EXPECT_EQ(model->sources[1].picture, "/srv/night.png");
    EXPECT_EQ(model->sources[2].picture, "");
}

// Each source has thresholds of its own, the defaults where the file gives none.
TEST_F(ModelFile, ReadsEachSourcesImageStateThresholds)
{
    const std::string file =
        write("thresholds.ini", std::string(ONE_SOURCE) +
                                    "DarkLuma=30.5\nBrightLuma=200\nLumaHysteresis=4\n"
                                    "BlurrySharpness=10\nSharpnessHysteresis=0.5\n"
                                    "SceneChange=12.5\nSceneChangeHoldMs=500\n"
                                    "[VideoSource 2]\n");
    std::string error;
    std::optional<ws::sim::CameraModel> model = ws::simd::load_model_file(file, error);
    ASSERT_TRUE(model) << error;
    ASSERT_EQ(model->sources.size(), 2u);
    const ws::sim::ImageThresholds &t = model->sources[0].image_thresholds;
    // Exact comparison works because the fractions used, 30.5, 0.5 and 12.5, have exact binary
    // forms. A value such as 0.1 would need more care.
    EXPECT_EQ(t.dark_luma, 30.5);
    EXPECT_EQ(t.bright_luma, 200);
    EXPECT_EQ(t.luma_hysteresis, 4);
    EXPECT_EQ(t.blurry_sharpness, 10);
    EXPECT_EQ(t.sharpness_hysteresis, 0.5);
    EXPECT_EQ(t.scene_change, 12.5);
    EXPECT_EQ(t.scene_change_hold_ms, 500);
    // The expected values come from a default-made object and not from written numbers, so this
    // test keeps up when a default changes. It also shows that source 2 takes nothing from source
    // 1, whose dark threshold is 30.5.
    const ws::sim::ImageThresholds defaults;
    const ws::sim::ImageThresholds &d = model->sources[1].image_thresholds;
    EXPECT_EQ(d.dark_luma, defaults.dark_luma);
    EXPECT_EQ(d.bright_luma, defaults.bright_luma);
    EXPECT_EQ(d.scene_change_hold_ms, defaults.scene_change_hold_ms);
}

TEST_F(ModelFile, RefusesAFifoAtOnceInsteadOfWaitingForAWriter)
{
    const std::string fifo = path("model.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Before, this read blocked until some writer came; a hang here is the failure.
    std::string error;
    EXPECT_FALSE(ws::simd::load_model_file(fifo, error));
    // There is no line number in the message: the kind of file is the reason, not anything in its
    // text.
    EXPECT_EQ(error, fifo + ": a FIFO, not a regular file");
}

TEST_F(ModelFile, RefusesDirectoriesAndDevicesByKind)
{
    const struct {
        std::string path;
        // The words expected between the path and "not a regular file". The fixture's own folder
        // and /dev/null serve as samples that need no set-up.
        const char *kind;
    } cases[] = {{dir_.get(), "a directory"}, {"/dev/null", "a character device"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(ws::simd::load_model_file(c.path, error));
        EXPECT_EQ(error, c.path + ": " + c.kind + ", not a regular file");
    }
}

TEST_F(ModelFile, SkipsAUtf8ByteOrderMark)
{
    // Without the skip the mark becomes part of the first group's name.
    const std::string file =
        write("bom.ini", "\xef\xbb\xbf[VideoSource 1]\nLegacy.Brightness=42\n[Optics 1]\n");
    std::string error;
    std::optional<ws::sim::CameraModel> model = ws::simd::load_model_file(file, error);
    ASSERT_TRUE(model) << error;
    ASSERT_EQ(model->sources.size(), 1u);
    EXPECT_EQ(model->optics_units.size(), 1u);
    // The lookup returns a reference of its own, which the pointer releases, or null when the key
    // is missing. The ASSERT has to come before the value is read.
    VariantPtr brightness(
        g_variant_lookup_value(model->sources[0].legacy_props.get(), "Brightness", nullptr));
    ASSERT_TRUE(brightness);
    EXPECT_EQ(g_variant_get_int32(brightness.get()), 42);
}

TEST(SimulatorDaemon, PrintsItsVersion)
{
    const char *program = g_getenv("WS_IMAGING_SIM");
    ASSERT_TRUE(program && *program) << "WS_IMAGING_SIM names no program";
    // In a cross build the program runs under the build's exe wrapper, as meson runs tests.
    std::vector<const char *> argv;
    // The wrapper may be a command with arguments, so it is split the way a shell would. Without
    // one it stays null and the loop below adds nothing.
    gchar **wrapper = nullptr;
    const char *wrapper_text = g_getenv("MESON_EXE_WRAPPER");
    if (wrapper_text && *wrapper_text) {
        ASSERT_TRUE(g_shell_parse_argv(wrapper_text, nullptr, &wrapper, nullptr)) << wrapper_text;
    }
    for (gchar **w = wrapper; w && *w; w++)
        argv.push_back(*w);
    // The order matters: the wrapper's words come first, then the program it is to run, then the
    // option, and last the null that ends the list.
    argv.insert(argv.end(), {program, "--version", nullptr});
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError *error = nullptr;
    const gboolean spawned =
        g_spawn_sync(nullptr, const_cast<gchar **>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                     nullptr, nullptr, &out, &err, &status, &error);
    // argv points into these strings, so they can be freed only after the spawn. Doing it before
    // the ASSERT releases them on failure too; g_strfreev accepts null.
    g_strfreev(wrapper);
    ASSERT_TRUE(spawned) << error->message;
    CharPtr held_out(out), held_err(err);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
    // The version macro is joined to the text at compile time, so it has to expand to a string
    // literal. The comparison covers the whole output, including the newline.
    EXPECT_STREQ(out, "ws-imaging-sim " WS_PROJECT_VERSION "\n");
    EXPECT_STREQ(err, "");
}

} // namespace
