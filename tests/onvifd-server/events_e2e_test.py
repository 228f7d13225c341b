#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The event service end to end and under load: the simulator's picture made too dark through
# SetImagingSettings reaches a pull point as tns1:VideoSource/ImageTooDark/ImagingService, and
# back; clients that never pull cannot grow the daemon past its queue bound; a hundred
# abandoned subscriptions expire and free everything (under valgrind); PullMessages parked by
# many clients leave the device service answering.
"""usage: events_e2e_test.py DAEMON SIM BUS_CONFIG MODEL

WS_ONVIFD_SANITIZED=1 (a sanitized build) leaves the leak case to the sanitizer's own check."""
import http.client
import os
import re
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

from wstest.camera import Camera
from wstest.soap import envelope

DAEMON, SIM, BUS_CONFIG, MODEL = sys.argv[1:5]
NS = {
    's': 'http://www.w3.org/2003/05/soap-envelope',
    'tev': 'http://www.onvif.org/ver10/events/wsdl',
    'tt': 'http://www.onvif.org/ver10/schema',
    'wsnt': 'http://docs.oasis-open.org/wsn/b-2',
    'wsa5': 'http://www.w3.org/2005/08/addressing',
}
TOPICS = 'http://www.onvif.org/ver10/topics'
EVENT_PREFIXES = ' '.join('xmlns:%s="%s"' % (p, NS[p]) for p in ('tev', 'wsnt', 'wsa5'))
SANITIZED = os.environ.get('WS_ONVIFD_SANITIZED') == '1'
LEAK_CHECK = [] if SANITIZED else [
    'valgrind', '--leak-check=full', '--errors-for-leak-kinds=definite,indirect', '--error-exitcode=99',
    '--suppressions=' + os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'glib.supp')]
# How long the picture may take to be judged too dark (or not) after a setting: the
# simulator analyses a few frames a second; a bound only a lost event misses.
STATE_BOUND_S = 20

failures = []


def check(ok, what, detail=''):
    print(('PASS: ' if ok else 'FAIL: ') + what + ('' if ok or not detail else '\n      %s' % str(detail)[:3000]))
    if not ok:
        failures.append(what)


def call(port, body, path='/onvif/events_service', timeout=30):
    """(HTTP status, the body's first element or None, the text)."""
    body = re.sub(r'^<([\w:]+)', lambda m: '<%s %s' % (m.group(1), EVENT_PREFIXES), body, count=1)
    conn = http.client.HTTPConnection('127.0.0.1', port, timeout=timeout)
    try:
        conn.request('POST', path, envelope(body).encode(), {'Content-Type': 'application/soap+xml; charset=utf-8'})
        r = conn.getresponse()
        text = r.read().decode('utf-8', 'replace')
    except OSError as e:
        return 0, None, 'no answer: %s' % e
    finally:
        conn.close()
    try:
        b = ET.fromstring(text.encode()).find('s:Body', NS)
        return r.status, (b[0] if b is not None and len(b) else None), text
    except ET.ParseError:
        return r.status, None, text


def create(port, expression=None, termination=None):
    f = ('<tev:Filter><wsnt:TopicExpression Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet" '
         'xmlns:tns1="%s">%s</wsnt:TopicExpression></tev:Filter>' % (TOPICS, expression)) if expression else ''
    t = '<tev:InitialTerminationTime>%s</tev:InitialTerminationTime>' % termination if termination else ''
    status, e, text = call(port, '<tev:CreatePullPointSubscription>%s%s</tev:CreatePullPointSubscription>' % (f, t))
    a = e.find('tev:SubscriptionReference/wsa5:Address', NS) if e is not None else None
    return (urllib.parse.urlparse(a.text.strip()).path if a is not None else None), text


def pull(port, path, timeout='PT1S', limit=100, http_timeout=90):
    return call(port, '<tev:PullMessages><tev:Timeout>%s</tev:Timeout><tev:MessageLimit>%d</tev:MessageLimit>'
                '</tev:PullMessages>' % (timeout, limit), path=path, timeout=http_timeout)


def set_brightness(port, value):
    status, _, text = call(port, '<timg:SetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken>'
                           '<timg:ImagingSettings><tt:Brightness>%s</tt:Brightness></timg:ImagingSettings>'
                           '</timg:SetImagingSettings>' % value, path='/onvif/imaging_service')
    return status == 200, text


def brightness_range(port):
    _, e, text = call(port, '<timg:GetOptions><timg:VideoSourceToken>0</timg:VideoSourceToken></timg:GetOptions>',
                      path='/onvif/imaging_service')
    r = e.find('timg:ImagingOptions/tt:Brightness', {'timg': 'http://www.onvif.org/ver20/imaging/wsdl', **NS}) \
        if e is not None else None
    if r is None:
        raise AssertionError('GetOptions gives no Brightness range: ' + text[:1000])
    return r.findtext('tt:Min', None, NS), r.findtext('tt:Max', None, NS)


