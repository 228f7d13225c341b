// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulator's picture as a client sees it: decoded RTSP frames and JPEG snapshots follow
// the imaging settings written on the bus, and the encoder's Configure.
#include <gst/gst.h>
#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "private_bus.h"
#include "simulator.h"
#include "video.h"

namespace {

using ws::ErrorPtr;
using ws::VariantPtr;

constexpr int WAIT_MS = 15000;
constexpr int MAX_CLIENTS = 3;

// What a decoded frame shows: luma mean and spread, and how far chroma strays from grey.
struct Stats {
    int width = 0, height = 0;
    double luma = 0, spread = 0, chroma = 0;
};

std::ostream &operator<<(std::ostream &os, const Stats &s)
{
    return os << s.width << "x" << s.height << " luma " << s.luma << " spread " << s.spread
              << " chroma " << s.chroma;
}

Stats stats_of(GstSample *sample)
{
    Stats out;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return out;
    out.width = GST_VIDEO_INFO_WIDTH(&info);
    out.height = GST_VIDEO_INFO_HEIGHT(&info);
    double sum = 0, squares = 0;
    const auto *y = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int ys = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (int r = 0; r < out.height; r++) {
        for (int c = 0; c < out.width; c++) {
            const double v = y[r * ys + c];
            sum += v;
            squares += v * v;
        }
    }
    const double n = double(out.width) * out.height;
    out.luma = sum / n;
    out.spread = std::sqrt(std::max(0.0, squares / n - out.luma * out.luma));
    double dev = 0;
    const int cw = GST_VIDEO_FRAME_COMP_WIDTH(&frame, 1), ch = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, 1);
    for (int plane = 1; plane <= 2; plane++) {
        const auto *p = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const int ps = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        for (int r = 0; r < ch; r++) {
            for (int c = 0; c < cw; c++)
                dev += std::fabs(double(p[r * ps + c]) - 128.0);
        }
    }
    out.chroma = dev / (2.0 * cw * ch);
    gst_video_frame_unmap(&frame);
    return out;
}

// Decoded frames of one pipeline ending in an appsink called "out".
class Frames {
public:
    explicit Frames(const std::string &head)
    {
        const std::string description =
            head + " ! videoconvert ! video/x-raw,format=I420 ! appsink name=out sync=false "
                   "max-buffers=1 drop=true";
        GError *error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        if (error) {
            ADD_FAILURE() << description << ": " << error->message;
            g_error_free(error);
        }
        if (pipeline_) {
            sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
            gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        }
    }
    ~Frames()
    {
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(sink_);
            gst_object_unref(pipeline_);
        }
    }
    Frames(const Frames &) = delete;
    Frames &operator=(const Frames &) = delete;

    // The next frame's stats; false when none came in time or the stream ended.
    bool next(Stats &out)
    {
        if (!sink_)
            return false;
        GstSample *sample =
            gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), GstClockTime(WAIT_MS) * GST_MSECOND);
        if (!sample)
            return false;
        out = stats_of(sample);
        gst_sample_unref(sample);
        return true;
    }

private:
    GstElement *pipeline_ = nullptr;
    GstElement *sink_ = nullptr;
};

using Check = std::function<bool(const Stats &neutral, const Stats &now)>;
using Next = std::function<bool(Stats &)>;

// The camera, its picture and a bus client, for every test of the program.
ws::test::PrivateBus *bus = nullptr;
ws::sim::SimThread *camera = nullptr;
ws::sim::VideoServer *video = nullptr;
GDBusConnection *client = nullptr;

