#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian's python3-zeep, built from ONVIF's official WSDLs offline, driving ws-imaging-onvifd end to end.
"""zeep, loading devicemgmt.wsdl, media.wsdl and imaging.wsdl from ONVIF's specification tree
with no network (a Transport serves onvif.xsd's four web imports from our stand-ins and
refuses every other remote address), signed in with a UsernameToken of the camera's users
file, drives the daemon serving the simulated camera: GetCapabilities, GetProfiles with their
video encoder configurations, GetStreamUri and GetSnapshotUri (played and fetched in a build
with the simulator's video), GetImagingSettings, GetOptions, SetImagingSettings and a
read-back, checking the values against the model and the simulator's own state.

Environment: WS_ONVIFD, WS_IMAGING_SIM, WS_TEST_BUS_CONFIG, WS_ONVIF_SPECS (the folder holding
wsdl/), WS_SCHEMA_STUBS (the stand-ins), WS_INTEROP_MODELS (sim/models/interop), WS_SIM_VIDEO
(1 when the simulator has video, else 0). Exit status 77 when zeep is not installed.
"""
import os
import sys
import unittest
import urllib.parse
import urllib.request

from video_camera import PASSWORD, VideoCamera, env, media_check, needs_video, play

try:
    import zeep
    import zeep.exceptions
    import zeep.transports
    from zeep.wsse.username import UsernameToken
except ImportError:
    print('skipped: python3-zeep is not installed')
    sys.exit(77)

# onvif.xsd's imports from the web, as it spells them, and the stand-in for each.
WEB_IMPORTS = {
    'https://www.w3.org/2005/05/xmlmime': 'xmlmime.xsd',
    'https://www.w3.org/2003/05/soap-envelope': 'soap-envelope.xsd',
    'http://docs.oasis-open.org/wsn/b-2.xsd': 'b-2.xsd',
    'https://www.w3.org/2004/08/xop/include': 'xop-include.xsd',
}

WSDLS = {
    'device': ('ver10/device/wsdl/devicemgmt.wsdl', '{http://www.onvif.org/ver10/device/wsdl}DeviceBinding'),
    'media': ('ver10/media/wsdl/media.wsdl', '{http://www.onvif.org/ver10/media/wsdl}MediaBinding'),
    'imaging': ('ver20/imaging/wsdl/imaging.wsdl', '{http://www.onvif.org/ver20/imaging/wsdl}ImagingBinding'),
}


class OfflineTransport(zeep.transports.Transport):
    """Loads schema documents from disk only: the four web imports from @stubs, every other
    remote address refused, so that a missing stand-in fails loudly instead of fetching."""

    def __init__(self, stubs, **kwargs):
        super().__init__(**kwargs)
        self.stubs = stubs

    def load(self, url):
        name = WEB_IMPORTS.get(url)
        if name is not None:
            with open(os.path.join(self.stubs, name), 'rb') as f:
                return f.read()
        if urllib.parse.urlsplit(url).scheme in ('http', 'https'):
            raise OSError('offline: no stand-in for %s' % url)
        return super().load(url)


def services(transport, device_url, addresses):
    """The three services' proxies at @addresses ({'media': url, ...}; the device's is @device_url),
    signed in as the camera's administrator."""
    onvif_specs = env('WS_ONVIF_SPECS')
    out = {}
    for key, (wsdl, binding) in WSDLS.items():
        client = zeep.Client(os.path.join(onvif_specs, 'wsdl', wsdl), transport=transport,
                             wsse=UsernameToken('admin', PASSWORD['admin'], use_digest=True))
        out[key] = client.create_service(binding, device_url if key == 'device' else addresses[key])
    return out


class Camera:
    """A stack on @model with its picture and zeep's proxies for it, found through GetCapabilities."""

    def __init__(self, model, video_sources):
        self.stack = VideoCamera(model, video_sources)
        try:
            self.transport = OfflineTransport(env('WS_SCHEMA_STUBS'), timeout=10, operation_timeout=10)
            device = services(self.transport, self.stack.device_url, {'media': '', 'imaging': ''})['device']
            self.capabilities = device.GetCapabilities(Category=['All'])
            self.svc = services(self.transport, self.stack.device_url, {
                'media': self.capabilities.Media.XAddr, 'imaging': self.capabilities.Imaging.XAddr})
        except BaseException:
            self.stack.stop()
            raise

    def stop(self):
        return self.stack.stop()


def stop_cleanly(cam):
    status = cam.stop()
    if status != 0:
        raise AssertionError('ws-imaging-onvifd ended with %s on SIGTERM: %s' % (status, cam.stack.daemon.logs()))


TT = '{http://www.onvif.org/ver10/schema}'


