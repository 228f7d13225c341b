#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# ws-imaging-onvifd's transport in the whole daemon: a hung camera, a slow client, stopping under load,
# and the attacks that it must survive while it serves others.
import http.client
import os
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

from wstest.camera import Camera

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


class Stack(Camera):
    """A private bus, the simulated camera and the daemon."""

    def __init__(self, *daemon_args, nofile=None):
        """@nofile: the daemon's RLIMIT_NOFILE."""
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))) if nofile else None
        super().__init__(BUS_CONFIG, SIM, DAEMON, MODEL, daemon_args, daemon_preexec=limit)


def log_tail(p, n=300):
    """The last @n characters the daemon wrote to its log."""
    return p.stderr()[-n:].strip()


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


# ---- Attacks: each row runs beside a client that keeps asking, from an address of its own ----

def open_silent(port, count, sources):
    """@count connections that send nothing, spread over the loopback addresses @sources."""
    socks = []
    for i in range(count):
        try:
            s = socket.socket()
        except OSError:
            break  # this process's own limit
        try:
            s.bind((sources[i % len(sources)], 0))
            s.settimeout(3)
            s.connect(('127.0.0.1', port))
            socks.append(s)
        except OSError:
            s.close()
    return socks


def close_all(socks):
    for s in socks:
        s.close()


def idle_flood(count, sources, rounds, every):
    """@count silent connections every @every seconds, each round's held until the next."""
    def attack(port, stop):
        held = []
        for _ in range(rounds):
            if stop.is_set():
                break
            fresh = open_silent(port, count, sources)
            close_all(held)
            held = fresh
            stop.wait(every)
        close_all(held)
    return attack


