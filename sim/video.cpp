// SPDX-License-Identifier: LGPL-2.1-or-later
// The picture of each video source: a test scene or a PNG, through the imaging settings,
// with a label and a clock; served as H.264 over RTSP and as JPEG snapshots over HTTP.
#include "video.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbasepayload.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>
#include <libsoup/soup.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ws::sim {

namespace {

constexpr int SNAPSHOT_TIMEOUT_MS = 5000;
// The encoder's own key frame distance; the frames between key frames are counted here,
// so that a new GovLength reaches a running stream.
constexpr guint ENCODER_KEY_INT_MAX = 600;

// Every element either pipeline uses, the encoder apart.
constexpr const char *ELEMENTS[] = {
    "videotestsrc", "filesrc",      "pngdec",      "imagefreeze", "videoconvert",
    "videoscale",   "capsfilter",   "videobalance", "gaussianblur", "textoverlay",
    "clockoverlay", "rtph264pay",   "jpegenc",     "appsink",      "appsrc",
};
constexpr const char *ENCODERS[] = {"x264enc", "openh264enc"};

// The metadata stream: its payload type, and how often it sends an empty document while no
// other comes (so that a client sees the stream live from its start).
constexpr int METADATA_PAYLOAD_TYPE = 107;
constexpr guint METADATA_IDLE_MS = 1000;
constexpr const char *METADATA_IDLE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\"/>";

// ONVIF's metadata over RTP (its streaming specification): one XML document in as many
// packets as the MTU needs, the marker bit on its last, every packet of it at one timestamp.
struct MetadataPay {
    GstRTPBasePayload parent;
};
struct MetadataPayClass {
    GstRTPBasePayloadClass parent_class;
};

GType metadata_pay_get_type();
G_DEFINE_TYPE(MetadataPay, metadata_pay, GST_TYPE_RTP_BASE_PAYLOAD)

gboolean metadata_pay_set_caps(GstRTPBasePayload *pay, GstCaps *)
{
    gst_rtp_base_payload_set_options(pay, "application", TRUE, "VND.ONVIF.METADATA", 90000);
    return gst_rtp_base_payload_set_outcaps(pay, nullptr);
}

GstFlowReturn metadata_pay_handle_buffer(GstRTPBasePayload *pay, GstBuffer *buffer)
{
    GstMapInfo in;
    if (!gst_buffer_map(buffer, &in, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    const guint room = gst_rtp_buffer_calc_payload_len(GST_RTP_BASE_PAYLOAD_MTU(pay), 0, 0);
    GstBufferList *list = gst_buffer_list_new();
    for (gsize offset = 0; offset < in.size;) {
        const guint n = guint(std::min<gsize>(room, in.size - offset));
        GstBuffer *out = gst_rtp_base_payload_allocate_output_buffer(pay, n, 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(out, GST_MAP_WRITE, &rtp);
        std::memcpy(gst_rtp_buffer_get_payload(&rtp), in.data + offset, n);
        offset += n;
        gst_rtp_buffer_set_marker(&rtp, offset == in.size);
        gst_rtp_buffer_unmap(&rtp);
        GST_BUFFER_PTS(out) = GST_BUFFER_PTS(buffer);
        gst_buffer_list_add(list, out);
    }
    gst_buffer_unmap(buffer, &in);
    gst_buffer_unref(buffer);
    return gst_rtp_base_payload_push_list(pay, list);
}

void metadata_pay_class_init(MetadataPayClass *klass)
{
    static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-onvif-metadata"));
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE(
        "src", GST_PAD_SRC, GST_PAD_ALWAYS,
        GST_STATIC_CAPS("application/x-rtp, media=(string)application, "
                        "clock-rate=(int)90000, encoding-name=(string)VND.ONVIF.METADATA"));
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_add_static_pad_template(element, &src);
    gst_element_class_set_static_metadata(element, "ONVIF metadata payloader",
                                          "Codec/Payloader/Network/RTP",
                                          "Puts tt:MetadataStream documents in RTP packets",
                                          "ws-imaging");
    GstRTPBasePayloadClass *base = GST_RTP_BASE_PAYLOAD_CLASS(klass);
    base->set_caps = metadata_pay_set_caps;
    base->handle_buffer = metadata_pay_handle_buffer;
}

void metadata_pay_init(MetadataPay *) {}

void init_gstreamer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        gst_element_register(nullptr, "wsimgmetadatapay", GST_RANK_NONE, metadata_pay_get_type());
    });
}

// Pushes @document on a metadata stream's source (appsrc), stamped with the pipeline's clock.
void push_metadata(GstElement *meta, const std::string &document)
{
    GstBuffer *buffer = gst_buffer_new_memdup(document.data(), document.size());
    gst_app_src_push_buffer(GST_APP_SRC(meta), buffer); // takes the buffer
}

bool have_element(const char *name)
{
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

// The picture up to raw I420 frames. The PNG's path is set on "file" after parsing, never
// written into the description.
std::string scene_description(bool picture, bool live)
{
    std::string out = picture ? std::string("filesrc name=file ! pngdec ! imagefreeze name=src") +
                                    (live ? " is-live=true" : "")
                              : std::string("videotestsrc name=src pattern=smpte") +
                                    (live ? " is-live=true" : "");
    out += " ! videoconvert ! videoscale ! capsfilter name=size ! videobalance name=balance"
           " ! videoconvert ! gaussianblur name=sharp ! videoconvert"
           " ! textoverlay name=label valignment=top halignment=left font-desc=\"Sans 9\""
           " ! clockoverlay valignment=top halignment=right font-desc=\"Sans 9\""
           " time-format=\"%H:%M:%S\" ! videoconvert ! video/x-raw,format=I420";
    return out;
}

// The picture as the image states judge it: the scene through the same settings at the
// stream's size, without the label and the clock (the same on every frame), a few
// frames a second.
std::string analysis_description(bool picture)
{
    std::string out = picture ? "filesrc name=file ! pngdec ! imagefreeze name=src is-live=true"
                              : "videotestsrc name=src pattern=smpte is-live=true";
    out += " ! videoconvert ! videoscale ! capsfilter name=size ! videobalance name=balance"
           " ! videoconvert ! gaussianblur name=sharp ! videoconvert ! video/x-raw,format=I420"
           " ! appsink name=out sync=false max-buffers=1 drop=true";
    return out;
}

std::string encoder_description(const std::string &encoder)
{
    if (encoder == "openh264enc")
        return "openh264enc name=enc complexity=low rate-control=bitrate gop-size=" +
               std::to_string(ENCODER_KEY_INT_MAX);
    return "x264enc name=enc tune=zerolatency speed-preset=ultrafast bframes=0 key-int-max=" +
           std::to_string(ENCODER_KEY_INT_MAX);
}

GstElement *child(GstElement *bin, const char *name)
{
    return gst_bin_get_by_name(GST_BIN(bin), name); // a reference, or null
}

void set_caps(GstElement *filter, GstCaps *caps)
{
    if (filter)
        g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

const char *profile_word(const std::string &profile)
{
    return profile == "Baseline" ? "baseline" : profile == "High" ? "high" : "main";
}

// The parts of one pipeline that settings reach, each an owned reference (or null).
struct Parts {
    GstElement *size = nullptr;
    GstElement *balance = nullptr;
    GstElement *sharp = nullptr;
    GstElement *label = nullptr;
    GstElement *enc = nullptr;
    GstElement *profile = nullptr;
    GstElement *meta = nullptr; // a metadata stream's source

    explicit Parts(GstElement *bin)
        : size(child(bin, "size")), balance(child(bin, "balance")), sharp(child(bin, "sharp")),
          label(child(bin, "label")), enc(child(bin, "enc")), profile(child(bin, "profile")),
          meta(child(bin, "meta"))
    {
    }
    ~Parts()
    {
        for (GstElement *e : {size, balance, sharp, label, enc, profile, meta}) {
            if (e)
                gst_object_unref(e);
        }
    }
    Parts(const Parts &) = delete;
    Parts &operator=(const Parts &) = delete;
};

void apply_picture(Parts &parts, const PictureSettings &p)
{
    // Levels on their ranges' 0 to 1 scale; 0.5 leaves the scene as it is.
    if (parts.balance)
        g_object_set(parts.balance, "brightness",
                     std::clamp(p.brightness - 0.5 + 0.12 * p.exposure_stops, -1.0, 1.0),
                     "contrast",
                     2.0 * p.contrast, "saturation", p.night ? 0.0 : 2.0 * p.saturation,
                     nullptr);
    if (parts.sharp) {
        // Negative sigma sharpens; a tiny one leaves the frame as it is.
        double sigma = 3.0 * (0.5 - p.sharpness);
        if (std::fabs(sigma) < 0.01)
            sigma = 0.01;
        g_object_set(parts.sharp, "sigma", sigma, nullptr);
    }
}

void apply_size(Parts &parts, const EncoderSettings &e)
{
    set_caps(parts.size, gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, e.width,
                                             "height", G_TYPE_INT, e.height, "framerate",
                                             GST_TYPE_FRACTION, e.frame_rate, 1,
                                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                             nullptr));
}

void apply_analysis_size(Parts &parts, const EncoderSettings &e, int fps)
{
    set_caps(parts.size, gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, e.width,
                                             "height", G_TYPE_INT, e.height, "framerate",
                                             GST_TYPE_FRACTION, fps, 1, "pixel-aspect-ratio",
                                             GST_TYPE_FRACTION, 1, 1, nullptr));
}

void apply_bitrate(Parts &parts, const EncoderSettings &e, const std::string &encoder)
{
    if (!parts.enc)
        return;
    if (encoder == "openh264enc")
        g_object_set(parts.enc, "bitrate", guint(e.bitrate) * 1000u, nullptr);
    else
        g_object_set(parts.enc, "bitrate", guint(e.bitrate), nullptr);
}

// One running stream of a video source (a prepared RTSP media).
struct Live {
    int number;
    GstRTSPMedia *media;      // a reference, given up when the media is unprepared
    Parts *parts;             // owned
    std::atomic<int> gov{30}; // frames between key frames
    std::atomic<bool> force{false};
    std::atomic<bool> sent{false}; // a document went out since the last idle one was due
    int frames = 0; // counted on the encoder's streaming thread only
};

// The image states' own pipeline of one video source.
struct Analysis {
    Analysis(Simulator &s, int n) : sim(s), number(n), tracker(s.image_thresholds(n)) {}
    Simulator &sim;
    int number;
    GstElement *pipeline = nullptr; // owned
    Parts *parts = nullptr;         // owned
    ImageStateTracker tracker;      // used on the pipeline's streaming thread only
};

GstFlowReturn analyse_sample(GstAppSink *sink, gpointer data)
{
    auto *a = static_cast<Analysis *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        const ImageMeasure m = measure_i420(
            static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
            static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)),
            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
            static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)),
            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2), GST_VIDEO_INFO_WIDTH(&info),
            GST_VIDEO_INFO_HEIGHT(&info));
        gst_video_frame_unmap(&frame);
        a->sim.set_image_state(a->number, a->tracker.update(m, g_get_monotonic_time()));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