def extension(record, dotted):
    """The value at @dotted ('Extension/Extension/NoiseReduction/Level') below @record.

    onvif.xsd opens each imaging Extension record with an xs:any, which zeep fills with the
    raw elements that follow it; those are read as XML."""
    value = record
    for name in dotted.split('/'):
        if value is None:
            return None
        if hasattr(value, 'tag'):
            value = value.find(TT + name)
        elif getattr(value, name, None) is not None:
            value = getattr(value, name)
        else:
            raw = getattr(value, '_value_1', None) or []
            value = next((e for e in raw if getattr(e, 'tag', None) == TT + name), None)
    if hasattr(value, 'tag'):
        return value.text
    return value


class WithImageControlCamera(unittest.TestCase):
    """sim/models/interop/imagecontrol.ini: two sources, day/night in optics or control service."""

    @classmethod
    def setUpClass(cls):
        cls.cam = Camera('imagecontrol.ini', 2)
        cls.imaging = cls.cam.svc['imaging']
        # Read before any test writes.
        cls.initial = cls.imaging.GetImagingSettings(VideoSourceToken='0')

    @classmethod
    def tearDownClass(cls):
        stop_cleanly(cls.cam)

    def test_capabilities_give_the_service_addresses_of_the_camera(self):
        caps = self.cam.capabilities
        device = urllib.parse.urlsplit(self.cam.stack.device_url)
        for what, xaddr, service_path in (('Media', caps.Media.XAddr, '/onvif/media_service'),
                                          ('Imaging', caps.Imaging.XAddr, '/onvif/imaging_service')):
            with self.subTest(what):
                parts = urllib.parse.urlsplit(xaddr)
                self.assertEqual((parts.hostname, parts.port, parts.path), (device.hostname, device.port, service_path))

    def test_profiles_hold_one_video_source_configuration_per_source(self):
        profiles = self.cam.svc['media'].GetProfiles()
        sources = [p.VideoSourceConfiguration.SourceToken for p in profiles]
        self.assertEqual(sources, ['0', '1'])
        self.assertTrue(all(p.fixed for p in profiles))

    def test_profiles_carry_an_h264_encoder_configuration_per_source(self):
        media = self.cam.svc['media']
        profiles = media.GetProfiles()
        self.assertEqual([(p.token, p.VideoEncoderConfiguration.token, p.VideoEncoderConfiguration.Encoding)
                          for p in profiles],
                         [('Profile_0', 'VideoEncoderConfig_0', 'H264'), ('Profile_1', 'VideoEncoderConfig_1', 'H264')])
        # The profile's copy and the configuration asked for alone agree.
        first = profiles[0].VideoEncoderConfiguration
        alone = media.GetVideoEncoderConfiguration(ConfigurationToken='VideoEncoderConfig_0')
        self.assertEqual((alone.Resolution.Width, alone.Resolution.Height, alone.RateControl.FrameRateLimit),
                         (first.Resolution.Width, first.Resolution.Height, first.RateControl.FrameRateLimit))
        self.assertIn('VideoEncoderConfig_0',
                      [c.token for c in media.GetVideoEncoderConfigurations()])

    def stream_uris(self):
        """(profile, its GetStreamUri answer) for each profile."""
        media = self.cam.svc['media']
        return [(p, media.GetStreamUri(StreamSetup={'Stream': 'RTP-Unicast', 'Transport': {'Protocol': 'RTSP'}},
                                       ProfileToken=p.token)) for p in media.GetProfiles()]

    def test_stream_uri_of_each_profile_is_the_daemons_template(self):
        self.assertEqual([answer.Uri for _, answer in self.stream_uris()],
                         [self.cam.stack.stream_uri(1), self.cam.stack.stream_uri(2)])

    @needs_video
    def test_stream_uri_of_each_profile_plays_at_its_encoders_resolution(self):
        for profile, answer in self.stream_uris():
            with self.subTest(profile.token):
                frames, size = play(answer.Uri)
                self.assertGreater(frames, 0)
                resolution = profile.VideoEncoderConfiguration.Resolution
                self.assertEqual(size, '%dx%d' % (resolution.Width, resolution.Height))

    def test_snapshot_uri_is_the_daemons_template(self):
        answer = self.cam.svc['media'].GetSnapshotUri(ProfileToken='Profile_1')
        self.assertEqual(answer.Uri, self.cam.stack.snapshot_uri(2))

    @needs_video
    def test_snapshot_uri_gives_a_jpeg(self):
        answer = self.cam.svc['media'].GetSnapshotUri(ProfileToken='Profile_1')
        picture = os.path.join(self.cam.stack.dir, 'snapshot.jpg')
        with urllib.request.urlopen(answer.Uri, timeout=30) as r, open(picture, 'wb') as f:
            self.assertEqual(r.headers.get_content_type(), 'image/jpeg')
            f.write(r.read())
        self.assertRegex(media_check('jpeg', picture)['size'], r'^\d+x\d+$')

    def test_settings_are_the_models(self):
        s = self.initial
        self.assertEqual(s.Brightness, 40)
        self.assertEqual(s.ColorSaturation, 55)
        self.assertEqual(s.IrCutFilter, 'AUTO')
        self.assertEqual((s.Exposure.Mode, s.Exposure.Priority), ('AUTO', 'LowNoise'))
        self.assertEqual(s.WideDynamicRange.Mode, 'ON')
        self.assertEqual((extension(s, 'Extension/ImageStabilization/Mode'),
                          float(extension(s, 'Extension/ImageStabilization/Level'))), ('OFF', 20))
        tone = 'Extension/Extension/Extension/ToneCompensation/'
        self.assertEqual((extension(s, tone + 'Mode'), float(extension(s, tone + 'Level'))), ('ON', 0.3))

    def test_options_are_the_models(self):
        o = self.imaging.GetOptions(VideoSourceToken='0')
        self.assertEqual((o.Brightness.Min, o.Brightness.Max), (0, 100))
        self.assertEqual(o.IrCutFilterModes, ['OFF', 'ON', 'AUTO'])
        self.assertEqual(o.Exposure.Mode, ['AUTO', 'MANUAL'])
        level = 'Extension/ImageStabilization/Level/'
        self.assertEqual((float(extension(o, level + 'Min')), float(extension(o, level + 'Max'))), (0, 200))
        # The second source's IR cut filter is only on or off.
        self.assertEqual(sorted(self.imaging.GetOptions(VideoSourceToken='1').IrCutFilterModes), ['OFF', 'ON'])

    def test_set_settings_reach_the_camera_and_read_back(self):
        self.imaging.SetImagingSettings(VideoSourceToken='0', ImagingSettings={'Brightness': 72, 'IrCutFilter': 'ON'})
        s = self.imaging.GetImagingSettings(VideoSourceToken='0')
        self.assertEqual((s.Brightness, s.IrCutFilter), (72, 'ON'))
        self.assertEqual(self.cam.stack.control_value('Brightness'), '72')
        self.assertEqual(self.cam.stack.daynight_mode(), "'on'")
        # What the request left out stays as it was.
        self.assertEqual(s.ColorSaturation, 55)

    def test_a_mode_the_source_lacks_is_an_onvif_fault(self):
        with self.assertRaises(zeep.exceptions.Fault) as caught:
            self.imaging.SetImagingSettings(VideoSourceToken='1', ImagingSettings={'IrCutFilter': 'AUTO'})
        self.assertIn('SettingsInvalid', zeep_fault_codes(caught.exception))

    def test_an_unknown_token_is_an_onvif_fault(self):
        with self.assertRaises(zeep.exceptions.Fault) as caught:
            self.imaging.GetImagingSettings(VideoSourceToken='5')
        self.assertIn('NoSource', zeep_fault_codes(caught.exception))