def retry_on_refusal(clients, seconds):
    """@clients threads from one address that connect and, refused, connect again at once,
    leaving the refused connections open (the last hundred of each)."""
    def attack(port, stop):
        until = time.monotonic() + seconds
        def one():
            held = []
            while time.monotonic() < until and not stop.is_set():
                try:
                    s = socket.create_connection(('127.0.0.1', port), timeout=3)
                except OSError:
                    continue
                held.append(s)
                s.settimeout(0.2)
                try:
                    s.recv(64)
                except OSError:
                    pass  # admitted: it holds its place, silent
                if len(held) > 100:
                    held.pop(0).close()
            close_all(held)
        threads = [threading.Thread(target=one) for _ in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    return attack


def connection_rate(per_second, seconds):
    """@per_second new connections a second from one address, each dropped a moment later."""
    def attack(port, stop):
        held = []
        until = time.monotonic() + seconds
        while time.monotonic() < until and not stop.is_set():
            t0 = time.monotonic()
            held += open_silent(port, per_second // 10, ['127.0.0.1'])
            if len(held) > per_second:
                close_all(held[:per_second // 10])
                del held[:per_second // 10]
            stop.wait(max(0.0, 0.1 - (time.monotonic() - t0)))
        close_all(held)
    return attack


ATTRIBUTE_BOMB = ENVELOPE % ('<tds:GetSystemDateAndTime%s/>' % ''.join(' a%d="1"' % i for i in range(90000)))
NAMESPACE_BOMB = ENVELOPE % ('<tds:GetSystemDateAndTime%s/>' % ''.join(' xmlns:p%d="urn:p"' % i
                                                                          for i in range(60000)))


def bombs(clients, seconds):
    """@clients connections sending attribute and namespace bombs one after the other."""
    statuses = []

    def attack(port, stop):
        until = time.monotonic() + seconds
        def one(n):
            body = (ATTRIBUTE_BOMB, NAMESPACE_BOMB)[n % 2]
            while time.monotonic() < until and not stop.is_set():
                try:
                    statuses.append(ask(port, ('/onvif/device_service', body), timeout=10))
                except (OSError, http.client.HTTPException) as e:
                    statuses.append(repr(e))
        threads = [threading.Thread(target=one, args=(n,)) for n in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    attack.statuses = statuses
    return attack


def honest_client(port, source, stop, results, keep_alive):
    """Asks for the imaging settings until @stop, from @source, on one keep-alive connection
    or a new one each time; a request whose connection was closed under it is sent again on
    a new one (twice at most), as HTTP clients do. Counts the requests answered, refused
    (any other status) and never answered."""
    conn = None
    while not stop.is_set():
        if conn and not keep_alive:
            conn.close()
            conn = None
        for attempt in range(3):
            try:
                if conn is None:
                    conn = http.client.HTTPConnection('127.0.0.1', port, timeout=5, source_address=(source, 0))
                status = ask(port, SETTINGS, conn=conn)
                results['answered' if status == 200 else 'refused'] += 1
                break
            except (OSError, http.client.HTTPException):
                conn.close()
                conn = None
        else:
            results['unanswered'] += 1
        stop.wait(0.01)
    if conn:
        conn.close()


ATTACKS = [
    # what, the daemon's RLIMIT_NOFILE, the attack, whether the client beside it keeps its
    # connection (else it connects anew for every request)
    ('1100 silent connections from 40 addresses every 1.5 s, at 1024 files', 1024,
     idle_flood(1100, ['127.0.1.%d' % i for i in range(1, 41)], 3, 1.5), True),
    ('64 clients of one address that retry at once when refused, at 1024 files', 1024,
     retry_on_refusal(64, 3), True),
    ('600 new connections a second from one address', None, connection_rate(600, 3), False),
    ('600 idle connections from 20 addresses', None,
     idle_flood(600, ['127.0.2.%d' % i for i in range(1, 21)], 1, 3), False),
    ('four clients sending attribute and namespace bombs', None, bombs(4, 3), True),
]


def attacks():
    # The attackers' sockets are this process's: thousands of them.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 16384 if hard == resource.RLIM_INFINITY else min(hard, 16384)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    for what, nofile, attack, keep_alive in ATTACKS:
        s = Stack(nofile=nofile)
        try:
            stop = threading.Event()
            results = {'answered': 0, 'refused': 0, 'unanswered': 0}
            honest = threading.Thread(target=honest_client, args=(s.port, '127.0.0.2', stop, results, keep_alive))
            honest.start()
            attack(s.port, stop)
            stop.set()
            honest.join(30)
            alive = s.daemon.poll() is None
            after = 0
            if alive:
                try:
                    after = ask(s.port, SETTINGS)
                except OSError:
                    pass
            check(alive and after == 200 and results['answered'] > 0 and not results['refused']
                  and not results['unanswered'],
                  '%s: the daemon %s, a client beside it %s, a new one after it %s' % (
                      what, 'lives' if alive else 'died: ' + log_tail(s.daemon),
                      results, after))
            if hasattr(attack, 'statuses'):
                check(attack.statuses and all(st == 413 for st in attack.statuses),
                      '%s: every bomb is answered 413 (%d: %s)' % (what, len(attack.statuses),
                                                                 sorted(set(map(str, attack.statuses)))))
        finally:
            s.close()


# An answer never quotes the action a client named, in either of its places.
def action_not_echoed():
    injected = 'x"; charset="evil'
    table = [
        ('SOAPAction', {'SOAPAction': '"%s"' % injected.replace('"', '\\"')}),
        ('the action parameter', {'Content-Type': 'application/soap+xml; charset=utf-8; action="%s"'
                                  % injected.replace('"', '\\"')}),
    ]
    s = Stack()
    try:
        for what, headers in table:
            c = http.client.HTTPConnection('127.0.0.1', s.port, timeout=5)
            c.request('POST', CLOCK[0], CLOCK[1],
                      dict({'Content-Type': 'application/soap+xml; charset=utf-8'}, **headers))
            r = c.getresponse()
            r.read()
            c.close()
            content_type = r.getheader('Content-Type', '')
            check(r.status == 200 and 'action' not in content_type and 'evil' not in content_type,
                  '%s is not echoed: %d, Content-Type: %s' % (what, r.status, content_type))
    finally:
        s.close()


def main():
    for case in (hung_camera, slow_client, stop_under_load, stop_with_hung_camera, attacks, action_not_echoed):
        try:
            case()
        except Exception as e:  # a case that breaks is a failure, and the others still run
            check(False, '%s raised %r' % (case.__name__, e))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
