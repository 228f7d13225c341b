// SPDX-License-Identifier: LGPL-2.1-or-later
// Debian's libonvif finds the camera by WS-Discovery, then reads and sets its brightness.
//
// usage: libonvif-discover CLIENT_ADDRESS EXPECTED_XADDR
//
// Probes from CLIENT_ADDRESS (libonvif's preferred network address), takes the one camera
// that answers, checks that the device service it announces is EXPECTED_XADDR, then reads
// the first profile's imaging options and settings, sets another brightness and checks the
// read-back. One "key=value" line per value learnt; exit status 1 on any failure (with
// libonvif's last error), 2 on usage errors.
#include <glib.h>
#include <onvif.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool check(int status, const char *call, const OnvifData &data)
{
    if (status == 0)
        return true;
    std::fprintf(stderr, "libonvif-discover: %s failed: %s\n", call, data.last_error);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::strlen(argv[1]) >= sizeof(OnvifSession::preferred_network_address)) {
        std::fprintf(stderr, "usage: %s CLIENT_ADDRESS EXPECTED_XADDR\n", argv[0]);
        return 2;
    }
    // Both are large fixed buffers (the session about 1 MiB): on the heap, zeroed.
    auto session = std::make_unique<OnvifSession>();
    auto data = std::make_unique<OnvifData>();
    std::memset(session.get(), 0, sizeof *session);
    std::memset(data.get(), 0, sizeof *data);
    initializeSession(session.get());
    std::strcpy(session->preferred_network_address, argv[1]);

    const int found = broadcast(session.get());
    std::printf("cameras=%d\n", found);
    int status = 1;
    if (found == 1) {
        OnvifData &d = *data;
        prepareOnvifData(0, session.get(), &d);
        // The camera serves this address only with authentication: the test's user.
        const char *user = std::getenv("WS_ONVIF_USER");
        const char *password = std::getenv("WS_ONVIF_PASSWORD");
        if (user && password && std::strlen(user) < sizeof d.username &&
            std::strlen(password) < sizeof d.password) {
            std::strcpy(d.username, user);
            std::strcpy(d.password, password);
        }
        std::printf("xaddrs=%s\ncamera_name=%s\n", d.xaddrs, d.camera_name);
        if (std::strcmp(d.xaddrs, argv[2]) != 0) {
            std::fprintf(stderr, "libonvif-discover: the camera announced %s, not %s\n", d.xaddrs,
                         argv[2]);
        } else if (check(getTimeOffset(&d), "getTimeOffset", d) &&
                   check(getCapabilities(&d), "getCapabilities", d) &&
                   check(getProfileToken(&d, 0), "getProfileToken", d) &&
                   check(getProfile(&d), "getProfile", d) &&
                   check(getOptions(&d), "getOptions", d) &&
                   check(getImagingSettings(&d), "getImagingSettings", d)) {
            std::printf("video_source=%s\nbrightness_range=%d..%d\nbrightness=%d\n",
                        d.videoSourceConfigurationToken, d.brightness_min, d.brightness_max,
                        d.brightness);
            // Another value inside the range: the middle, or its lower end when already there.
            const int wanted = d.brightness == (d.brightness_min + d.brightness_max) / 2
                                   ? d.brightness_min
                                   : (d.brightness_min + d.brightness_max) / 2;
            d.brightness = wanted;
            if (check(setImagingSettings(&d), "setImagingSettings", d)) {
                d.brightness = -1;
                if (check(getImagingSettings(&d), "getImagingSettings", d)) {
                    std::printf("after_brightness=%d\n", d.brightness);
                    if (d.brightness == wanted)
                        status = 0;
                    else
                        std::fprintf(stderr, "libonvif-discover: set brightness %d, read back %d\n",
                                     wanted, d.brightness);
                }
            }
        }
    } else {
        std::fprintf(stderr, "libonvif-discover: %d cameras answered the probe, not 1\n", found);
    }
    closeSession(session.get());
    return status;
}