class Camera : public ::testing::Environment {
public:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        bus = new ws::test::PrivateBus();
        ws::sim::CameraModel model = ws::sim::imagecontrol_model(2, true);
        model.streamer = true;
        // Small and slow, for two cores.
        for (ws::sim::VideoSource &source : model.sources) {
            source.encoder.width = 320;
            source.encoder.height = 240;
            source.encoder.frame_rate = 10;
            source.encoder.bitrate = 512;
        }
        // The second source shows a picture: pure red.
        GError *error = nullptr;
        dir = g_dir_make_tmp("ws-picture-XXXXXX", &error);
        ASSERT_TRUE(dir) << error->message;
        picture = std::string(dir) + "/red.png";
        const std::string make = "videotestsrc pattern=red num-buffers=1 ! "
                                 "video/x-raw,width=64,height=48 ! videoconvert ! pngenc ! "
                                 "filesink location=" + picture;
        GstElement *pipeline = gst_parse_launch(make.c_str(), &error);
        ASSERT_TRUE(pipeline) << error->message;
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus *messages = gst_element_get_bus(pipeline);
        GstMessage *end = gst_bus_timed_pop_filtered(messages, 10 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ASSERT_TRUE(end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS);
        gst_message_unref(end);
        gst_object_unref(messages);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        model.sources[1].picture = picture;
        camera = new ws::sim::SimThread(std::move(model), bus->address());
        ws::sim::VideoServer::Options options;
        options.max_clients = MAX_CLIENTS;
        video = new ws::sim::VideoServer(camera->sim(), options);
        client = g_dbus_connection_new_for_address_sync(
            bus->address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(client) << error->message;
    }

    void TearDown() override
    {
        g_dbus_connection_close_sync(client, nullptr, nullptr);
        g_object_unref(client);
        delete video;
        delete camera;
        delete bus;
        unlink(picture.c_str());
        rmdir(dir);
        g_free(dir);
    }

    gchar *dir = nullptr;
    std::string picture;
};

std::string rtsp_head(int source = 1)
{
    return "rtspsrc location=rtsp://127.0.0.1:" + std::to_string(video->rtsp_port()) + "/video" +
           std::to_string(source) + " latency=0 protocols=tcp ! rtph264depay ! avdec_h264";
}

std::string snapshot_head(int source = 1)
{
    return "souphttpsrc location=http://127.0.0.1:" + std::to_string(video->snapshot_port()) +
           "/snapshot/video" + std::to_string(source) + ".jpg ! jpegdec";
}

void call(const char *service, const char *path, const char *interface, const char *member,
          GVariant *args)
{
    GError *error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(client, service, path, interface, member, args,
                                                 nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                                 nullptr, &error));
    if (!reply)
        ADD_FAILURE() << member << ": " << ErrorPtr(error)->message;
}

