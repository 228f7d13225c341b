#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A stand-in for the streamer's image states on the test's private bus: it owns
# org.wsimaging.Streamer1 and serves org.wsimaging.Streamer1.ImageState on VideoSource/1..N.
# Each line on stdin "N NAME true|false" sets a state and emits PropertiesChanged; it prints
# "ready" once it owns the name.
"""usage: image_state_standin.py VIDEO_SOURCES"""
import sys
import threading

import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

NAME = 'org.wsimaging.Streamer1'
IFACE = 'org.wsimaging.Streamer1.ImageState'
XML = ('<node><interface name="%s">' % IFACE + ''.join(
    '<property name="%s" type="b" access="read"/>' % p
    for p in ('ImageTooDark', 'ImageTooBright', 'ImageTooBlurry', 'GlobalSceneChange')) + '</interface></node>')

sources = int(sys.argv[1])
states = {n: {'ImageTooDark': False, 'ImageTooBright': False, 'ImageTooBlurry': False, 'GlobalSceneChange': False}
          for n in range(1, sources + 1)}
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)


def get_property(conn, sender, path, iface, name):
    return GLib.Variant('b', states[int(path.rsplit('/', 1)[1])][name])


for n in states:
    bus.register_object('/org/wsimaging/Streamer1/VideoSource/%d' % n, info, None, get_property, None)


def set_state(n, name, value):
    states.setdefault(n, {})[name] = value  # a source beyond the served ones still signals
    bus.emit_signal(None, '/org/wsimaging/Streamer1/VideoSource/%d' % n, 'org.freedesktop.DBus.Properties',
                    'PropertiesChanged', GLib.Variant('(sa{sv}as)', (IFACE, {name: GLib.Variant('b', value)}, [])))
    print('set', n, name, value, flush=True)
    return False


def read_stdin():
    for line in sys.stdin:
        n, name, value = line.split()
        GLib.idle_add(set_state, int(n), name, value == 'true')
    GLib.idle_add(loop.quit)


def acquired(conn, name):
    print('ready', flush=True)
    threading.Thread(target=read_stdin, daemon=True).start()


Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, None)
loop.run()