std::string video_encoder_available(std::string &why)
{
    init_gstreamer();
    for (const char *name : ELEMENTS) {
        if (!have_element(name)) {
            why = std::string("GStreamer has no element ") + name;
            return "";
        }
    }
    for (const char *name : ENCODERS) {
        if (have_element(name))
            return name;
    }
    why = "GStreamer has no H.264 encoder (x264enc from gstreamer1.0-plugins-ugly, or openh264enc "
          "from gstreamer1.0-plugins-bad)";
    return "";
}

namespace {

// A thread with a GMainContext of its own (its thread default) running a main loop, set up
// and torn down on that thread.
class LoopThread {
public:
    LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}
    ~LoopThread()
    {
        stop();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    LoopThread(const LoopThread &) = delete;
    LoopThread &operator=(const LoopThread &) = delete;

    // Returns once @setup has run there: "" when the loop runs, else why not (the thread
    // has then ended, after @teardown).
    std::string start(std::function<std::string()> setup, std::function<void()> teardown)
    {
        std::string failure;
        bool ready = false;
        std::mutex mutex;
        std::condition_variable cv;
        thread_ = std::thread([&, setup, teardown] {
            g_main_context_push_thread_default(context_);
            std::string error = setup();
            const bool run = error.empty();
            {
                std::lock_guard<std::mutex> lock(mutex);
                failure = std::move(error);
                ready = true;
                cv.notify_all();
            }
            if (run)
                g_main_loop_run(loop_);
            teardown();
            g_main_context_pop_thread_default(context_);
        });
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return ready; });
        if (!failure.empty()) {
            lock.unlock();
            thread_.join();
        }
        return failure;
    }

    // Quits from inside the loop (a quit before the loop runs would be lost) and joins.
    void stop()
    {
        if (!thread_.joinable())
            return;
        GSource *quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop *>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        thread_.join();
    }

    GMainContext *context() const { return context_; }

