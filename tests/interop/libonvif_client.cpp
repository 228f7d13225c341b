// SPDX-License-Identifier: LGPL-2.1-or-later
// Debian's libonvif as a camera client, signed in as USER: reads, and optionally sets, the
// imaging settings of the first profile's source, then reads its video encoder and stream URI.
//
// usage: libonvif-client DEVICE_URL USER PASSWORD [BRIGHTNESS CONTRAST]
//
// Prints what libonvif learnt, one "key=value" line each, in the order of its calls: the
// service addresses from GetCapabilities, the first profile's token and video source, the
// imaging options and settings; with BRIGHTNESS and CONTRAST it then sets them (keeping the
// saturation and sharpness it read) and prints the settings that it reads back; last, the
// first profile's video encoder configuration and stream URI. The calls follow one another
// at libonvif's own pace (it makes a new UsernameToken once a second). Exit status 1 with
// libonvif's last error when a call fails, 2 on usage errors.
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
    std::fprintf(stderr, "libonvif-client: %s failed: %s\n", call, data.last_error);
    return false;
}

void print_settings(const OnvifData &d, const char *prefix)
{
    std::printf("%sbrightness=%d\n%scontrast=%d\n%ssaturation=%d\n%ssharpness=%d\n", prefix,
                d.brightness, prefix, d.contrast, prefix, d.saturation, prefix, d.sharpness);
}

bool copy_string(char *to, std::size_t size, const std::string &from)
{
    if (from.size() >= size)
        return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

std::string first_line(const char *text)
{
    return std::string(text, std::strcspn(text, "\r\n"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: %s DEVICE_URL USER PASSWORD [BRIGHTNESS CONTRAST]\n", argv[0]);
        return 2;
    }
    // OnvifData is some 40 kB of fixed buffers: it lives on the heap, zeroed, as
    // libonvif's own clearData leaves it.
    auto data = std::make_unique<OnvifData>();
    OnvifData &d = *data;
    std::memset(&d, 0, sizeof d);
    if (!copy_string(d.xaddrs, sizeof d.xaddrs, argv[1]) ||
        !copy_string(d.device_service, sizeof d.device_service, argv[1]) ||
        !copy_string(d.username, sizeof d.username, argv[2]) ||
        !copy_string(d.password, sizeof d.password, argv[3])) {
        std::fprintf(stderr, "libonvif-client: the address, user or password is too long\n");
        return 2;
    }

    if (!check(getTimeOffset(&d), "getTimeOffset", d) ||
        !check(getCapabilities(&d), "getCapabilities", d))
        return 1;
    // libonvif keeps each service as the first line of its HTTP request ("POST /path HTTP/1.1\r\n").
    std::printf("media_service=%s\nimaging_service=%s\n", first_line(d.media_service).c_str(),
                first_line(d.imaging_service).c_str());
    if (!check(getDeviceInformation(&d), "getDeviceInformation", d))
        return 1;
    std::printf("serial_number=%s\n", d.serial_number);
    if (!check(getProfileToken(&d, 0), "getProfileToken", d) ||
        !check(getProfile(&d), "getProfile", d))
        return 1;
    std::printf("profile=%s\nvideo_source=%s\n", d.profileToken, d.videoSourceConfigurationToken);

    if (!check(getOptions(&d), "getOptions", d))
        return 1;
    std::printf("brightness_range=%d..%d\ncontrast_range=%d..%d\n", d.brightness_min,
                d.brightness_max, d.contrast_min, d.contrast_max);
    if (!check(getImagingSettings(&d), "getImagingSettings", d))
        return 1;
    print_settings(d, "");
    if (argc == 6) {
        d.brightness = std::atoi(argv[4]);
        d.contrast = std::atoi(argv[5]);
        if (!check(setImagingSettings(&d), "setImagingSettings", d))
            return 1;
        d.brightness = d.contrast = d.saturation = d.sharpness = -1;
        if (!check(getImagingSettings(&d), "getImagingSettings", d))
            return 1;
        print_settings(d, "after_");
    }

    // getProfile took the encoder configuration's token; this reads the configuration.
    if (!check(getVideoEncoderConfiguration(&d), "getVideoEncoderConfiguration", d))
        return 1;
    std::printf("video_encoder=%s\nencoding=%s\nresolution=%dx%d\nframe_rate=%d\nbitrate=%d\n",
                d.videoEncoderConfigurationToken, d.encoding, d.width, d.height, d.frame_rate, d.bitrate);
    if (!check(getStreamUri(&d), "getStreamUri", d))
        return 1;
    std::printf("stream_uri=%s\n", d.stream_uri);
    return 0;
}
