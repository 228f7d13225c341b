#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The runner's own judgement: which faults it takes for SOAP 1.2 faults, how it builds requests and picks values,
# how it reads RTSP, SDP, RTP, H.264 and JPEG.
import socket
import struct
import threading
import unittest
import xml.etree.ElementTree as ET

import onvif
import event_cases
import features
import imaging_cases as ic
import jpeg
import media2_cases
import registry
import rtsp
import streaming_cases  # noqa: F401  (registers the streaming cases)
import streams

ENVELOPE = ('<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" xmlns:ter="http://www.onvif.org/ver10/error"'
            ' xmlns:other="urn:other"><e:Body>%s</e:Body></e:Envelope>')
CODE = ('<e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>ter:InvalidArgVal</e:Value>'
        '<e:Subcode><e:Value>ter:NoSource</e:Value></e:Subcode></e:Subcode></e:Code>')
REASON = '<e:Reason><e:Text xml:lang="en">no such source</e:Text></e:Reason>'


def fault(body, status=400):
    return onvif.Answer(status, (ENVELOPE % body).encode(), 'GetOptions').fault


def names(e):
    return [c.tag.split('}')[1] for c in e]


class AFaultCheck(unittest.TestCase):
    def test_accepts_a_well_formed_fault_and_reads_its_codes(self):
        f = fault('<e:Fault>%s%s<e:Detail/></e:Fault>' % (CODE, REASON))
        self.assertEqual(f.problems, [])
        self.assertTrue(f.matches(['env:Sender', 'ter:InvalidArgVal', 'ter:NoSource']))
        self.assertFalse(f.matches(['env:Receiver']))
        self.assertEqual(f.short(), 'env:Sender/ter:InvalidArgVal/ter:NoSource')

    def test_resolves_code_prefixes_where_they_are_declared(self):
        # The subcode's prefix is declared on the fault itself, under another name.
        f = fault('<e:Fault xmlns:x="http://www.onvif.org/ver10/error"><e:Code><e:Value>e:Receiver</e:Value>'
                  '<e:Subcode><e:Value>x:ActionNotSupported</e:Value></e:Subcode></e:Code>%s</e:Fault>' % REASON, 500)
        self.assertEqual(f.problems, [])
        self.assertTrue(f.matches(['env:Receiver', 'ter:ActionNotSupported']))

    def test_refuses_faults_that_soap_1_2_does_not_allow(self):
        table = [
            ('no Reason', '<e:Fault>%s</e:Fault>' % CODE, 400, 'env:Reason'),
            ('Reason before Code', '<e:Fault>%s%s</e:Fault>' % (REASON, CODE), 400, 'start with env:Code'),
            ('no xml:lang', '<e:Fault>%s<e:Reason><e:Text>x</e:Text></e:Reason></e:Fault>' % CODE, 400, 'xml:lang'),
            ('not a SOAP code', '<e:Fault><e:Code><e:Value>other:Sender</e:Value></e:Code>%s</e:Fault>' % REASON,
             500, 'fault codes'),
            ('an undeclared subcode prefix',
             '<e:Fault><e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>nope:X</e:Value></e:Subcode></e:Code>'
             '%s</e:Fault>' % REASON, 400, 'undeclared'),
            ('a Sender fault with 500', '<e:Fault>%s%s</e:Fault>' % (CODE, REASON), 500, 'HTTP status 500'),
            ('a Receiver fault with 200',
             '<e:Fault><e:Code><e:Value>e:Receiver</e:Value></e:Code>%s</e:Fault>' % REASON, 200, 'HTTP status 200'),
        ]
        for name, body, status, reason in table:
            with self.subTest(name):
                problems = fault(body, status).problems
                self.assertTrue(any(reason in p for p in problems), problems)