private:
    GMainContext *context_;
    GMainLoop *loop_;
    std::thread thread_;
};

} // namespace

struct VideoServer::Impl {
    Impl(Simulator &s, const Options &o) : sim(s), options(o) {}

    Simulator &sim;
    Options options;
    std::string encoder;
    int rtsp_port = 0;
    int snapshot_port = 0;

    // The RTSP server's thread, and the snapshot server's: a snapshot in the making
    // holds up no RTSP client.
    LoopThread rtsp_thread;
    LoopThread http_thread;
    GstRTSPServer *server = nullptr;
    guint server_source = 0;
    SoupServer *soup = nullptr;

    // Held while settings are applied to the running streams; taken after the
    // simulator's listener lock and before its state lock.
    std::mutex mutex;
    std::vector<Live *> lives;
    std::vector<Analysis *> analyses; // under mutex
    std::mutex snapshot_mutex; // one snapshot pipeline at a time
    std::atomic<int> clients{0};

    std::string start_rtsp();
    void stop_rtsp();
    std::string start_http();
    void stop_http();
    void changed(int number, Simulator::Change what, const std::string &document);
    void send_idle_metadata();
    guint idle_source = 0;
    void configure_media(int number, GstRTSPMedia *media);
    void forget_media(GstRTSPMedia *media);
    void drop(Live *live);
    std::string snapshot(int number);
    std::string start_analysis();
    void stop_analysis();
};

