# SPDX-License-Identifier: LGPL-2.1-or-later
# A small RTSP client for the streaming cases: RTSP 1.0 requests, SDP, RTP over UDP or
# interleaved in the RTSP connection, RTCP sender reports and H.264 payload headers.
import base64
import ipaddress
import re
import select
import socket
import struct
import time
import urllib.parse

# How long one RTSP exchange, or the wait for the stream's packets, may take.
TIMEOUT_S = 10


class RtspError(Exception):
    """What the stream or its server did wrong, in words a case's FAIL line can carry."""


# ---- SDP (RFC 4566) -----------------------------------------------------------------

class Media:
    """One m= section: its type, port, protocol, formats and a= attributes (name: [values])."""

    def __init__(self, line):
        parts = line.split()
        if len(parts) < 4:
            raise RtspError('SDP: a malformed media line: m=%s' % line)
        self.type, self.port, self.protocol = parts[0], parts[1], parts[2]
        self.formats = parts[3:]
        self.attributes = {}
        self.connections = []

    def attribute(self, name):
        values = self.attributes.get(name)
        return values[0] if values else None

    def rtpmap(self):
        """{payload type: (encoding name, clock rate)} of this media's a=rtpmap lines."""
        result = {}
        for value in self.attributes.get('rtpmap', []):
            m = re.fullmatch(r'(\d+)\s+([^/\s]+)/(\d+)(?:/\S+)?', value.strip())
            if m:
                result[int(m.group(1))] = (m.group(2), int(m.group(3)))
        return result

    def fmtp(self, payload_type):
        """The a=fmtp parameters of @payload_type as a dict (names in lower case)."""
        for value in self.attributes.get('fmtp', []):
            pt, _, params = value.strip().partition(' ')
            if pt == str(payload_type):
                result = {}
                for p in params.split(';'):
                    name, _, v = p.strip().partition('=')
                    if name:
                        result[name.strip().lower()] = v.strip()
                return result
        return {}


class Sdp:
    """A session description: its session-level lines and media sections."""

    def __init__(self, text):
        self.origin = None
        self.connections = []
        self.attributes = {}
        self.media = []
        if not text.strip():
            raise RtspError('the DESCRIBE answer holds no SDP')
        lines = [l for l in re.split(r'\r?\n', text) if l.strip()]
        if not lines[0].startswith('v=0'):
            raise RtspError('SDP does not start with v=0: %r' % lines[0])
        current = None
        for line in lines:
            if len(line) < 2 or line[1] != '=':
                raise RtspError('SDP: a line that is not type=value: %r' % line)
            kind, value = line[0], line[2:]
            if kind == 'm':
                current = Media(value)
                self.media.append(current)
            elif kind == 'o':
                self.origin = value
            elif kind == 'c':
                (current.connections if current else self.connections).append(value)
            elif kind == 'a':
                name, _, v = value.partition(':')
                target = current.attributes if current else self.attributes
                target.setdefault(name, []).append(v)
        for required in ('o', 's', 't'):
            if not any(l.startswith(required + '=') for l in lines):
                raise RtspError('SDP has no %s= line' % required)

    def find(self, media_type):
        return [m for m in self.media if m.type == media_type]


def address_type(host):
    """'IPv4', 'IPv6' or None (a name) for a URI's or SDP field's host."""
    try:
        return 'IPv%d' % ipaddress.ip_address(host.strip('[]')).version
    except ValueError:
        return None