// A legacy property written as the library writes it.
void set_legacy(const char *name, GVariant *value)
{
    GVariantBuilder pairs;
    g_variant_builder_init(&pairs, G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(&pairs, "(sv)", name, value);
    call("com.quvo.ImageControl", "/com/quvo/ImageControl/0/0", "com.quvo.ImageControl.Properties",
         "SetProperties", g_variant_new("(sa(sv))", "com.quvo.Configuration.Legacy", &pairs));
}

void set_legacy(const char *name, int value)
{
    set_legacy(name, g_variant_new_int32(value));
}

void set_daynight(const char *mode)
{
    call("com.quvo.Optics2", "/com/quvo/Optics0", "com.quvo.DayNight1", "SetDayNightMode",
         g_variant_new("(s)", mode));
}

void configure(const char *dict_text)
{
    // g_variant_parse's result is not floating: "@" takes a reference of its own.
    VariantPtr dict(g_variant_parse(G_VARIANT_TYPE_VARDICT, dict_text, nullptr, nullptr, nullptr));
    ASSERT_TRUE(dict) << dict_text;
    call(ws::sim::STREAMER_NAME, "/org/wsimaging/Streamer1/VideoSource/1", ws::sim::STREAMER_IFACE,
         "Configure", g_variant_new("(@a{sv})", dict.get()));
}

void neutral()
{
    for (const char *name : {"Brightness", "ColorLevel", "Contrast", "Sharpness"})
        set_legacy(name, 50);
    set_legacy("Exposure", g_variant_new_string("auto"));
    set_legacy("ManualShutter", 8000);
    set_daynight("auto");
}

// Frames until one passes @check against @base, keeping the last one seen.
bool until(const Next &next, const Stats &base, const Check &check, Stats &last)
{
    const gint64 end = g_get_monotonic_time() + gint64(WAIT_MS) * 1000;
    while (g_get_monotonic_time() < end) {
        if (!next(last))
            return false;
        if (check(base, last))
            return true;
    }
    return false;
}

struct Row {
    const char *name;
    std::function<void()> apply;
    Check check;
};

// Each row from the neutral picture; the stream and the snapshot take the same rows, as
// they pass through the same processing.
const Row ROWS[] = {
    {"brightness up", [] { set_legacy("Brightness", 90); },
     [](const Stats &b, const Stats &n) { return n.luma > b.luma + 20; }},
    {"brightness down", [] { set_legacy("Brightness", 10); },
     [](const Stats &b, const Stats &n) { return n.luma < b.luma - 20; }},
    {"saturation at its minimum is grey", [] { set_legacy("ColorLevel", 0); },
     [](const Stats &, const Stats &n) { return n.chroma < 1.5; }},
    {"saturation up", [] { set_legacy("ColorLevel", 100); },
     [](const Stats &b, const Stats &n) { return n.chroma > b.chroma * 1.3; }},
    {"contrast up widens the luma spread", [] { set_legacy("Contrast", 90); },
     [](const Stats &b, const Stats &n) { return n.spread > b.spread * 1.2; }},
    {"contrast down narrows it", [] { set_legacy("Contrast", 10); },
     [](const Stats &b, const Stats &n) { return n.spread < b.spread * 0.6; }},
    {"a long manual exposure brightens",
     [] {
         set_legacy("Exposure", g_variant_new_string("hold"));
         set_legacy("ManualShutter", 32000);
     },
     [](const Stats &b, const Stats &n) { return n.luma > b.luma + 15; }},
    {"night (IR cut filter off) is monochrome", [] { set_daynight("off"); },
     [](const Stats &b, const Stats &n) { return b.chroma > 10 && n.chroma < 1.5; }},
};

bool near_neutral(const Stats &b, const Stats &n)
{
    return std::fabs(n.luma - b.luma) < 5 && std::fabs(n.chroma - b.chroma) < 0.2 * b.chroma + 1 &&
           std::fabs(n.spread - b.spread) < 0.1 * b.spread + 1;
}

void run_rows(const Next &next)
{
    neutral();
    Stats base;
    // The first frame may have left before the neutral settings: take the second.
    ASSERT_TRUE(next(base) && next(base)) << "no frame";
    for (const Row &row : ROWS) {
        SCOPED_TRACE(row.name);
        row.apply();
        Stats last;
        EXPECT_TRUE(until(next, base, row.check, last)) << "neutral " << base << "; last " << last;
        neutral();
        ASSERT_TRUE(until(next, base, near_neutral, last))
            << "back to neutral " << base << "; last " << last;
    }
}

TEST(Picture, TheStreamFollowsTheImagingSettings)
{
    Frames frames(rtsp_head());
    run_rows([&](Stats &out) { return frames.next(out); });
}

TEST(Picture, TheSnapshotFollowsTheImagingSettings)
{
    // A snapshot is made for its request: each one is a new fetch.
    run_rows([](Stats &out) {
        Frames one(snapshot_head());
        return one.next(out);
    });
}

// A new resolution reaches the decoded frames of a client that stays connected, and the
// snapshot; the frame rate and bitrate change with it.
TEST(Picture, AConfiguredResolutionReachesTheStreamAndTheSnapshot)
{
    Frames frames(rtsp_head());
    Stats s;
    ASSERT_TRUE(frames.next(s));
    EXPECT_EQ(s.width, 320);
    configure("{'Width': <640>, 'Height': <480>, 'FrameRate': <12>, 'Bitrate': <768>}");
    EXPECT_TRUE(until([&](Stats &out) { return frames.next(out); }, s,
                      [](const Stats &, const Stats &n) { return n.width == 640; }, s))
        << s;
    EXPECT_EQ(s.height, 480);
    Frames snapshot(snapshot_head());
    ASSERT_TRUE(snapshot.next(s));
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    configure("{'Width': <320>, 'Height': <240>, 'FrameRate': <10>, 'Bitrate': <512>}");
    EXPECT_TRUE(until([&](Stats &out) { return frames.next(out); }, s,
                      [](const Stats &, const Stats &n) { return n.width == 320; }, s))
        << s;
}

// A model's picture replaces the test scene, scaled to the stream's size, in the stream and
// in the snapshot alike. Red: luma near 82, V far above grey.
TEST(Picture, AModelsPictureReplacesTheScene)
{
    for (const std::string &head : {rtsp_head(2), snapshot_head(2)}) {
        SCOPED_TRACE(head);
        Frames frames(head);
        Stats s;
        ASSERT_TRUE(frames.next(s));
        EXPECT_EQ(s.width, 320);
        EXPECT_NEAR(s.luma, 82, 15) << s;
        EXPECT_GT(s.chroma, 60) << s;
    }
}

// Which of the stream's frames are key frames, in arrival order, as the depayloader marks them.
class KeyFrames {
public:
    explicit KeyFrames(int source)
    {
        const std::string description =
            "rtspsrc location=rtsp://127.0.0.1:" + std::to_string(video->rtsp_port()) + "/video" +
            std::to_string(source) +
            " latency=0 protocols=tcp ! rtph264depay name=depay ! "
            "h264parse ! video/x-h264,alignment=au ! fakesink sync=false";
        pipeline_ = gst_parse_launch(description.c_str(), nullptr);
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline_), "fakesink0");
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                auto *self = static_cast<KeyFrames *>(data);
                GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->keys_.push_back(!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
                self->cv_.notify_all();
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~KeyFrames()
    {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }

    // Waits until @n frames have come; their key flags.
    std::vector<bool> wait(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [&] { return keys_.size() >= n; });
        return keys_;
    }

private:
    GstElement *pipeline_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<bool> keys_;
};