namespace {

struct FactoryData {
    VideoServer::Impl *impl;
    int number;
};

void on_media_unprepared(GstRTSPMedia *media, gpointer data)
{
    static_cast<VideoServer::Impl *>(data)->forget_media(media);
}

void on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    auto *f = static_cast<FactoryData *>(data);
    f->impl->configure_media(f->number, media);
}

void free_factory_data(gpointer data, GClosure *)
{
    delete static_cast<FactoryData *>(data);
}

void on_client_closed(GstRTSPClient *, gpointer data)
{
    static_cast<VideoServer::Impl *>(data)->clients--;
}

// Connections beyond the bound are shut down at once. Shut down, not closed: the server
// then attaches the client as usual, sees the connection end and lets the client go (a
// client closed before it is attached would keep its thread for ever).
void on_client_connected(GstRTSPServer *, GstRTSPClient *client, gpointer data)
{
    auto *impl = static_cast<VideoServer::Impl *>(data);
    if (++impl->clients > impl->options.max_clients) {
        impl->clients--;
        GstRTSPConnection *connection = gst_rtsp_client_get_connection(client);
        GSocket *socket = connection ? gst_rtsp_connection_get_read_socket(connection) : nullptr;
        if (socket)
            g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return;
    }
    g_signal_connect(client, "closed", G_CALLBACK(on_client_closed), impl);
}