def check_address_types(headers, sdp, stream_uri):
    """ONVIF's check of the IP address types in a DESCRIBE answer: every absolute address
    there (Content-Base, Content-Location, a=control, o= and c=) of the stream URI's type."""
    want = address_type(urllib.parse.urlsplit(stream_uri).hostname or '')
    if want is None:
        return
    sdp_kind = {'IPv4': 'IP4', 'IPv6': 'IP6'}[want]
    for name in ('content-base', 'content-location'):
        value = headers.get(name)
        if value:
            kind = address_type(urllib.parse.urlsplit(value).hostname or '')
            if kind and kind != want:
                raise RtspError('%s %s is not an %s address like the stream URI' % (name, value, want))
    controls = sdp.attributes.get('control', []) + [c for m in sdp.media for c in m.attributes.get('control', [])]
    for c in controls:
        if '://' in c:
            kind = address_type(urllib.parse.urlsplit(c).hostname or '')
            if kind and kind != want:
                raise RtspError('a=control %s is not an %s address like the stream URI' % (c, want))
    fields = ([('o', sdp.origin, 3)] if sdp.origin else []) + [
        ('c', c, 0) for c in sdp.connections + [c for m in sdp.media for c in m.connections]]
    for kind, value, skip in fields:
        parts = value.split()
        if len(parts) < skip + 3:
            raise RtspError('SDP: a malformed %s= line: %s' % (kind, value))
        if parts[skip + 1] != sdp_kind:
            raise RtspError('SDP %s= has address type %s, the stream URI is %s' % (kind, parts[skip + 1], want))
        host = parts[skip + 2].split('/')[0]
        if address_type(host) not in (want, None):
            raise RtspError('SDP %s= address %s is not an %s address' % (kind, host, want))


# ---- RTP and RTCP (RFC 3550) ---------------------------------------------------------

class RtpPacket:
    def __init__(self, version, marker, payload_type, sequence, timestamp, ssrc, payload):
        self.version = version
        self.marker = marker
        self.payload_type = payload_type
        self.sequence = sequence
        self.timestamp = timestamp
        self.ssrc = ssrc
        self.payload = payload


def parse_rtp(data):
    """An RTP packet as RFC 3550 section 5.1 lays it out; RtspError when it is not one."""
    if len(data) < 12:
        raise RtspError('an RTP packet of %d bytes, shorter than its fixed header' % len(data))
    b0, b1, sequence, timestamp, ssrc = struct.unpack('!BBHII', data[:12])
    version = b0 >> 6
    if version != 2:
        raise RtspError('an RTP packet of version %d' % version)
    offset = 12 + 4 * (b0 & 0x0f)
    if b0 & 0x10:
        if len(data) < offset + 4:
            raise RtspError('an RTP header extension that the packet does not hold')
        offset += 4 + 4 * struct.unpack('!H', data[offset + 2:offset + 4])[0]
    end = len(data)
    if b0 & 0x20:
        padding = data[-1]
        if padding == 0 or offset + padding > end:
            raise RtspError('an RTP packet with a padding count of %d' % padding)
        end -= padding
    if offset > end:
        raise RtspError('an RTP packet whose CSRCs or extension run past its end')
    return RtpPacket(version, bool(b1 & 0x80), b1 & 0x7f, sequence, timestamp, ssrc, data[offset:end])


def rtcp_types(data):
    """The packet types of an RTCP compound packet (200 is a sender report)."""
    types = []
    offset = 0
    while offset < len(data):
        if len(data) - offset < 4:
            raise RtspError('an RTCP packet cut short')
        b0, pt, length = struct.unpack('!BBH', data[offset:offset + 4])
        if b0 >> 6 != 2:
            raise RtspError('an RTCP packet of version %d' % (b0 >> 6))
        size = 4 * (length + 1)
        if offset + size > len(data):
            raise RtspError('an RTCP packet whose length runs past the datagram')
        if pt == 200 and size < 28:
            raise RtspError('an RTCP sender report of %d bytes' % size)
        types.append(pt)
        offset += size
    if types and types[0] not in (200, 201):
        raise RtspError('an RTCP compound packet that starts with type %d, not a report' % types[0])
    return types


# ---- H.264 over RTP (RFC 6184) -------------------------------------------------------

