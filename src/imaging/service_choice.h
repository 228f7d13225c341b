// SPDX-License-Identifier: LGPL-2.1-or-later
// Which control service a request goes to, and its addresses for one video source.
#pragma once

#include "holders.h"

namespace ws::imaging {

struct ServiceChoice {
    bool image_control = false;
    const char *busname = nullptr;
    const char *properties_iface = nullptr; // carries GetRanges and SetProperties
    CharPtr path;

    explicit operator bool() const { return busname != nullptr; }
};

// The image-control service whenever it is on the bus, else the video-control service;
// empty when neither is.
ServiceChoice choose_service(int video_source);

} // namespace ws::imaging