GstPadProbeReturn count_frames(GstPad *pad, GstPadProbeInfo *, gpointer data)
{
    auto *live = static_cast<Live *>(data);
    const bool forced = live->force.exchange(false);
    if (forced || ++live->frames >= live->gov.load()) {
        live->frames = 0;
        // An upstream request on the encoder's source pad: the frame about to enter
        // the encoder comes out as a key frame.
        GstElement *enc = GST_ELEMENT(gst_pad_get_parent(pad));
        if (enc) {
            gst_element_send_event(
                enc, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(enc);
        }
    }
    return GST_PAD_PROBE_OK;
}

void on_snapshot(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                 gpointer data)
{
    auto *impl = static_cast<VideoServer::Impl *>(data);
    const char *method = soup_server_message_get_method(msg);
    if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
        soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    // Exactly /snapshot/videoN.jpg, N a source counted from 1 without leading zeros.
    int number = 0;
    const char *prefix = "/snapshot/video";
    const size_t n = std::strlen(prefix);
    if (std::strncmp(path, prefix, n) == 0 && path[n] >= '1' && path[n] <= '9') {
        const char *p = path + n;
        long value = 0;
        while (*p >= '0' && *p <= '9' && value < 1000)
            value = value * 10 + (*p++ - '0');
        if (std::strcmp(p, ".jpg") == 0 && value <= impl->sim.video_sources())
            number = static_cast<int>(value);
    }
    if (!number) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    const std::string jpeg = impl->snapshot(number);
    if (jpeg.empty()) {
        soup_server_message_set_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
        return;
    }
    SoupMessageHeaders *headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_server_message_set_response(msg, "image/jpeg", SOUP_MEMORY_COPY, jpeg.data(),
                                     jpeg.size());
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

} // namespace

void VideoServer::Impl::configure_media(int number, GstRTSPMedia *media)
{
    GstElement *bin = gst_rtsp_media_get_element(media);
    auto *live = new Live{number, GST_RTSP_MEDIA(g_object_ref(media)), new Parts(bin)};
    gst_object_unref(bin);

    CharPtr label(g_strdup_printf("Video source %d", number));
    if (live->parts->label)
        g_object_set(live->parts->label, "text", label.get(), nullptr);
    if (GstElement *file = child(bin, "file")) {
        g_object_set(file, "location", sim.picture_file(number).c_str(), nullptr);
        gst_object_unref(file);
    }
    if (live->parts->enc) {
        GstPad *sink = gst_element_get_static_pad(live->parts->enc, "sink");
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, count_frames, live, nullptr);
        gst_object_unref(sink);
    }
    g_signal_connect(media, "unprepared", G_CALLBACK(on_media_unprepared), this);

    // Listed and set up under one lock: a change made meanwhile is applied after this.
    std::lock_guard<std::mutex> lock(mutex);
    const EncoderSettings e = sim.encoder(number);
    apply_picture(*live->parts, sim.picture(number));
    apply_size(*live->parts, e);
    apply_bitrate(*live->parts, e, encoder);
    live->gov = e.gov_length;
    set_caps(live->parts->profile,
             gst_caps_new_simple("video/x-h264", "profile", G_TYPE_STRING,
                                 profile_word(e.h264_profile), nullptr));
    // A metadata stream has its first document at once: its caps, and so the SDP, come with it.
    if (live->parts->meta)
        push_metadata(live->parts->meta, METADATA_IDLE);
    lives.push_back(live);
}

void VideoServer::Impl::drop(Live *live)
{
    g_signal_handlers_disconnect_by_data(live->media, this);
    delete live->parts;
    g_object_unref(live->media);
    delete live;
}

void VideoServer::Impl::forget_media(GstRTSPMedia *media)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = lives.begin(); it != lives.end(); ++it) {
        if ((*it)->media == media) {
            // The pipeline is stopped: no probe runs any more.
            drop(*it);
            lives.erase(it);
            return;
        }
    }
}

void VideoServer::Impl::send_idle_metadata()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (Live *live : lives) {
        if (live->parts->meta && !live->sent.exchange(false))
            push_metadata(live->parts->meta, METADATA_IDLE);
    }
}

void VideoServer::Impl::changed(int number, Simulator::Change what, const std::string &document)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (what == Simulator::Change::METADATA) {
        for (Live *live : lives) {
            if (live->number == number && live->parts->meta) {
                push_metadata(live->parts->meta, document);
                live->sent = true;
            }
        }
        return;
    }
    PictureSettings picture;
    EncoderSettings e;
    if (what == Simulator::Change::PICTURE)
        picture = sim.picture(number);
    if (what == Simulator::Change::ENCODER)
        e = sim.encoder(number);
    for (Live *live : lives) {
        if (live->number != number)
            continue;
        switch (what) {
        case Simulator::Change::PICTURE:
            apply_picture(*live->parts, picture);
            break;
        case Simulator::Change::ENCODER:
            // The size and the frame rate renegotiate the running pipeline (the encoder
            // starts again with the new caps); the profile reaches the next stream.
            apply_size(*live->parts, e);
            apply_bitrate(*live->parts, e, encoder);
            live->gov = e.gov_length;
            live->force = true;
            break;
        case Simulator::Change::KEY_FRAME:
            live->force = true;
            break;
        case Simulator::Change::METADATA:
            break;
        }
    }
    for (Analysis *a : analyses) {
        if (a->number != number)
            continue;
        if (what == Simulator::Change::PICTURE)
            apply_picture(*a->parts, picture);
        else if (what == Simulator::Change::ENCODER)
            apply_analysis_size(*a->parts, e, options.analysis_fps);
    }
}