class ASettingsRequest(unittest.TestCase):
    def test_put_makes_records_in_schema_order(self):
        s = onvif.el('tt:ImagingSettings',
                     onvif.el('tt:Exposure', onvif.el('tt:Mode', text='AUTO'), onvif.el('tt:MaxGain', text='9')),
                     onvif.el('tt:Sharpness', text='5'))
        ic.put(s, 'Brightness', '7')
        ic.put(s, 'Exposure/MinGain', '1')
        ic.put(s, 'Extension/Extension/Extension/NoiseReduction/Level', '0.5')
        ic.put(s, 'Extension/ImageStabilization/Mode', 'ON')
        self.assertEqual(names(s), ['Brightness', 'Exposure', 'Sharpness', 'Extension'])
        self.assertEqual(names(onvif.path(s, 'tt:Exposure')), ['Mode', 'MinGain', 'MaxGain'])
        self.assertEqual(names(onvif.path(s, 'tt:Extension')), ['ImageStabilization', 'Extension'])
        self.assertEqual(onvif.text(s, 'tt:Extension/tt:Extension/tt:Extension/tt:NoiseReduction/tt:Level'), '0.5')

    def test_prune_drops_settings_without_options(self):
        s = onvif.el('tt:ImagingSettings', onvif.el('tt:Brightness', text='5'),
                     onvif.el('tt:Exposure', onvif.el('tt:Mode', text='AUTO'), onvif.el('tt:MinGain', text='1')),
                     onvif.el('tt:Extension', onvif.el('tt:ImageStabilization', onvif.el('tt:Mode', text='ON'))))
        o = onvif.el('tt:ImagingOptions', onvif.el('tt:Exposure', onvif.el('tt:Mode', text='AUTO')))
        p = ic.prune(s, o)
        self.assertEqual(names(p), ['Exposure'])
        self.assertEqual(names(onvif.path(p, 'tt:Exposure')), ['Mode'])


class AValuePick(unittest.TestCase):
    def test_picks_a_value_other_than_current_inside_the_bounds(self):
        table = [
            ((0, 100), 40, None, None, 100),
            ((0, 100), 100, None, None, 50),
            ((1, 30), 30, None, None, 15),
            ((20, 66666), 50, None, 16666, 16666),   # a minimum stays at or below the maximum
            ((20, 66666), 16666, 16666, None, 66666),
            ((0, 1), 1, None, None, 0.5),
        ]
        for rng, current, lo, hi, want in table:
            with self.subTest(rng=rng, current=current, lo=lo, hi=hi):
                got = ic.pick(rng, current, lo=lo, hi=hi)
                self.assertEqual(got, want)
                self.assertNotEqual(got, current)

    def test_reads_durations(self):
        for text, seconds in (('PT10S', 10), ('PT1M30.5S', 90.5), ('P1DT1H', 90000), ('-PT2S', -2), ('PT', None), ('10', None)):
            with self.subTest(text):
                self.assertEqual(ic.parse_duration(text), seconds)

    def test_compares_read_backs_within_the_cameras_rounding(self):
        self.assertTrue(ic.same('72', '72.0'))
        self.assertTrue(ic.same('0.3', '0.30000001'))
        self.assertTrue(ic.same('50', '50.4', span=100))
        self.assertFalse(ic.same('50', '51', span=100))
        self.assertTrue(ic.same('PT1M', 'PT60S'))
        self.assertFalse(ic.same('ON', 'OFF'))


def rtp(payload, sequence=1, marker=False, pt=96, ssrc=0x1234, first=0x80, timestamp=9000):
    return struct.pack('!BBHII', first, (0x80 if marker else 0) | pt, sequence & 0xffff, timestamp, ssrc) + payload