def current_brightness(port):
    _, e, text = call(port, '<timg:GetImagingSettings><timg:VideoSourceToken>0</timg:VideoSourceToken>'
                      '</timg:GetImagingSettings>', path='/onvif/imaging_service')
    v = e.find('timg:ImagingSettings/tt:Brightness', {'timg': 'http://www.onvif.org/ver20/imaging/wsdl', **NS}) \
        if e is not None else None
    if v is None:
        raise AssertionError('GetImagingSettings gives no Brightness: ' + text[:1000])
    return v.text.strip()


def image_too_dark(message):
    """(PropertyOperation, Source, State) of a tns1:VideoSource/ImageTooDark/ImagingService
    message, or None for another."""
    topic = (message.findtext('wsnt:Topic', '', NS) or '').strip()
    if not topic.endswith(':VideoSource/ImageTooDark/ImagingService'):
        return None
    inner = message.find('wsnt:Message/tt:Message', NS)
    if inner is None:
        return None
    item = {i.get('Name'): i.get('Value') for i in inner.findall('tt:Source/tt:SimpleItem', NS)}
    data = {i.get('Name'): i.get('Value') for i in inner.findall('tt:Data/tt:SimpleItem', NS)}
    return inner.get('PropertyOperation'), item.get('Source'), data.get('State')


def wait_state(port, path, state, bound=STATE_BOUND_S):
    """The first ImageTooDark message with @state that the pull point gives within @bound, or
    (None, what came)."""
    seen = []
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        _, e, text = pull(port, path, 'PT2S', 10)
        if e is None or e.tag != '{%s}PullMessagesResponse' % NS['tev']:
            return None, text
        for m in e.findall('wsnt:NotificationMessage', NS):
            got = image_too_dark(m)
            seen.append(got)
            if got is not None and got[2] == state:
                return got, seen
    return None, seen


def video_options(sim):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        rtsp = re.search(r'rtsp://[^\s/]*:(\d+)/', sim.stdout())
        snap = re.search(r'http://[^\s/]*:(\d+)/snapshot/', sim.stdout())
        if rtsp and snap:
            return ['--stream-uri', 'rtsp://{host}:%s/video{number}' % rtsp.group(1),
                    '--snapshot-uri', 'http://{host}:%s/snapshot/video{number}.jpg' % snap.group(1)]
        time.sleep(0.05)
    raise AssertionError('the simulator did not say its RTSP and snapshot ports:\n' + sim.logs())


# Whether this build's simulator serves its picture, as meson says; without it the cases that
# need no picture still run, against a daemon given templates of ports nothing serves.
VIDEO = {'1': True, '0': False}.get(os.environ.get('WS_SIM_VIDEO', ''))
if VIDEO is None:
    sys.exit('WS_SIM_VIDEO is not set: run this test through meson test')


def video_camera(**kw):
    if not VIDEO:
        return Camera(BUS_CONFIG, SIM, DAEMON, MODEL,
                      lambda sim: ['--stream-uri', 'rtsp://{host}:8554/video{number}',
                                   '--snapshot-uri', 'http://{host}:8081/snapshot/video{number}.jpg'], **kw)
    return Camera(BUS_CONFIG, SIM, DAEMON, MODEL, video_options, sim_args=['--rtsp-port', '0', '--snapshot-port', '0'],
                  **kw)


def rss_kib(pid):
    with open('/proc/%d/status' % pid) as f:
        return int(re.search(r'VmRSS:\s+(\d+)', f.read()).group(1))


def too_dark_end_to_end():
    if not VIDEO:
        print("SKIP: ImageTooDark end to end: this build's simulator has no video")
        return
    with video_camera() as cam:
        port = cam.port
        low, _ = brightness_range(port)
        initial = current_brightness(port)
        path, text = create(port, 'tns1:VideoSource/ImageTooDark/ImagingService', 'PT5M')
        check(path is not None, 'a pull point for tns1:VideoSource/ImageTooDark/ImagingService', text)
        if path is None:
            return
        first, seen = wait_state(port, path, 'false')
        check(first is not None and first[0] == 'Initialized' and first[1] == '0',
              'the pull point starts with ImageTooDark Initialized, State false, of video source 0', seen)
        ok, text = set_brightness(port, low)
        check(ok, 'SetImagingSettings Brightness %s (its minimum)' % low, text)
        dark, seen = wait_state(port, path, 'true')
        check(dark is not None and dark[0] == 'Changed' and dark[1] == '0',
              'Brightness at its minimum: ImageTooDark Changed, State true, Source 0', seen)
        ok, text = set_brightness(port, initial)
        check(ok, 'SetImagingSettings Brightness %s (restored)' % initial, text)
        light, seen = wait_state(port, path, 'false')
        check(light is not None and light[0] == 'Changed' and light[1] == '0',
              'Brightness restored: ImageTooDark Changed, State false, Source 0', seen)
        call(port, '<wsnt:Unsubscribe/>', path=path)