std::string VideoServer::Impl::start_analysis()
{
    if (options.analysis_fps <= 0)
        return {};
    for (int number = 1; number <= sim.video_sources(); number++) {
        const std::string file = sim.picture_file(number);
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(analysis_description(!file.empty()).c_str(), &error);
        if (!pipeline) {
            std::string why = std::string("cannot judge the image states: ") +
                              (error ? error->message : "?");
            g_clear_error(&error);
            return why;
        }
        g_clear_error(&error);
        // Nobody reads this pipeline's messages.
        GstBus *messages = gst_element_get_bus(pipeline);
        gst_bus_set_flushing(messages, TRUE);
        gst_object_unref(messages);
        auto *a = new Analysis(sim, number);
        a->pipeline = pipeline;
        a->parts = new Parts(pipeline);
        if (GstElement *f = child(pipeline, "file")) {
            g_object_set(f, "location", file.c_str(), nullptr);
            gst_object_unref(f);
        }
        GstElement *out = child(pipeline, "out");
        GstAppSinkCallbacks callbacks = {};
        callbacks.new_sample = analyse_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, a, nullptr);
        gst_object_unref(out);
        {
            // Set up and listed under one lock: a change made meanwhile is applied after this.
            std::lock_guard<std::mutex> lock(mutex);
            apply_picture(*a->parts, sim.picture(number));
            apply_analysis_size(*a->parts, sim.encoder(number), options.analysis_fps);
            analyses.push_back(a);
        }
        // A picture that cannot be read fails its streams as well; the states stay false
        // and the other sources are judged as usual.
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            g_printerr("ws-imaging-sim: the image states of video source %d cannot be judged "
                       "(is %s readable?)\n",
                       number, file.empty() ? "the test scene" : file.c_str());
    }
    return {};
}

void VideoServer::Impl::stop_analysis()
{
    std::vector<Analysis *> running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        running.swap(analyses);
    }
    for (Analysis *a : running) {
        // Stopped before its parts go: the streaming thread has ended once this returns.
        gst_element_set_state(a->pipeline, GST_STATE_NULL);
        delete a->parts;
        gst_object_unref(a->pipeline);
        delete a;
    }
}

std::string VideoServer::Impl::snapshot(int number)
{
    std::lock_guard<std::mutex> one_at_a_time(snapshot_mutex);
    const std::string file = sim.picture_file(number);
    const std::string description =
        scene_description(!file.empty(), false) + " ! jpegenc name=jpeg ! appsink name=out sync=false";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        g_clear_error(&error);
        return "";
    }
    g_clear_error(&error); // a warning beside a pipeline
    {
        Parts parts(pipeline);
        const EncoderSettings e = sim.encoder(number);
        CharPtr label(g_strdup_printf("Video source %d", number));
        g_object_set(parts.label, "text", label.get(), nullptr);
        apply_picture(parts, sim.picture(number));
        apply_size(parts, e);
        if (GstElement *jpeg = child(pipeline, "jpeg")) {
            g_object_set(jpeg, "quality", std::max(1, std::min(100, int(e.quality + 0.5))),
                         nullptr);
            gst_object_unref(jpeg);
        }
    }
    if (GstElement *src = child(pipeline, "src")) {
        g_object_set(src, "num-buffers", 1, nullptr);
        gst_object_unref(src);
    }
    if (GstElement *f = child(pipeline, "file")) {
        g_object_set(f, "location", file.c_str(), nullptr);
        gst_object_unref(f);
    }
    std::string jpeg;
    GstElement *out = child(pipeline, "out");
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstSample *sample = gst_app_sink_try_pull_sample(
            GST_APP_SINK(out), GstClockTime(SNAPSHOT_TIMEOUT_MS) * GST_MSECOND);
        if (sample) {
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                jpeg.assign(reinterpret_cast<const char *>(map.data), map.size);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return jpeg;
}