class ARtpRead(unittest.TestCase):
    def test_reads_header_fields_past_csrcs_extension_and_padding(self):
        packet = (struct.pack('!BBHII', 0xb1, 0xe0, 7, 90000, 5) + b'\0\0\0\1'   # one CSRC
                  + b'\xbe\xde\0\1' + b'\0\0\0\0'                                  # a one-word extension
                  + b'\x65\x88' + b'\0\0\3')                                     # payload, 3 bytes of padding
        p = rtsp.parse_rtp(packet)
        self.assertEqual((p.marker, p.payload_type, p.sequence, p.timestamp, p.ssrc), (True, 96, 7, 90000, 5))
        self.assertEqual(p.payload, b'\x65\x88')

    def test_refuses_what_rfc_3550_does_not_allow(self):
        table = [
            ('shorter than the header', b'\x80\x60\0\1', 'fixed header'),
            ('version 1', rtp(b'\x65', first=0x40), 'version 1'),
            ('CSRCs past the end', rtp(b'', first=0x83), 'past its end'),
            ('an extension it lacks', rtp(b'\0\0', first=0x90), 'extension'),
            ('padding longer than the packet', rtp(b'\x65\x40', first=0xa0), 'padding'),
        ]
        for name, packet, reason in table:
            with self.subTest(name), self.assertRaisesRegex(rtsp.RtspError, reason):
                rtsp.parse_rtp(packet)

    def test_reads_rtcp_compound_packets(self):
        sr = struct.pack('!BBH', 0x80, 200, 6) + bytes(24)
        sdes = struct.pack('!BBH', 0x81, 202, 1) + bytes(4)
        self.assertEqual(rtsp.rtcp_types(sr + sdes), [200, 202])
        for name, data in (('cut short', sr[:20]), ('an SDES first', sdes + sr), ('version 1', b'\x40' + sr[1:])):
            with self.subTest(name), self.assertRaises(rtsp.RtspError):
                rtsp.rtcp_types(data)