// GovLength spaces the key frames of a running stream; ForceKeyFrame makes one at once.
TEST(Picture, KeyFramesFollowGovLengthAndForceKeyFrame)
{
    configure("{'GovLength': <5>}");
    KeyFrames stream(1);
    std::vector<bool> keys = stream.wait(22);
    ASSERT_GE(keys.size(), 22u);
    // From the first key frame after the start, one every 5 frames.
    size_t first = 1;
    while (first < keys.size() && !keys[first])
        first++;
    for (size_t i = first; i < first + 15 && i < keys.size(); i++)
        EXPECT_EQ(keys[i], (i - first) % 5 == 0) << "frame " << i;

    // A long distance, then one asked for: it comes within a few frames.
    configure("{'GovLength': <300>}");
    const size_t asked = stream.wait(keys.size() + 5).size();
    call(ws::sim::STREAMER_NAME, "/org/wsimaging/Streamer1/VideoSource/1", ws::sim::STREAMER_IFACE,
         "ForceKeyFrame", nullptr);
    keys = stream.wait(asked + 8);
    ASSERT_GE(keys.size(), asked + 8);
    int forced = 0;
    for (size_t i = asked; i < keys.size(); i++)
        forced += keys[i] ? 1 : 0;
    EXPECT_GE(forced, 1);
    configure("{'GovLength': <30>}");
}

// A source's metadata stream as RTP packets: each document is its packets up to the marked
// one, all at one timestamp.
class MetadataDocuments {
public:
    MetadataDocuments()
    {
        const std::string description = "rtspsrc location=rtsp://127.0.0.1:" +
                                        std::to_string(video->rtsp_port()) +
                                        "/video1/metadata latency=0 protocols=tcp ! "
                                        "appsink name=out sync=false";
        pipeline_ = gst_parse_launch(description.c_str(), nullptr);
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~MetadataDocuments()
    {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }

    // The next whole document, "" when none comes in time; *@packets how many it took, and
    // *@one_timestamp whether they share one.
    std::string next(int *packets, bool *one_timestamp)
    {
        std::string document;
        *packets = 0;
        *one_timestamp = true;
        guint32 timestamp = 0;
        for (;;) {
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_),
                                                             GstClockTime(WAIT_MS) * GST_MSECOND);
            if (!sample)
                return "";
            GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
            bool marked = false;
            if (gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp)) {
                if ((*packets)++ == 0)
                    timestamp = gst_rtp_buffer_get_timestamp(&rtp);
                *one_timestamp = *one_timestamp && gst_rtp_buffer_get_timestamp(&rtp) == timestamp;
                document.append(static_cast<const char *>(gst_rtp_buffer_get_payload(&rtp)),
                                gst_rtp_buffer_get_payload_len(&rtp));
                marked = gst_rtp_buffer_get_marker(&rtp);
                gst_rtp_buffer_unmap(&rtp);
            }
            gst_sample_unref(sample);
            if (marked)
                return document;
        }
    }

private:
    GstElement *pipeline_;
    GstElement *sink_;
};