std::string VideoServer::Impl::start_rtsp()
{
    std::string why;
    encoder = options.encoder;
    if (encoder.empty()) {
        encoder = video_encoder_available(why);
        if (encoder.empty())
            return why;
    } else if (video_encoder_available(why).empty() && !why.empty() &&
               why.find("H.264") == std::string::npos) {
        return why;
    } else if (!have_element(encoder.c_str())) {
        return "GStreamer has no element " + encoder;
    }

    GError *error = nullptr;
    if (options.rtsp_port >= 0) {
        server = gst_rtsp_server_new();
        gst_rtsp_server_set_address(server, options.address.c_str());
        gst_rtsp_server_set_service(server, std::to_string(options.rtsp_port).c_str());
        GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(server);
        gst_rtsp_session_pool_set_max_sessions(pool, guint(options.max_sessions));
        g_object_unref(pool);
        g_signal_connect(server, "client-connected", G_CALLBACK(on_client_connected), this);

        GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
        const std::string launch = "( " + scene_description(false, true) + " ! " +
                                   encoder_description(encoder) +
                                   " ! capsfilter name=profile ! rtph264pay name=pay0 pt=96 "
                                   "config-interval=-1 )";
        const std::string launch_picture = "( " + scene_description(true, true) + " ! " +
                                           encoder_description(encoder) +
                                           " ! capsfilter name=profile ! rtph264pay name=pay0 pt=96 "
                                           "config-interval=-1 )";
        // The metadata stream's elements, as the second stream beside the video or alone.
        const std::string meta_source = "appsrc name=meta is-live=true do-timestamp=true format=time "
                                        "caps=application/x-onvif-metadata ! wsimgmetadatapay pt=" +
                                        std::to_string(METADATA_PAYLOAD_TYPE);
        for (int number = 1; number <= sim.video_sources(); number++) {
            GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
            gst_rtsp_media_factory_set_launch(
                factory, sim.picture_file(number).empty() ? launch.c_str() : launch_picture.c_str());
            // One pipeline per source, whatever the number of clients: every client sees
            // the same frames, and a key frame asked for reaches all of them.
            gst_rtsp_media_factory_set_shared(factory, TRUE);
            gst_rtsp_media_factory_set_suspend_mode(factory, GST_RTSP_SUSPEND_MODE_NONE);
            g_signal_connect_data(factory, "media-configure", G_CALLBACK(on_media_configure),
                                  new FactoryData{this, number}, free_factory_data, GConnectFlags(0));
            CharPtr path(g_strdup_printf("/video%d", number));
            gst_rtsp_mount_points_add_factory(mounts, path.get(), factory);

            // The source's metadata (what SendMetadata gives it, an empty document while none
            // comes), alone and beside the video.
            const std::string &video = sim.picture_file(number).empty() ? launch : launch_picture;
            const std::string metadata_launches[][2] = {
                {"/video%d/metadata", "( " + meta_source + " name=pay0 )"},
                {"/video%d/video+metadata",
                 video.substr(0, video.size() - 1) + meta_source + " name=pay1 )"},
            };
            for (const auto &[format, description] : metadata_launches) {
                GstRTSPMediaFactory *metadata = gst_rtsp_media_factory_new();
                gst_rtsp_media_factory_set_launch(metadata, description.c_str());
                gst_rtsp_media_factory_set_shared(metadata, TRUE);
                gst_rtsp_media_factory_set_suspend_mode(metadata, GST_RTSP_SUSPEND_MODE_NONE);
                g_signal_connect_data(metadata, "media-configure", G_CALLBACK(on_media_configure),
                                      new FactoryData{this, number}, free_factory_data,
                                      GConnectFlags(0));
                CharPtr metadata_path(g_strdup_printf(format.c_str(), number));
                gst_rtsp_mount_points_add_factory(mounts, metadata_path.get(), metadata);
            }
        }
        g_object_unref(mounts);
        GSource *idle = g_timeout_source_new(METADATA_IDLE_MS);
        g_source_set_callback(
            idle,
            [](gpointer data) -> gboolean {
                static_cast<VideoServer::Impl *>(data)->send_idle_metadata();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        idle_source = g_source_attach(idle, rtsp_thread.context());
        g_source_unref(idle);
        GSource *source = gst_rtsp_server_create_source(server, nullptr, &error);
        if (!source) {
            why = "cannot serve RTSP on " + options.address + " port " +
                  std::to_string(options.rtsp_port) + ": " + (error ? error->message : "?");
            g_clear_error(&error);
            return why;
        }
        server_source = g_source_attach(source, rtsp_thread.context());
        g_source_unref(source);
        rtsp_port = gst_rtsp_server_get_bound_port(server);
    }

    return {};
}

std::string VideoServer::Impl::start_http()
{
    std::string why;
    GError *error = nullptr;
    soup = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(soup, "/snapshot/", on_snapshot, this, nullptr);
    GInetAddress *inet = g_inet_address_new_from_string(options.address.c_str());
    if (!inet)
        return "not a numeric address: " + options.address;
    GSocketAddress *address = g_inet_socket_address_new(inet, guint16(options.snapshot_port));
    g_object_unref(inet);
    const gboolean ok = soup_server_listen(soup, address, SoupServerListenOptions(0), &error);
    g_object_unref(address);
    if (!ok) {
        why = "cannot serve snapshots on " + options.address + " port " +
              std::to_string(options.snapshot_port) + ": " + error->message;
        g_clear_error(&error);
        return why;
    }
    // The port from the listening socket itself (soup_server_get_uris leaks an address).
    GSList *listeners = soup_server_get_listeners(soup);
    if (listeners) {
        GSocketAddress *local =
            g_socket_get_local_address(static_cast<GSocket *>(listeners->data), nullptr);
        if (local) {
            snapshot_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
            g_object_unref(local);
        }
    }
    g_slist_free(listeners);
    return {};
}

void VideoServer::Impl::stop_http()
{
    if (soup) {
        soup_server_disconnect(soup);
        g_object_unref(soup);
        soup = nullptr;
        // The connections' own clean-up runs on this context.
        while (g_main_context_iteration(http_thread.context(), FALSE)) {
        }
    }
}

void VideoServer::Impl::stop_rtsp()
{
    if (server) {
        // Every client goes, and with the last one each stream's pipeline.
        gst_rtsp_server_client_filter(
            server,
            [](GstRTSPServer *, GstRTSPClient *, gpointer) { return GST_RTSP_FILTER_REMOVE; },
            nullptr);
        GstRTSPSessionPool *pool = gst_rtsp_server_get_session_pool(server);
        gst_rtsp_session_pool_filter(
            pool, [](GstRTSPSessionPool *, GstRTSPSession *, gpointer) {
                return GST_RTSP_FILTER_REMOVE;
            },
            nullptr);
        g_object_unref(pool);
        // The clients' threads end, a request in hand finished; then no media is
        // unprepared behind this server's back any more.
        gst_rtsp_thread_pool_cleanup();
        // Each stream's pipeline stopped before its parts go (its probe uses them).
        std::vector<GstRTSPMedia *> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (Live *live : lives)
                running.push_back(GST_RTSP_MEDIA(g_object_ref(live->media)));
        }
        for (GstRTSPMedia *media : running) {
            gst_rtsp_media_unprepare(media);
            g_object_unref(media);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (Live *live : lives)
                drop(live);
            lives.clear();
        }
        for (guint id : {server_source, idle_source}) {
            GSource *source = id ? g_main_context_find_source_by_id(rtsp_thread.context(), id)
                                 : nullptr;
            if (source)
                g_source_destroy(source);
        }
        // Let the removed clients' and media's idle work run.
        while (g_main_context_iteration(rtsp_thread.context(), FALSE)) {
        }
        g_object_unref(server);
        server = nullptr;
    }
}

VideoServer::VideoServer(Simulator &sim, const Options &options)
    : impl_(std::make_unique<Impl>(sim, options))
{
    init_gstreamer();
    Impl *impl = impl_.get();
    std::string failure =
        impl->rtsp_thread.start([impl] { return impl->start_rtsp(); }, [impl] { impl->stop_rtsp(); });
    if (failure.empty() && options.snapshot_port >= 0)
        failure = impl->http_thread.start([impl] { return impl->start_http(); },
                                          [impl] { impl->stop_http(); });
    if (!failure.empty()) {
        impl->http_thread.stop();
        impl->rtsp_thread.stop();
        throw std::runtime_error(failure);
    }
    sim.set_listener([impl](int number, Simulator::Change what, const std::string &document) {
        impl->changed(number, what, document);
    });
    failure = impl->start_analysis();
    if (!failure.empty()) {
        sim.set_listener(nullptr);
        impl->stop_analysis();
        impl->http_thread.stop();
        impl->rtsp_thread.stop();
        throw std::runtime_error(failure);
    }
}

VideoServer::~VideoServer()
{
    impl_->sim.set_listener(nullptr);
    impl_->stop_analysis();
    impl_->http_thread.stop();
    impl_->rtsp_thread.stop();
}

int VideoServer::rtsp_port() const
{
    return impl_->rtsp_port;
}

int VideoServer::snapshot_port() const
{
    return impl_->snapshot_port;
}

const std::string &VideoServer::encoder() const
{
    return impl_->encoder;
}

std::string VideoServer::snapshot(int video_source)
{
    return impl_->snapshot(video_source);
}

} // namespace ws::sim