def h264_units(payload, packetization_mode=1):
    """The NAL units that one RTP payload carries, checked against RFC 6184: [(type, start,
    end, unit)], a fragment with its own type, its 'start' and 'end' flags and no unit."""
    if not payload:
        raise RtspError('an H.264 RTP packet with an empty payload')
    header = payload[0]
    if header & 0x80:
        raise RtspError('an H.264 payload header with the forbidden bit set')
    kind = header & 0x1f
    if 1 <= kind <= 23:
        return [(kind, True, True, payload)]
    if kind == 24:  # STAP-A
        units = []
        offset = 1
        while offset < len(payload):
            if offset + 2 > len(payload):
                raise RtspError('a STAP-A whose NAL unit size is cut short')
            size = struct.unpack('!H', payload[offset:offset + 2])[0]
            offset += 2
            if size == 0 or offset + size > len(payload):
                raise RtspError('a STAP-A NAL unit of %d bytes that the packet does not hold' % size)
            inner = payload[offset]
            if inner & 0x80 or not 1 <= inner & 0x1f <= 23:
                raise RtspError('a STAP-A holding a NAL unit of type %d' % (inner & 0x1f))
            units.append((inner & 0x1f, True, True, payload[offset:offset + size]))
            offset += size
        if not units:
            raise RtspError('an empty STAP-A')
        return units
    if kind == 28:  # FU-A
        if len(payload) < 3:
            raise RtspError('an FU-A of %d bytes' % len(payload))
        fu = payload[1]
        start, end = bool(fu & 0x80), bool(fu & 0x40)
        if start and end:
            raise RtspError('an FU-A with both its start and end bits set')
        if fu & 0x20:
            raise RtspError('an FU-A header with its reserved bit set')
        inner = fu & 0x1f
        if not 1 <= inner <= 23:
            raise RtspError('an FU-A fragment of a NAL unit of type %d' % inner)
        return [(inner, start, end, None)]
    if kind in (25, 26, 27, 29) and packetization_mode == 2:
        return [(kind, True, True, None)]
    raise RtspError('an H.264 payload of NAL unit type %d, which packetization-mode %d does not allow'
                    % (kind, packetization_mode))


class H264Check:
    """Follows one H.264 RTP stream packet by packet: one SSRC and payload type, sequence
    numbers in order, fragments started and ended, and which NAL unit types came."""

    def __init__(self, payload_type, packetization_mode=1):
        self.payload_type = payload_type
        self.mode = packetization_mode
        self.ssrc = None
        self.sequence = None
        self.in_fragment = False
        self.packets = 0
        self.lost = 0
        self.types = set()
        self.key_frames = 0      # access units (one RTP timestamp) holding an IDR slice
        self._idr_timestamp = None
        self.sps = None          # the first whole sequence parameter set
        self.access_units = 0    # packets with the marker bit

    def add(self, packet):
        if packet.payload_type != self.payload_type:
            raise RtspError('an RTP packet of payload type %d; the SDP names %d for H264'
                            % (packet.payload_type, self.payload_type))
        if self.ssrc is None:
            self.ssrc = packet.ssrc
        elif packet.ssrc != self.ssrc:
            raise RtspError('the RTP stream changed SSRC from %08x to %08x' % (self.ssrc, packet.ssrc))
        if self.sequence is not None:
            gap = (packet.sequence - self.sequence) & 0xffff
            if gap == 0 or gap > 0x8000:
                raise RtspError('RTP sequence number %d after %d' % (packet.sequence, self.sequence))
            if gap > 1:
                # Lost on the way (UDP): a fragment in progress is gone with it.
                self.lost += gap - 1
                self.in_fragment = False
        self.sequence = packet.sequence
        for kind, start, end, unit in h264_units(packet.payload, self.mode):
            if start:
                self.types.add(kind)
                if kind == 5 and packet.timestamp != self._idr_timestamp:
                    self._idr_timestamp = packet.timestamp
                    self.key_frames += 1
            if kind == 7 and unit is not None and self.sps is None:
                self.sps = unit
            if start and not end:
                self.in_fragment = True
            elif not start and not self.in_fragment and self.lost == 0:
                raise RtspError('an FU-A continuation without its start')
            elif end:
                self.in_fragment = False
        if packet.marker:
            self.access_units += 1
        self.packets += 1