def zeep_fault_codes(fault):
    """The local names of a zeep Fault's codes and subcodes."""
    names = []
    detail = getattr(fault, 'subcodes', None) or []
    for code in [fault.code] + list(detail):
        text = getattr(code, 'localname', None) or str(code or '')
        names.append(text.rsplit(':', 1)[-1].rsplit('}', 1)[-1])
    return names


class WithVideoControlCamera(unittest.TestCase):
    """sim/models/interop/videocontrol.ini: one source, noise reduction off."""

    @classmethod
    def setUpClass(cls):
        cls.cam = Camera('videocontrol.ini', 1)
        cls.imaging = cls.cam.svc['imaging']

    @classmethod
    def tearDownClass(cls):
        stop_cleanly(cls.cam)

    def test_noise_reduction_level_switches_noise_reduction_on(self):
        level = 'Extension/Extension/Extension/NoiseReduction/Level'
        s = self.imaging.GetImagingSettings(VideoSourceToken='0')
        # Off: the level reads 0 whatever the tuning is.
        self.assertEqual(float(extension(s, level)), 0)
        o = self.imaging.GetOptions(VideoSourceToken='0')
        self.assertEqual(extension(o, 'Extension/Extension/Extension/NoiseReductionOptions/Level'), 'true')
        self.imaging.SetImagingSettings(VideoSourceToken='0', ImagingSettings={
            'Brightness': 65,
            'Extension': {'Extension': {'Extension': {'NoiseReduction': {'Level': 0.8}}}}})
        self.assertEqual(self.cam.stack.control_value('NoiseReductionTuning', 1, 'VideoControl'), '80')
        self.assertEqual(self.cam.stack.control_value('NoiseReduction', 1, 'VideoControl'), "'on'")
        s = self.imaging.GetImagingSettings(VideoSourceToken='0')
        self.assertEqual((float(extension(s, level)), s.Brightness), (0.8, 65))

    def test_profiles_hold_the_one_source(self):
        profiles = self.cam.svc['media'].GetProfiles()
        self.assertEqual([p.VideoSourceConfiguration.SourceToken for p in profiles], ['0'])


if __name__ == '__main__':
    unittest.main(verbosity=2)