def never_pulled_stays_bounded():
    # Every pull point that nobody pulls, filled far past its bound by setting changes: the
    # daemon keeps its newest messages only, so its memory stops growing once they are full.
    with video_camera() as cam:
        port, pid = cam.port, cam.daemon.pid
        paths = []
        while True:
            path, text = create(port, termination='PT10M')
            if path is None:
                break
            paths.append(path)
        check(len(paths) >= 8, 'pull points until the daemon refuses more (%d)' % len(paths), text)

        def changes(n):
            for i in range(n):
                set_brightness(port, 40 + i % 20)
        changes(200)  # every queue full, the allocator warmed
        before = rss_kib(pid)
        changes(1500)
        after = rss_kib(pid)
        # Unbounded, 1500 more messages in each of the pull points would be tens of MiB. Under
        # AddressSanitizer freed memory stays in its quarantine, so RSS says nothing there (the
        # queue's own bound is the row below).
        if os.environ.get('WS_ONVIFD_SANITIZED') == '1':
            print('SKIP: the RSS bound under a sanitizer, whose quarantine keeps freed memory')
        else:
            check(after - before < 8 * 1024,
                  'RSS after 1500 more changes, never pulled: %d KiB more (bound 8 MiB)' % (after - before))
        _, e, text = pull(port, paths[0], 'PT0S', 1000)
        n = len(e.findall('wsnt:NotificationMessage', NS)) if e is not None else -1
        check(0 < n <= 1000, 'a never-pulled pull point still answers with its newest messages (%d)' % n, text)


def abandoned_subscriptions_free_everything():
    # A hundred pull points opened and left to expire, as many at a time as the daemon takes;
    # when they have expired a new one is taken, and at the end valgrind finds nothing lost.
    cam = video_camera(wrapper=LEAK_CHECK)
    log = ''
    try:
        port = cam.port
        opened, refused = 0, []
        while opened < 100:
            path, text = create(port, termination='PT2S')
            if path is None:
                if re.search(r'Fault', text) is None:
                    refused.append(text)
                    break
                time.sleep(2.5)  # wait for them to expire
                continue
            opened += 1
            pull(port, path, 'PT0S', 5)
        check(opened == 100 and not refused, '100 pull points opened as the earlier ones expire', refused[:1])
        time.sleep(3)
        path, text = create(port, termination='PT2S')
        check(path is not None, 'after they have expired a pull point is taken at once', text)
    finally:
        cam.daemon.stop()
        log = cam.daemon.stderr()
        cam.close(failed=bool(failures))
    if LEAK_CHECK:
        check(re.search(r'definitely lost: 0 bytes in 0 blocks|All heap blocks were freed', log or '') is not None
              and 'ERROR SUMMARY: 0 errors' in (log or ''),
              'the expired subscriptions lose no memory and valgrind finds no error', (log or '')[-3000:])


def parked_pulls_leave_device_answering():
    # Clients parked in PullMessages with a long timeout: the device service still answers,
    # well within their timeout (a blocked daemon would answer only when they return).
    with video_camera() as cam:
        port = cam.port
        paths = []
        for _ in range(24):
            path, _ = create(port, termination='PT5M')
            if path is None:
                break
            paths.append(path)
        for p in paths:
            pull(port, p, 'PT0S', 100)  # drained: each will wait its whole timeout
        threads = [threading.Thread(target=pull, args=(port, p, 'PT60S', 10, 90), daemon=True) for p in paths]
        for t in threads:
            t.start()
        time.sleep(2)
        started = time.monotonic()
        status, e, text = call(port, '<tds:GetSystemDateAndTime/>', path='/onvif/device_service', timeout=30)
        took = time.monotonic() - started
        check(status == 200 and e is not None and took < 30,
              'GetSystemDateAndTime answered while %d PullMessages of 60 s are parked' % len(paths), text)


def main():
    for case in (too_dark_end_to_end, never_pulled_stays_bounded, abandoned_subscriptions_free_everything,
                 parked_pulls_leave_device_answering):
        try:
            case()
        except Exception as e:  # a case that breaks is a failure, and the others still run
            check(False, '%s raised %r' % (case.__name__, e))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
