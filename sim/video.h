// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated camera's picture: each video source as a live H.264 stream over RTSP and
// as a JPEG snapshot over HTTP, both passed through the imaging settings the Simulator
// holds at that moment.
#pragma once

#include <memory>
#include <string>

#include "simulator.h"

namespace ws::sim {

class VideoServer {
public:
    struct Options {
        std::string address = "127.0.0.1"; // where both servers listen
        int rtsp_port = 0;                  // 0: a free port (see rtsp_port()); < 0: no RTSP
        int snapshot_port = 0;              // 0: a free port; < 0: no snapshot server
        int max_clients = 8;                // RTSP connections at once
        int max_sessions = 16;              // RTSP sessions at once
        std::string encoder;                // "x264enc" or "openh264enc"; "": the first found
        // Frames a second of each source that the image states are judged from, whether
        // or not anyone watches; 0: no image states.
        int analysis_fps = 4;
    };

    // Starts both servers on a thread of their own and listens for the simulator's
    // changes; throws std::runtime_error when an element is missing or a port is taken.
    // @sim must outlive the server.
    VideoServer(Simulator &sim, const Options &options);
    // Stops listening for changes, closes every client and stops the servers.
    ~VideoServer();
    VideoServer(const VideoServer &) = delete;
    VideoServer &operator=(const VideoServer &) = delete;

    int rtsp_port() const;
    int snapshot_port() const;
    const std::string &encoder() const;

    // A JPEG of @video_source as the stream shows it now; "" when it cannot be made.
    std::string snapshot(int video_source);

    struct Impl; // opaque; public so that the GLib callbacks can name it

private:
    std::unique_ptr<Impl> impl_;
};

// Whether GStreamer has every element the picture needs, and which H.264 encoder it
// would use; "" (and @why) when something is missing.
std::string video_encoder_available(std::string &why);

} // namespace ws::sim