def sprop_units(fmtp):
    """The NAL units of an fmtp's sprop-parameter-sets (an SPS, type 7, and a PPS, type 8)."""
    units = []
    for item in (fmtp.get('sprop-parameter-sets') or '').split(','):
        if item:
            try:
                unit = base64.b64decode(item, validate=True)
            except ValueError:
                raise RtspError('sprop-parameter-sets holds %r, which is not base64' % item)
            if unit:
                units.append(unit)
    return units


class _Bits:
    """An H.264 RBSP read bit by bit, emulation prevention bytes (00 00 03) taken out."""

    def __init__(self, unit):
        data = bytearray()
        zeros = 0
        for b in unit[1:]:
            if zeros >= 2 and b == 3:
                zeros = 0
                continue
            data.append(b)
            zeros = zeros + 1 if b == 0 else 0
        self.data = bytes(data)
        self.at = 0

    def bit(self):
        if self.at >= 8 * len(self.data):
            raise RtspError('an SPS cut short')
        b = (self.data[self.at // 8] >> (7 - self.at % 8)) & 1
        self.at += 1
        return b

    def bits(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | self.bit()
        return v

    def ue(self):
        zeros = 0
        while self.bit() == 0:
            zeros += 1
            if zeros > 31:
                raise RtspError('an SPS with a malformed Exp-Golomb code')
        return (1 << zeros) - 1 + self.bits(zeros)

    def se(self):
        v = self.ue()
        return (v + 1) // 2 if v % 2 else -(v // 2)


def sps_size(unit):
    """(width, height) in pixels that an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1)
    gives, after its frame cropping."""
    if not unit or unit[0] & 0x1f != 7:
        raise RtspError('not a sequence parameter set')
    r = _Bits(unit)
    profile = r.bits(8)
    r.bits(16)  # constraint flags, level
    r.ue()      # seq_parameter_set_id
    chroma = 1
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        chroma = r.ue()
        if chroma == 3:
            r.bit()
        r.ue()
        r.ue()
        r.bit()
        if r.bit():  # seq_scaling_matrix_present_flag
            for i in range(8 if chroma != 3 else 12):
                if r.bit():
                    last = scale = 8
                    for _ in range(16 if i < 6 else 64):
                        if scale:
                            scale = (last + r.se() + 256) % 256
                        last = scale or last
    r.ue()  # log2_max_frame_num_minus4
    poc = r.ue()
    if poc == 0:
        r.ue()
    elif poc == 1:
        r.bit()
        r.se()
        r.se()
        for _ in range(r.ue()):
            r.se()
    r.ue()  # max_num_ref_frames
    r.bit()
    width_mbs = r.ue() + 1
    height_units = r.ue() + 1
    frame_mbs_only = r.bit()
    if not frame_mbs_only:
        r.bit()
    r.bit()  # direct_8x8_inference_flag
    width, height = 16 * width_mbs, 16 * height_units * (2 - frame_mbs_only)
    if r.bit():  # frame_cropping_flag
        left, right, top, bottom = r.ue(), r.ue(), r.ue(), r.ue()
        crop_x = 1 if chroma == 0 or chroma == 3 else 2
        crop_y = (1 if chroma in (0, 2, 3) else 2) * (2 - frame_mbs_only)
        width -= crop_x * (left + right)
        height -= crop_y * (top + bottom)
    return width, height


# ---- RTSP 1.0 (RFC 2326) -------------------------------------------------------------

class Response:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers   # names in lower case
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())


def parse_transport(value):
    """An RTSP Transport header's first transport as (protocol, {parameter: value})."""
    first = value.split(',')[0].strip()
    parts = first.split(';')
    params = {}
    for p in parts[1:]:
        name, _, v = p.partition('=')
        params[name.strip().lower()] = v.strip() if _ else True
    return parts[0].strip().upper(), params


def session_of(value):
    """An RTSP Session header as (session id, timeout in seconds or None)."""
    parts = [p.strip() for p in (value or '').split(';')]
    timeout = None
    for p in parts[1:]:
        name, _, v = p.partition('=')
        if name.strip().lower() == 'timeout':
            if not v.strip().isdigit():
                raise RtspError('a Session header with timeout %r' % v)
            timeout = int(v)
    return parts[0], timeout


class Client:
    """One RTSP connection to @url's server; interleaved frames that come between answers
    are kept for read_interleaved()."""

    def __init__(self, url, log=None, timeout=TIMEOUT_S):
        self.url = url
        parts = urllib.parse.urlsplit(url)
        if parts.scheme.lower() != 'rtsp':
            raise RtspError('the stream URI %s is not an rtsp:// URI' % url)
        self.timeout = timeout
        self.log = log if log is not None else []
        self.cseq = 0
        self.session = None
        self.session_timeout = None
        self.frames = []
        self._buffer = b''
        try:
            self.sock = socket.create_connection((parts.hostname, parts.port or 554), timeout=timeout)
        except OSError as e:
            raise RtspError('cannot connect to %s: %s' % (url, e))

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def request(self, method, url=None, headers=None, expect=200):
        """Sends one request and returns its Response; an answer other than @expect fails."""
        self.cseq += 1
        lines = ['%s %s RTSP/1.0' % (method, url or self.url), 'CSeq: %d' % self.cseq,
                 'User-Agent: ws-imaging conformance']
        if self.session and method not in ('OPTIONS', 'DESCRIBE'):
            lines.append('Session: %s' % self.session)
        for name, value in (headers or {}).items():
            lines.append('%s: %s' % (name, value))
        data = ('\r\n'.join(lines) + '\r\n\r\n').encode()
        try:
            self.sock.sendall(data)
            response = self._read_response()
        except (OSError, socket.timeout) as e:
            raise RtspError('%s %s: no answer: %s' % (method, url or self.url, e))
        self.log.append((method, data, response))
        if response.header('cseq') != str(self.cseq):
            raise RtspError('%s: the answer has CSeq %s, the request %d' % (method, response.header('cseq'), self.cseq))
        if expect is not None and response.status != expect:
            raise RtspError('%s %s: RTSP %d %s, not %d' % (method, url or self.url, response.status,
                                                          response.reason, expect))
        return response

    def _fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise RtspError('no complete answer within %d s' % self.timeout)
        self.sock.settimeout(remaining)
        chunk = self.sock.recv(65536)
        if not chunk:
            raise RtspError('the server closed the RTSP connection')
        self._buffer += chunk

    def _take_frame(self, deadline):
        """Takes one '$' interleaved frame from the buffer into self.frames."""
        while len(self._buffer) < 4:
            self._fill(deadline)
        channel, size = struct.unpack('!BH', self._buffer[1:4])
        while len(self._buffer) < 4 + size:
            self._fill(deadline)
        self.frames.append((channel, self._buffer[4:4 + size]))
        self._buffer = self._buffer[4 + size:]

    def _read_response(self):
        deadline = time.monotonic() + self.timeout
        while True:
            if self._buffer[:1] == b'$':
                self._take_frame(deadline)
                continue
            end = self._buffer.find(b'\r\n\r\n')
            if end >= 0:
                break
            if len(self._buffer) > 65536:
                raise RtspError('an RTSP answer header of more than 64 KiB')
            self._fill(deadline)
        head = self._buffer[:end].decode('utf-8', 'replace').split('\r\n')
        self._buffer = self._buffer[end + 4:]
        m = re.fullmatch(r'RTSP/1\.0 (\d{3}) ?(.*)', head[0])
        if not m:
            raise RtspError('not an RTSP/1.0 status line: %r' % head[0])
        headers = {}
        for line in head[1:]:
            name, sep, value = line.partition(':')
            if not sep:
                raise RtspError('an RTSP header line without a colon: %r' % line)
            headers[name.strip().lower()] = value.strip()
        length = headers.get('content-length', '0')
        if not length.isdigit():
            raise RtspError('Content-Length %r' % length)
        while len(self._buffer) < int(length):
            self._fill(deadline)
        body = self._buffer[:int(length)]
        self._buffer = self._buffer[int(length):]
        return Response(int(m.group(1)), m.group(2), headers, body)

    def read_interleaved(self, deadline):
        """The next interleaved (channel, data) frame before @deadline, or None."""
        if not self.frames:
            try:
                while not self.frames:
                    if self._buffer and self._buffer[:1] != b'$':
                        raise RtspError('the RTSP connection carries %r where an interleaved frame or an '
                                        'answer should start' % self._buffer[:16])
                    self._take_frame(deadline)
            except RtspError:
                if time.monotonic() >= deadline:
                    return None
                raise
            except socket.timeout:
                return None
        return self.frames.pop(0)

    def receive_interleaved(self, until, on_frame, deadline):
        """Hands every interleaved (channel, data) frame, in the order the server sent them, to
        @on_frame until @until() is true or @deadline passes; returns whether @until() held.
        Requests that @until or @on_frame make keep the frames that come before their answers
        in line."""
        while not until():
            if time.monotonic() >= deadline:
                return False
            frame = self.read_interleaved(min(deadline, time.monotonic() + 1))
            if frame is not None:
                on_frame(*frame)
        return True

    # ---- the steps that the streaming cases take ------------------------------------

    def options(self):
        r = self.request('OPTIONS', headers={})
        public = [p.strip().upper() for p in (r.header('public') or '').split(',') if p.strip()]
        return r, public

    def describe(self):
        r = self.request('DESCRIBE', headers={'Accept': 'application/sdp'})
        kind = (r.header('content-type') or '').split(';')[0].strip().lower()
        if kind != 'application/sdp':
            raise RtspError('DESCRIBE answered with Content-Type %r, not application/sdp' % r.header('content-type'))
        sdp = Sdp(r.body.decode('utf-8', 'replace'))
        base = r.header('content-base') or r.header('content-location') or self.url
        return r, sdp, base

    def setup(self, url, transport):
        r = self.request('SETUP', url, headers={'Transport': transport})
        if not r.header('session'):
            raise RtspError('SETUP answered without a Session header')
        if not r.header('transport'):
            raise RtspError('SETUP answered without a Transport header')
        session, timeout = session_of(r.header('session'))
        if self.session is not None and session != self.session:
            raise RtspError('SETUP answered with Session %s, the session is %s' % (session, self.session))
        self.session = session
        self.session_timeout = timeout
        return r

    def play(self, url):
        r = self.request('PLAY', url, headers={'Range': 'npt=0.000-'})
        if r.header('session') is None or session_of(r.header('session'))[0] != self.session:
            raise RtspError('PLAY answered with Session %r, the session is %s' % (r.header('session'), self.session))
        return r

    def teardown(self, url):
        return self.request('TEARDOWN', url)


def control_url(base, control):
    """A media's or the session's a=control resolved against the DESCRIBE answer's base."""
    if control is None or control == '*':
        return base
    if re.match(r'[A-Za-z][A-Za-z0-9+.-]*://', control):
        return control
    if not base.endswith('/'):
        base += '/'
    return urllib.parse.urljoin(base, control)


def udp_pair():
    """Two UDP sockets on loopback-reachable ports n and n+1, n even (RTP then RTCP)."""
    for _ in range(64):
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind(('0.0.0.0', 0))
        port = rtp.getsockname()[1]
        if port % 2 == 0:
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtcp.bind(('0.0.0.0', port + 1))
                return rtp, rtcp
            except OSError:
                rtcp.close()
        rtp.close()
    raise RtspError('no pair of free UDP ports for RTP and RTCP')


def receive_udp(rtp, rtcp, until, on_rtp, on_rtcp):
    """Hands every datagram on @rtp and @rtcp to its callback until @until() is true or it
    times out; returns whether @until() held."""
    deadline = time.monotonic() + TIMEOUT_S
    while not until():
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([rtp, rtcp], [], [], remaining)
        for s in ready:
            data = s.recv(65536)
            (on_rtp if s is rtp else on_rtcp)(data)
    return True
