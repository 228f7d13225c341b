#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging-onvifd under many clients at once: imaging settings, options and focus switches
# beside user changes and media profiles created, read and deleted, each on its own worker. Built with -Db_sanitize=thread, the daemon's
# ThreadSanitizer reports end the test.
"""usage: concurrency_test.py DAEMON SIM BUS_CONFIG MODEL"""
import base64
import http.client
import os
import sys
import tempfile
import threading
import urllib.parse

from wstest import camera
from wstest.soap import envelope as soap_envelope, username_token

THREADS = 6
# Of the nine kinds of request each: 1080 requests in all, a few seconds under ThreadSanitizer.
# A focus switch races a read only while another worker is inside the camera's bus beside
# it; a third of this count let the unlocked focus mode pass unreported.
ROUNDS = 20
USER = 'racer'


NS = {'tds': 'http://www.onvif.org/ver10/device/wsdl', 'timg': 'http://www.onvif.org/ver20/imaging/wsdl',
      'trt': 'http://www.onvif.org/ver10/media/wsdl', 'tt': 'http://www.onvif.org/ver10/schema'}
KINDS = ('GetImagingSettings', 'SetImagingSettings', 'GetOptions', 'CreateUsers', 'GetUsers', 'DeleteUsers',
         'CreateProfile', 'GetProfiles', 'DeleteProfile')


def envelope(credentials, body):
    return soap_envelope(body, header=username_token(*credentials)).encode()


def request(kind, thread, n):
    """The (service, body) of request @n of @kind from client @thread."""
    timg = 'xmlns:timg="%s" xmlns:tt="%s"' % (NS['timg'], NS['tt'])
    tds = 'xmlns:tds="%s" xmlns:tt="%s"' % (NS['tds'], NS['tt'])
    name = 'c%dn%d' % (thread, n)
    if kind == 'GetImagingSettings':
        return 'imaging', ('<timg:GetImagingSettings %s><timg:VideoSourceToken>0</timg:VideoSourceToken>'
                           '</timg:GetImagingSettings>' % timg)
    if kind == 'SetImagingSettings':
        mode = 'MANUAL' if (thread + n) % 2 else 'AUTO'
        return 'imaging', ('<timg:SetImagingSettings %s><timg:VideoSourceToken>0</timg:VideoSourceToken>'
                           '<timg:ImagingSettings><tt:Focus><tt:AutoFocusMode>%s</tt:AutoFocusMode></tt:Focus>'
                           '</timg:ImagingSettings></timg:SetImagingSettings>' % (timg, mode))
    if kind == 'GetOptions':
        return 'imaging', ('<timg:GetOptions %s><timg:VideoSourceToken>0</timg:VideoSourceToken>'
                           '</timg:GetOptions>' % timg)
    trt = 'xmlns:trt="%s"' % NS['trt']
    if kind == 'CreateProfile':
        return 'media', ('<trt:CreateProfile %s><trt:Name>%s</trt:Name><trt:Token>%s</trt:Token></trt:CreateProfile>'
                         % (trt, name, name))
    if kind == 'GetProfiles':
        return 'media', '<trt:GetProfiles %s/>' % trt
    if kind == 'DeleteProfile':
        return 'media', '<trt:DeleteProfile %s><trt:ProfileToken>%s</trt:ProfileToken></trt:DeleteProfile>' % (trt, name)
    if kind == 'GetUsers':
        return 'device', '<tds:GetUsers %s/>' % tds
    if kind == 'CreateUsers':
        return 'device', ('<tds:CreateUsers %s><tds:User><tt:Username>%s</tt:Username><tt:Password>Pa55-%s'
                          '</tt:Password><tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>'
                          % (tds, name, name))
    return 'device', '<tds:DeleteUsers %s><tds:Username>%s</tds:Username></tds:DeleteUsers>' % (tds, name)


def client(device_url, credentials, thread, failures):
    parts = urllib.parse.urlsplit(device_url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    try:
        for n in range(ROUNDS):
            # A user and a profile of this client's own, created and deleted again: the users
            # file and the media model change while the others read them.
            for kind in KINDS:
                service, body = request(kind, thread, n)
                conn.request('POST', '/onvif/%s_service' % service, envelope(credentials, body),
                             {'Content-Type': 'application/soap+xml; charset=utf-8'})
                answer = conn.getresponse()
                data = answer.read()
                if answer.status != 200 or b'%sResponse' % kind.encode() not in data:
                    failures.append('%s from client %d: HTTP %d %s' % (kind, thread, answer.status, data[:400]))
                    return
    except (OSError, http.client.HTTPException) as e:
        failures.append('client %d: %r' % (thread, e))
    finally:
        conn.close()


def main():
    daemon, sim, bus_config, model = sys.argv[1:5]
    with tempfile.TemporaryDirectory(prefix='onvifd-concurrency-') as home:
        credentials = (USER, base64.b32encode(os.urandom(10)).decode())
        users_file = os.path.join(home, 'users')
        with os.fdopen(os.open(users_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), 'w') as f:
            f.write('Administrator %s %s\n' % credentials)
        cam = camera.Camera(bus_config, sim, daemon, model, ['--autofocus=auto', '--users-file', users_file])
        failures = []
        status = None
        try:
            clients = [threading.Thread(target=client, args=(cam.device_url, credentials, t, failures))
                       for t in range(THREADS)]
            for t in clients:
                t.start()
            for t in clients:
                t.join()
        finally:
            status = cam.stop()
        output = cam.daemon.logs()
    for f in failures:
        print('FAIL: ' + f)
    if 'ThreadSanitizer' in output:
        print('FAIL: the daemon reported a data race:\n' + output)
        failures.append('race')
    if status != 0:
        print('FAIL: the daemon exited with %s after SIGTERM:\n%s' % (status, output))
        failures.append('exit')
    if not failures:
        print('PASS: %d clients, %d requests each, no race reported, exit 0' % (THREADS, ROUNDS * len(KINDS)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