// SendMetadata's document comes whole on the source's metadata stream, over as many packets
// as it needs; between documents an empty one keeps the stream alive; a document past the
// bound is refused.
TEST(Metadata, DocumentsReachTheMetadataStreamWhole)
{
    MetadataDocuments stream;
    int packets = 0;
    bool one_timestamp = false;
    EXPECT_EQ(stream.next(&packets, &one_timestamp),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
              "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\"/>");

    const std::string events = "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
                               "<tt:Event>" + std::string(5000, ' ') + "</tt:Event></tt:MetadataStream>";
    call(ws::sim::STREAMER_NAME, "/org/wsimaging/Streamer1/VideoSource/1", ws::sim::STREAMER_IFACE,
         "SendMetadata", g_variant_new("(s)", events.c_str()));
    std::string got;
    for (int i = 0; i < 5 && got != events; i++)
        got = stream.next(&packets, &one_timestamp);
    EXPECT_EQ(got, events);
    EXPECT_GE(packets, 4);
    EXPECT_TRUE(one_timestamp);

    GError *error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        client, ws::sim::STREAMER_NAME, "/org/wsimaging/Streamer1/VideoSource/1",
        ws::sim::STREAMER_IFACE, "SendMetadata",
        g_variant_new("(s)", std::string(64 * 1024 + 1, 'x').c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
    EXPECT_FALSE(reply);
    EXPECT_TRUE(g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS));
    g_clear_error(&error);
}

// One request on a connection of its own; the whole answer, "" when the server closed the
// connection without one.
std::string exchange(int port, const std::string &request, GSocketConnection **keep = nullptr)
{
    GSocketClient *client = g_socket_client_new();
    g_socket_client_set_timeout(client, 10);
    GError *error = nullptr;
    GSocketConnection *connection =
        g_socket_client_connect_to_host(client, "127.0.0.1", guint16(port), nullptr, &error);
    g_object_unref(client);
    if (!connection) {
        ADD_FAILURE() << ErrorPtr(error)->message;
        return "";
    }
    GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr);
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string answer;
    char buffer[4096];
    // The head is enough: up to its blank line.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    if (keep)
        *keep = connection;
    else
        g_object_unref(connection);
    return answer;
}

// The snapshot server answers its one path, for the sources there are, and nothing else.
TEST(Serving, TheSnapshotServerAnswersOnlyItsPaths)
{
    const struct {
        const char *request;
        const char *status;
    } rows[] = {
        {"GET /snapshot/video1.jpg", " 200 "},
        {"HEAD /snapshot/video1.jpg", " 200 "},
        {"POST /snapshot/video1.jpg", " 405 "},
        {"GET /snapshot/video2.jpg", " 200 "},
        {"GET /snapshot/video3.jpg", " 404 "},
        {"GET /snapshot/video0.jpg", " 404 "},
        {"GET /snapshot/video01.jpg", " 404 "},
        {"GET /snapshot/video1.jpgx", " 404 "},
        {"GET /snapshot/video1.jpg.png", " 404 "},
        {"GET /snapshot/video-1.jpg", " 404 "},
        // Past every integer type: never wrapped round to a source.
        {"GET /snapshot/video18446744073709551617.jpg", " 404 "},
        {"GET /snapshot/", " 404 "},
        {"GET /video1", " 404 "},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.request);
        const std::string answer =
            exchange(video->snapshot_port(), std::string(row.request) + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.compare(0, 9, "HTTP/1.0 "), 0) << answer;
        EXPECT_EQ(answer.substr(8, 5), row.status) << answer;
    }
}

// RTSP connections beyond the bound are closed at once, and a closed one frees its place.
TEST(Serving, RtspConnectionsBeyondTheBoundAreClosed)
{
    const std::string options = "OPTIONS rtsp://127.0.0.1:" + std::to_string(video->rtsp_port()) +
                                "/video1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    std::vector<GSocketConnection *> open;
    int answered = 0;
    for (int i = 0; i < MAX_CLIENTS + 3; i++) {
        GSocketConnection *connection = nullptr;
        const std::string answer = exchange(video->rtsp_port(), options, &connection);
        open.push_back(connection);
        if (answer.compare(0, 15, "RTSP/1.0 200 OK") == 0)
            answered++;
        else
            EXPECT_EQ(answer, "");
    }
    // Earlier tests' connections may not have been counted out yet: at most the bound.
    EXPECT_GE(answered, 1);
    EXPECT_LE(answered, MAX_CLIENTS);
    for (GSocketConnection *connection : open) {
        if (connection) {
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            g_object_unref(connection);
        }
    }
    // Served again once the server has seen them go.
    bool served = false;
    const gint64 end = g_get_monotonic_time() + gint64(WAIT_MS) * 1000;
    while (!served && g_get_monotonic_time() < end) {
        served = exchange(video->rtsp_port(), options).compare(0, 15, "RTSP/1.0 200 OK") == 0;
        if (!served)
            g_usleep(50 * 1000);
    }
    EXPECT_TRUE(served);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Camera());
    return RUN_ALL_TESTS();
}
