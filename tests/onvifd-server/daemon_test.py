#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging-onvifd's transport in the whole daemon: a hung camera, a slow client, stopping under load.
import http.client
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

DAEMON = os.environ['WS_ONVIFD']
SIM = os.environ['WS_IMAGING_SIM']
BUS_CONFIG = os.environ['WS_TEST_BUS_CONFIG']
MODEL = os.environ['WS_SIM_MODEL']

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
            'xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl"><s:Body>%s</s:Body></s:Envelope>')
CLOCK = ('/onvif/device_service', ENVELOPE % '<tds:GetSystemDateAndTime/>')
SETTINGS = ('/onvif/imaging_service', ENVELOPE % '<timg:GetImagingSettings><timg:VideoSourceToken>0'
            '</timg:VideoSourceToken></timg:GetImagingSettings>')


def start(argv, ready, env=None):
    # stderr to a file: the daemon logs a line per request, which would fill an unread pipe
    # and stall its workers.
    log = tempfile.TemporaryFile(mode='w+')
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=log, text=True, env=env)
    p.stderr = log
    deadline = time.time() + 20
    while time.time() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        m = re.search(ready, line)
        if m:
            return p, m
    p.kill()
    log.seek(0)
    raise RuntimeError('%s did not start: %s' % (argv[0], log.read()))


class Stack:
    """A private bus, the simulated camera and the daemon."""

    def __init__(self, *daemon_args):
        self.bus, m = start(['dbus-daemon', '--config-file=' + BUS_CONFIG, '--print-address=1', '--nofork'],
                            r'^(unix:\S+)')
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=m.group(1))
        self.sim, _ = start([SIM, '--bus-address=' + m.group(1), MODEL], 'serving', self.env)
        self.daemon, m = start([DAEMON, '--port', '0'] + list(daemon_args), r'serving http://[^:]+:(\d+)/', self.env)
        self.port = int(m.group(1))

    def close(self):
        for p in (self.daemon, self.sim, self.bus):
            if p.poll() is None:
                os.kill(p.pid, signal.SIGCONT)
                p.kill()
            p.wait()
            p.stdout.close()
            p.stderr.close()


def ask(port, what, timeout=5.0, conn=None):
    """One POST on @conn (or a fresh connection): the status."""
    path, body = what
    c = conn or http.client.HTTPConnection('127.0.0.1', port, timeout=timeout)
    c.request('POST', path, body, {'Content-Type': 'application/soap+xml; charset=utf-8'})
    r = c.getresponse()
    r.read()
    if not conn:
        c.close()
    return r.status


failures = []


def check(ok, what):
    print(('PASS: ' if ok else 'FAIL: ') + what)
    if not ok:
        failures.append(what)


def listen_queue(port):
    """The listen queue of @port as ss reports it (its Send-Q), or None without ss."""
    try:
        out = subprocess.run(['ss', '-ltnH', 'sport = :%d' % port], capture_output=True, text=True).stdout
    except FileNotFoundError:
        return None
    fields = out.split()
    return int(fields[2]) if len(fields) > 2 else None


def hung_camera():
    s = Stack()
    try:
        check(ask(s.port, SETTINGS) == 200, 'GetImagingSettings answers while the camera answers')
        backlog = listen_queue(s.port)
        if backlog is None:
            print('SKIP: the listen queue (ss from iproute2 is not installed)')
        else:
            check(backlog >= 64, 'the listen queue holds at least 64 (%d)' % backlog)
        os.kill(s.sim.pid, signal.SIGSTOP)
        statuses = []
        hung = [threading.Thread(target=lambda: statuses.append(ask(s.port, SETTINGS, timeout=120)))
                for _ in range(6)]
        for t in hung:
            t.start()
        time.sleep(0.5)
        worst = 0.0
        answered = 0
        for _ in range(10):
            t0 = time.monotonic()
            try:
                answered += ask(s.port, CLOCK, timeout=5) == 200
            except OSError:
                pass
            worst = max(worst, time.monotonic() - t0)
        check(answered == 10 and worst < 2.0,
              'GetSystemDateAndTime answered while six requests hang on the camera (%d/10, slowest %.2f s)'
              % (answered, worst))
        os.kill(s.sim.pid, signal.SIGCONT)
        for t in hung:
            t.join(60)
        check(len(statuses) == 6 and all(st in (200, 500) for st in statuses),
              'the hung requests are answered once the camera wakes (%s)' % statuses)
    finally:
        s.close()


def slow_client():
    s = Stack()
    try:
        slow = socket.create_connection(('127.0.0.1', s.port))
        slow.sendall(b'P')
        results = []

        def client():
            c = http.client.HTTPConnection('127.0.0.1', s.port, timeout=10)
            worst = 0.0
            n = 0
            for _ in range(20):
                t0 = time.monotonic()
                n += ask(s.port, SETTINGS, conn=c) == 200
                worst = max(worst, time.monotonic() - t0)
            c.close()
            results.append((n, worst))
        threads = [threading.Thread(target=client) for _ in range(16)]
        for t in threads:
            t.start()
        for _ in range(3):
            time.sleep(1)
            slow.sendall(b'O')
        for t in threads:
            t.join(30)
        slow.close()
        total = sum(n for n, _ in results)
        worst = max((w for _, w in results), default=99)
        check(total == 16 * 20 and worst < 3.0,
              '16 keep-alive clients beside one sending a byte a second: %d/320 answered, slowest %.2f s'
              % (total, worst))
    finally:
        s.close()


def stop_under_load():
    s = Stack()
    try:
        running = [True]

        def client():
            try:
                c = http.client.HTTPConnection('127.0.0.1', s.port, timeout=10)
                while running[0]:
                    ask(s.port, SETTINGS, conn=c)
            except (OSError, http.client.HTTPException):
                pass
        threads = [threading.Thread(target=client) for _ in range(16)]
        for t in threads:
            t.start()
        time.sleep(1)
        t0 = time.monotonic()
        s.daemon.send_signal(signal.SIGTERM)
        code = s.daemon.wait(20)
        took = time.monotonic() - t0
        running[0] = False
        for t in threads:
            t.join(10)
        check(code == 0 and took < 6.5, 'SIGTERM under load of 16 clients: exit %d after %.2f s' % (code, took))
    finally:
        s.close()


def stop_with_hung_camera():
    s = Stack()
    try:
        os.kill(s.sim.pid, signal.SIGSTOP)
        def unanswered():
            try:
                ask(s.port, SETTINGS, timeout=30)
            except (OSError, http.client.HTTPException):
                pass  # the daemon leaves it unanswered at the end of its grace time
        hung = threading.Thread(target=unanswered, daemon=True)
        hung.start()
        time.sleep(0.5)
        t0 = time.monotonic()
        s.daemon.send_signal(signal.SIGTERM)
        code = s.daemon.wait(20)
        took = time.monotonic() - t0
        check(code == 0 and 4.5 < took < 7.5,
              'SIGTERM with a request hung on the camera: exit %d after %.2f s (5 s of grace)' % (code, took))
    finally:
        s.close()


def main():
    for case in (hung_camera, slow_client, stop_under_load, stop_with_hung_camera):
        try:
            case()
        except Exception as e:  # a case that breaks is a failure, and the others still run
            check(False, '%s raised %r' % (case.__name__, e))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