class AnH264Check(unittest.TestCase):
    def test_reads_single_aggregated_and_fragmented_units(self):
        stap = b'\x18' + b'\0\x02\x67\x42' + b'\0\x02\x68\xce'
        self.assertEqual([u[:3] for u in rtsp.h264_units(stap)], [(7, True, True), (8, True, True)])
        self.assertEqual(rtsp.h264_units(b'\x7c\x85\x88')[0][:3], (5, True, False))
        self.assertEqual(rtsp.h264_units(b'\x7c\x45\x88')[0][:3], (5, False, True))

    def test_refuses_payloads_that_rfc_6184_does_not_allow(self):
        table = [
            ('the forbidden bit', b'\xe5\x88', 'forbidden'),
            ('NAL unit type 0', b'\x00\x88', 'type 0'),
            ('an FU-B in packetization-mode 1', b'\x1d\x85\x88', 'type 29'),
            ('an FU-A both started and ended', b'\x7c\xc5\x88', 'both'),
            ('an FU-A of a STAP-A', b'\x7c\x98\x88', 'type 24'),
            ('a STAP-A unit past the packet', b'\x18\0\x09\x67', 'does not hold'),
            ('an empty payload', b'', 'empty'),
        ]
        for name, payload, reason in table:
            with self.subTest(name), self.assertRaisesRegex(rtsp.RtspError, reason):
                rtsp.h264_units(payload)

    def test_follows_a_stream_and_refuses_its_breaks(self):
        check = rtsp.H264Check(96)
        # An IDR picture in two slices, the second fragmented, then a P picture.
        for i, (payload, marker) in enumerate([(b'\x67\x42', False), (b'\x68\xce', False), (b'\x65\x88', False),
                                               (b'\x7c\x85\x88', False), (b'\x7c\x45\x88', True),
                                               (b'\x41\x9a', True)]):
            check.add(rtsp.parse_rtp(rtp(payload, sequence=65533 + i, marker=marker, timestamp=3000 * (i // 5))))
        self.assertEqual((check.key_frames, check.access_units, check.sps), (1, 2, b'\x67\x42'))
        table = [
            ('another payload type', rtp(b'\x41\x9a', sequence=65539, pt=97), 'payload type 97'),
            ('another SSRC', rtp(b'\x41\x9a', sequence=65539, ssrc=9), 'SSRC'),
            ('a sequence number again', rtp(b'\x41\x9a', sequence=65538), 'sequence number'),
            ('a continuation without its start', rtp(b'\x7c\x05\x88', sequence=65539), 'without its start'),
        ]
        for name, packet, reason in table:
            with self.subTest(name), self.assertRaisesRegex(rtsp.RtspError, reason):
                check.add(rtsp.parse_rtp(packet))

    def test_reads_the_picture_size_of_sequence_parameter_sets(self):
        # Sequence parameter sets of x264 (Baseline 640x360 cropped from 368, High 1920x1080, Main 320x240).
        table = [
            ('6742c01ed900a02ff97016a0c0c0d4a0000003002000000791e2c5c9', (640, 360)),
            ('67640028acd940780227e5c05a808080a0000003002000000791e30632c0', (1920, 1080)),
            ('674d4015eca0a0fd80b5060606a50000030001000003003c8f162d96', (320, 240)),
        ]
        for sps, size in table:
            with self.subTest(size=size):
                self.assertEqual(rtsp.sps_size(bytes.fromhex(sps)), size)


SDP = ('v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n'
       'm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n'
       'a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHg==,aM4=\r\na=control:stream=0\r\n')


class AnSdpRead(unittest.TestCase):
    def test_reads_media_formats_and_controls(self):
        sdp = rtsp.Sdp(SDP)
        video = sdp.find('video')[0]
        self.assertEqual(video.rtpmap(), {96: ('H264', 90000)})
        self.assertEqual(video.fmtp(96)['packetization-mode'], '1')
        self.assertEqual([u[0] & 0x1f for u in rtsp.sprop_units(video.fmtp(96))], [7, 8])
        self.assertEqual(rtsp.control_url('rtsp://h:1/video1/', video.attribute('control')),
                         'rtsp://h:1/video1/stream=0')
        self.assertEqual(rtsp.control_url('rtsp://h:1/video1', 'rtsp://h:1/x'), 'rtsp://h:1/x')
        self.assertEqual(rtsp.control_url('rtsp://h:1/video1', '*'), 'rtsp://h:1/video1')

    def test_checks_address_types_against_the_stream_uri(self):
        sdp = rtsp.Sdp(SDP)
        rtsp.check_address_types({'content-base': 'rtsp://127.0.0.1:1/video1/'}, sdp, 'rtsp://127.0.0.1:1/video1')
        table = [
            ('an IPv6 Content-Base', {'content-base': 'rtsp://[::1]:1/video1/'}, SDP, 'content-base'),
            ('an IP6 connection line', {}, SDP.replace('c=IN IP4 0.0.0.0', 'c=IN IP6 ::'), 'address type IP6'),
            ('an IPv6 address in an IP4 origin', {}, SDP.replace('IN IP4 127.0.0.1', 'IN IP4 ::1'), 'not an IPv4'),
        ]
        for name, headers, text, reason in table:
            with self.subTest(name), self.assertRaisesRegex(rtsp.RtspError, reason):
                rtsp.check_address_types(headers, rtsp.Sdp(text), 'rtsp://127.0.0.1:1/video1')

    def test_refuses_what_is_not_a_session_description(self):
        for name, text in (('empty', ''), ('no v=0', 'o=- 1 1 IN IP4 1.2.3.4\r\n'),
                           ('no t=', SDP.replace('t=0 0\r\n', '')), ('not type=value', SDP + 'garbage\r\n')):
            with self.subTest(name), self.assertRaises(rtsp.RtspError):
                rtsp.Sdp(text)


class AnRtspExchange(unittest.TestCase):
    """The client against a one-connection server that answers from a script."""

    def serve(self, answers):
        server = socket.socket()
        server.bind(('127.0.0.1', 0))
        server.listen(1)
        self.addCleanup(server.close)

        def run():
            conn, _ = server.accept()
            with conn:
                for answer in answers:
                    data = b''
                    while b'\r\n\r\n' not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            return
                        data += chunk
                    conn.sendall(answer)
        threading.Thread(target=run, daemon=True).start()
        return 'rtsp://127.0.0.1:%d/video1' % server.getsockname()[1]

    def test_keeps_interleaved_frames_that_come_before_an_answer(self):
        frame = b'$\x00\x00\x03abc'
        url = self.serve([frame + b'RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 2\r\n\r\nhi' + b'$\x01\x00\x01z'])
        with rtsp.Client(url, timeout=5) as c:
            r = c.request('GET_PARAMETER')
            self.assertEqual((r.status, r.body), (200, b'hi'))
            self.assertEqual(c.frames, [(0, b'abc')])
            self.assertEqual(c.read_interleaved(rtsp.time.monotonic() + 5), (0, b'abc'))
            self.assertEqual(c.read_interleaved(rtsp.time.monotonic() + 5), (1, b'z'))

    def test_hands_out_frames_in_order_around_a_request_made_while_receiving(self):
        # PLAY's answer, then frame 0; the GET_PARAMETER sent on frame 0 is answered after frames
        # 1 and 2 and before frame 3. A client that queued the frames read with that answer
        # behind the next one read would hand out 0, 3, 1, 2.
        def frame(n):
            return b'$\x00\x00\x01' + bytes([n])
        url = self.serve([b'RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n' + frame(0),
                          frame(1) + frame(2) + b'RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n' + frame(3)])
        got = []
        with rtsp.Client(url, timeout=5) as c:
            c.request('PLAY')

            def on_frame(channel, data):
                got.append(data[0])
                if data[0] == 0:
                    c.request('GET_PARAMETER')
            self.assertTrue(c.receive_interleaved(lambda: len(got) == 4, on_frame, rtsp.time.monotonic() + 5))
        self.assertEqual(got, [0, 1, 2, 3])

    def test_refuses_answers_that_do_not_match_the_request(self):
        table = [
            ('another CSeq', b'RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n', 'CSeq 7'),
            ('another status', b'RTSP/1.0 454 Session Not Found\r\nCSeq: 1\r\n\r\n', '454'),
            ('not RTSP', b'HTTP/1.1 200 OK\r\nCSeq: 1\r\n\r\n', 'status line'),
        ]
        for name, answer, reason in table:
            with self.subTest(name), rtsp.Client(self.serve([answer]), timeout=5) as c:
                with self.assertRaisesRegex(rtsp.RtspError, reason):
                    c.request('OPTIONS')

    def test_reads_transport_and_session_headers(self):
        self.assertEqual(rtsp.parse_transport('RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=1'),
                         ('RTP/AVP/TCP', {'unicast': True, 'interleaved': '0-1', 'ssrc': '1'}))
        self.assertEqual(rtsp.session_of('AbC12;timeout=60'), ('AbC12', 60))
        self.assertEqual(rtsp.session_of('AbC12'), ('AbC12', None))


def jpeg_file(width=320, height=240, frame=True, eoi=True):
    sof = b'\xff\xc0' + struct.pack('!HBHHB', 11, 8, height, width, 1) + b'\x01\x11\x00'
    sos = b'\xff\xda' + struct.pack('!HB', 8, 1) + b'\x01\x00\x00\x3f\x00'
    return (b'\xff\xd8' + b'\xff\xe0\x00\x04ab' + (sof if frame else b'') + sos + b'\x12\x34'
            + (b'\xff\xd9' if eoi else b''))


class AJpegRead(unittest.TestCase):
    def test_reads_the_frame_size(self):
        self.assertEqual(jpeg.jpeg_size(jpeg_file(640, 480)), (640, 480))

    def test_refuses_what_is_not_a_whole_jpeg_image(self):
        table = [
            ('no SOI', b'\x89PNG' + jpeg_file()[2:], 'SOI'),
            ('no EOI', jpeg_file(eoi=False), 'EOI'),
            ('a scan before any frame header', jpeg_file(frame=False), 'before any frame'),
            ('a zero width', jpeg_file(width=0), '0x240'),
            ('a segment past the end', b'\xff\xd8\xff\xe0\x10\x00\xff\xd9', 'runs past'),
        ]
        for name, data, reason in table:
            with self.subTest(name), self.assertRaisesRegex(jpeg.JpegError, reason):
                jpeg.jpeg_size(data)


class FakeDut:
    """What the probes read: the services GetServices listed, the answers already asked for,
    and the build's stream plan."""

    def __init__(self, services=(), probed=None, video='no streams in this test'):
        self.services = {ns: None for ns in services}
        self.probed = dict(probed or {})
        self.video = video
        self.media_operations = None
        self.client = type('Client', (), {'addresses': {'trt': 'x', 'tr2': 'y'}})()

    def require(self, namespace, name):
        if namespace not in self.services:
            raise onvif.NotApplicable('the DUT does not support the %s service' % name)


class TheNotApplicableCases(unittest.TestCase):
    def run_case(self, case_id, dut):
        c = next(c for c in registry.CASES if c.id == case_id)
        try:
            c.run(dut, [])
        except onvif.NotApplicable as e:
            return 'N/A', str(e)
        except onvif.CaseFailed as e:
            return 'FAIL', str(e)
        return 'PASS', ''

    def test_are_not_applicable_only_when_the_dut_lacks_what_they_need(self):
        # PTZ: the service list; multicast: the Media capabilities; JPEG: the encoder options.
        caps = onvif.el('trt:Capabilities', onvif.el('trt:StreamingCapabilities', RTPMulticast='true'))
        video2 = onvif.el('tr2:Capabilities', onvif.el('tr2:ProfileCapabilities',
                                                       ConfigurationsSupported='VideoSource VideoEncoder'))
        table = [
            ('MEDIA-4-1-2', FakeDut(), 'N/A', 'PTZ'),
            ('MEDIA-4-1-2', FakeDut(services=[features.PTZ_NS]), 'FAIL', 'does not test'),
            ('RTSS-1-2-15', FakeDut(probed={'trt-caps': onvif.el('trt:Capabilities')}), 'N/A', 'RTPMulticast'),
            ('RTSS-1-2-15', FakeDut(probed={'trt-caps': caps}), 'FAIL', 'does not test'),
            ('RTSS-1-1-34', FakeDut(probed={'trt-encodings': {'H264'}}), 'N/A', 'H264 only'),
            ('RTSS-1-1-34', FakeDut(probed={'trt-encodings': {'H264', 'JPEG'}, 'trt-caps': caps}), 'FAIL', 'does not test'),
            ('RTSS-1-1-60', FakeDut(probed={'trt-encodings': {'H264'}}), 'N/A', 'IPv6'),
            # The event service is their pre-requisite; notification streaming streams.
            ('MEDIA2-1-1-3', FakeDut(), 'N/A', 'Event service'),
            ('MEDIA2-2-3-4', FakeDut(probed={'tr2-caps': video2}), 'N/A', 'Event service'),
            ('MEDIA2-2-3-4', FakeDut(probed={'tr2-caps': onvif.el('tr2:Capabilities')}), 'N/A', 'VideoEncoder'),
            ('RTSS-4-1-3', FakeDut(services=[features.EVENTS_NS]), 'N/A', 'no streams in this test'),
        ]
        for case_id, dut, verdict, reason in table:
            with self.subTest(case_id=case_id, verdict=verdict):
                got, why = self.run_case(case_id, dut)
                self.assertEqual(got, verdict, why)
                self.assertIn(reason, why)

    def test_name_the_build_when_it_serves_no_streams(self):
        got, why = self.run_case('RTSS-1-1-41', FakeDut(video='ws-imaging-sim does not stream'))
        self.assertEqual((got, 'ws-imaging-sim does not stream' in why), ('N/A', True), why)


class TheMediaTopics(unittest.TestCase):
    def test_run_the_event_steps_only_for_a_listed_media_topic(self):
        def properties(*media):
            topics = ET.Element('{%s}Media' % media2_cases.TOPICS_NS)
            for name, flag in media:
                t = ET.SubElement(topics, '{%s}%s' % (media2_cases.TOPICS_NS, name))
                if flag:
                    t.set('{http://docs.oasis-open.org/wsn/t-1}topic', 'true')
            return onvif.el('tev:GetEventPropertiesResponse', onvif.el('wstop:TopicSet', topics))
        table = [
            (properties(('ProfileChanged', True)), 'ProfileChanged', True),
            (properties(('ProfileChanged', True)), 'ConfigurationChanged', False),
            (properties(('ProfileChanged', False)), 'ProfileChanged', False),   # a node, not a topic
            (onvif.el('tev:GetEventPropertiesResponse', onvif.el('wstop:TopicSet')), 'ProfileChanged', False),
            (onvif.el('tev:GetEventPropertiesResponse'), 'ConfigurationChanged', False),
        ]
        for body, name, listed in table:
            with self.subTest(name=name, listed=listed):
                self.assertEqual(media2_cases.lists_topic(body, name), listed)


NOTIFY = ('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:a="http://www.w3.org/2005/08/addressing"'
          ' xmlns:n="http://docs.oasis-open.org/wsn/b-2" xmlns:tt="http://www.onvif.org/ver10/schema"'
          ' xmlns:tns1="http://www.onvif.org/ver10/topics"><s:Header>%s</s:Header><s:Body><n:Notify>'
          '<n:NotificationMessage><n:Topic Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">'
          '%s</n:Topic><n:Message><tt:Message UtcTime="%s"/></n:Message></n:NotificationMessage>'
          '</n:Notify></s:Body></s:Envelope>')
NOTIFY_ACTION = '<a:Action>http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify</a:Action>'


class NotifyDut:
    def __init__(self):
        self.client = type('Client', (), {'log': [], 'schemas': type('Schemas', (), {'errors': lambda s, e: None})()})()


class TheNotifyCheck(unittest.TestCase):
    def test_takes_a_notify_as_the_cases_verify_it(self):
        def post(header=NOTIFY_ACTION, topic='tns1:VideoSource/ImageTooDark/ImagingService',
                 when='2027-01-03T08:00:00Z', at='/onvif_notify_server/1'):
            return type('Post', (), {'path': at, 'data': (NOTIFY % (header, topic, when)).encode()})()
        table = [
            ('a valid Notify', post(), None),
            ('another consumer address', post(at='/onvif_notify_server/2'), 'wrong HTTP address'),
            ('another Action', post(header='<a:Action>urn:x</a:Action>'), 'Action'),
            ('no Action', post(header=''), 'Action'),
            ('a ReplyTo without MessageID',
             post(header=NOTIFY_ACTION + '<a:ReplyTo><a:Address>urn:x</a:Address></a:ReplyTo>'), 'MessageID'),
            ('a MessageID that is no URI', post(header=NOTIFY_ACTION + '<a:MessageID>not a uri</a:MessageID>'),
             'invalid WS-Addressing MessageID'),
            ('an undeclared topic prefix', post(topic='x:VideoSource'), 'undeclared prefix'),
            ('a UtcTime not in UTC', post(when='2027-01-03T09:00:00+01:00'), 'not UTC'),
        ]
        for what, p, reason in table:
            with self.subTest(what):
                if reason is None:
                    got = event_cases.check_notify(NotifyDut(), p, '/onvif_notify_server/1')
                    self.assertEqual(event_cases.topic_key(*got[0]),
                                     (event_cases.TOPICS_NS, 'VideoSource/ImageTooDark/ImagingService'))
                else:
                    with self.assertRaisesRegex(onvif.CaseFailed, reason):
                        event_cases.check_notify(NotifyDut(), p, '/onvif_notify_server/1')

    def test_lets_through_what_each_conjunction_names(self):
        topics = type('Topics', (), {})()
        topics.chosen = lambda count: ['tns1:VideoSource/ImageTooDark/ImagingService',
                                       'tns1:VideoSource/ImageTooBright/ImagingService'][:count]
        topics.key = event_cases.Topics.key.__get__(topics)
        topics.namespaces = {'tns1': event_cases.TOPICS_NS}
        dark, bright = ((event_cases.TOPICS_NS, 'VideoSource/%s/ImagingService' % t) for t in ('ImageTooDark', 'ImageTooBright'))
        blurry = (event_cases.TOPICS_NS, 'VideoSource/ImageTooBlurry/ImagingService')
        other = (event_cases.TOPICS_NS, 'Device/Trigger')
        table = [('or', [dark, bright], [blurry, other]), ('subtree', [dark, blurry], [other]),
                 ('both', [dark, bright, blurry], [other])]
        for kind, allowed, refused in table:
            with self.subTest(kind):
                _, lets, _ = event_cases.conjunction(topics, kind)
                self.assertEqual([lets(k) for k in allowed + refused], [True] * len(allowed) + [False] * len(refused))


class TheAnnouncedPorts(unittest.TestCase):
    def test_reads_the_ports_from_urls_or_words(self):
        table = [
            ('ws-imaging-sim: video (x264enc, N = 1 to 2): rtsp://127.0.0.1:8554/videoN '
             'http://127.0.0.1:8080/snapshot/videoN.jpg\n', (8554, 8080)),
            ('ws-imaging-sim: serving; RTSP port 41000, snapshot port 41001\n', (41000, 41001)),
            ('ws-imaging-sim: serving --rtsp-port=5 --snapshot-port=6\n', (5, 6)),
            ('ws-imaging-sim: serving\n', (None, None)),
        ]
        for output, ports in table:
            with self.subTest(output):
                self.assertEqual(streams.announced_ports(output), ports)


if __name__ == '__main__':
    unittest.main(verbosity=2)
