#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs ONVIF's device test procedures against ws-imaging-onvifd serving the simulated camera.
"""Runs ONVIF's device test procedures against ws-imaging-onvifd over each camera model.

Each model gets its own private system bus, simulator and daemon; each case prints one
line, PASS, FAIL or N/A (the DUT lacks the feature that the case's pre-requisite names),
with its warnings and, on FAIL, the reason and the last exchange. Exit status: 0 when no
case failed, 1 otherwise, 77 when the tools it needs are not there (the reason is printed).
"""
import argparse
import base64
import glob
import os
import sys
import tempfile
import time
import traceback
import warnings as python_warnings

import onvif  # noqa: E402
from onvif import NS, CaseFailed, NotApplicable, el, path, text  # noqa: E402
import registry  # noqa: E402
import device_cases  # noqa: E402,F401  (registers the cases, in this order)
import imaging_cases  # noqa: E402
import media_cases  # noqa: E402,F401
import media2_cases  # noqa: E402,F401
import streaming_cases  # noqa: E402,F401
import event_cases  # noqa: E402,F401
from wstest.camera import Camera, video_source_count
import streams

SKIP = 77

# The services whose addresses the cases use, by namespace.
SERVICES = {
    'http://www.onvif.org/ver10/device/wsdl': 'tds',
    'http://www.onvif.org/ver10/media/wsdl': 'trt',
    'http://www.onvif.org/ver20/imaging/wsdl': 'timg',
    'http://www.onvif.org/ver10/deviceIO/wsdl': 'tmd',
    'http://www.onvif.org/ver20/media/wsdl': 'tr2',
    'http://www.onvif.org/ver10/events/wsdl': 'tev',
}
CAPABILITY_ELEMENTS = {'trt': 'tt:Media', 'timg': 'tt:Imaging', 'tmd': 'tt:Extension/tt:DeviceIO', 'tev': 'tt:Events'}


class Dut:
    """The device under test as the ONVIF client sees it once it has its entry points."""

    def __init__(self, client, video=None, media_operations=None):
        self.client = client
        self.services = {}
        # The camera's streams (streams.Video), or why the build serves none (a string).
        self.video = video
        # Why the daemon has no video encoder and stream operations (None: it has them).
        self.media_operations = media_operations
        # What the probes of the cases' pre-requisites found, by probe.
        self.probed = {}
        # ONVIF's test tool learns the entry points from GetCapabilities (the Media and
        # Imaging procedures' pre-requisite) and GetServices.
        body = client.response('tds', el('tds:GetCapabilities', el('tds:Category', text='All')))
        caps = path(body, 'tds:Capabilities')
        for prefix, element in CAPABILITY_ELEMENTS.items():
            address = text(caps, element + '/tt:XAddr')
            if address:
                client.addresses[prefix] = address
        answer = client.call('tds', el('tds:GetServices', el('tds:IncludeCapability', text='false')))
        if answer.fault is None and answer.body is not None:
            for s in answer.body.findall('tds:Service', NS):
                self.services[text(s, 'tds:Namespace')] = s
        # Media2 has no GetCapabilities category: its entry point is GetServices' only.
        media2 = self.services.get('http://www.onvif.org/ver20/media/wsdl')
        if media2 is not None and text(media2, 'tds:XAddr'):
            client.addresses['tr2'] = text(media2, 'tds:XAddr')

    def supports(self, namespace):
        return namespace in self.services or (
            SERVICES.get(namespace) in self.client.addresses and namespace != 'http://www.onvif.org/ver10/device/wsdl')

    def require(self, namespace, name):
        if not self.supports(namespace):
            raise NotApplicable('the DUT does not support the %s service' % name)

    def get_services(self, include_capability):
        body = self.client.response('tds', el('tds:GetServices', el('tds:IncludeCapability',
                                                                   text='true' if include_capability else 'false')))
        return {text(s, 'tds:Namespace'): s for s in body.findall('tds:Service', NS)}


def last_exchange(log, limit=3000):
    if not log:
        return ''
    operation, request, status, answer = log[-1]
    return ('      last request (%s):\n        %s\n      answer (HTTP %d):\n        %s\n' % (
        operation, request.decode('utf-8', 'replace')[:limit],
        status, answer.decode('utf-8', 'replace')[:limit].replace('\n', '\n        ')))


def run_model(args, schemas, model, only):
    """Runs the cases over one model; returns (passed, failed, not applicable)."""
    name = os.path.relpath(model, args.source_root) if args.source_root else model
    count = video_source_count(model)
    daemon_args = list(args.daemon_arg)
    if args.video_sources_option:
        daemon_args += [args.video_sources_option, str(count)]
    print('# %s: %d video source%s, %s %s' % (name, count, '' if count == 1 else 's',
                                              os.path.basename(args.daemon), ' '.join(daemon_args)))
    started = time.monotonic()
    credentials = None
    users = None
    if args.with_users:
        # A users file of one Administrator, whose UsernameToken every request then carries.
        users = tempfile.TemporaryDirectory(prefix='conformance-users-')
        credentials = ('conformance', base64.b32encode(os.urandom(10)).decode())
        users_file = os.path.join(users.name, 'users')
        with os.fdopen(os.open(users_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), 'w') as f:
            f.write('Administrator %s %s\n' % credentials)
        daemon_args += ['--users-file', users_file]
        print('#   with a users file of one Administrator, every request with its UsernameToken')
    video = streams.plan(args.sim, args.daemon, model)
    media_operations = streams.media_operations(args.daemon)
    if isinstance(video, str):
        print('#   no streams: %s' % video)
        cam = Camera(args.bus_config, args.sim, args.daemon, model, daemon_args)
    else:
        cam = streams.StreamingCamera(video, args.bus_config, args.sim, args.daemon, model, daemon_args)
        print('#   streams: %s' % ' '.join(cam.stream_options))
    log = []
    passed = failed = skipped = left_out = 0
    try:
        client = onvif.Client(cam.device_url, schemas, log, credentials)
        try:
            dut = Dut(client, video, media_operations)
            setup_error = None
        except CaseFailed as e:
            dut, setup_error = None, 'the entry points: %s' % e
        for c in registry.CASES:
            if only and c.id not in only:
                continue
            if c.left_out and not only:
                left_out += 1
                print('LEFT OUT %-30s %s: %s' % (c.id, c.title, c.left_out))
                continue
            warnings = []
            del log[:]
            try:
                if setup_error:
                    raise CaseFailed(setup_error)
                c.run(dut, warnings)
            except NotApplicable as e:
                skipped += 1
                print('N/A  %-34s %s: %s' % (c.id, c.title, e))
                continue
            except CaseFailed as e:
                failed += 1
                print('FAIL %-34s %s\n      %s\n%s' % (c.id, c.title, e, last_exchange(log)), end='')
                continue
            except Exception:  # a fault of the runner itself is a failure too, with its trace
                failed += 1
                print('FAIL %-34s %s\n      the runner broke:\n%s%s' % (
                    c.id, c.title, traceback.format_exc(), last_exchange(log)), end='')
                continue
            passed += 1
            print('PASS %-34s %s' % (c.id, c.title))
            for w in warnings:
                print('      warning: %s' % w)
    finally:
        status = cam.stop()
        if users:
            users.cleanup()
    if status != 0:
        failed += 1
        print('FAIL %-34s the daemon ended with status %s on SIGTERM:\n%s' % ('(daemon exit)', status, cam.daemon.logs()))
    cam.close()
    print('# %s: %d passed, %d failed, %d not applicable, %d left out in %.1f s' % (
        name, passed, failed, skipped, left_out, time.monotonic() - started))
    sys.stdout.flush()
    return passed, failed, skipped


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--daemon', required=True, help='the ws-imaging-onvifd program')
    parser.add_argument('--sim', required=True, help='the ws-imaging-sim program')
    parser.add_argument('--bus-config', required=True, help='the private system bus\'s dbus-daemon configuration')
    parser.add_argument('--specs', dest='onvif_specs', required=True, help='ONVIF\'s specification tree (holding wsdl/)')
    parser.add_argument('--imports', required=True, help='the folder of the stand-ins for onvif.xsd\'s web imports')
    parser.add_argument('--daemon-arg', action='append', default=[], help='an argument for the daemon (repeatable)')
    parser.add_argument('--video-sources-option', default='--video-sources',
                        help='the daemon\'s option that takes the model\'s number of video sources ("" for none)')
    parser.add_argument('--source-root', help='shorten model paths relative to this folder')
    parser.add_argument('--case', action='append', default=[], help='run only this case ID (repeatable)')
    parser.add_argument('--with-users', action='store_true',
                        help='give the daemon a users file of one Administrator and send its UsernameToken')
    parser.add_argument('models', nargs='+', help='simulator model files (.ini), or folders of them')
    args = parser.parse_args()

    for program in (args.daemon, args.sim):
        if not os.access(program, os.X_OK):
            print('skipped: %s is not built' % program)
            return SKIP
    python_warnings.simplefilter('ignore')
    try:
        from wstest.schema import EVENT_STUBS, Schemas
        schemas = Schemas(args.onvif_specs, args.imports, EVENT_STUBS)
    except RuntimeError as e:
        print('skipped: cannot check answers against ONVIF\'s schemas: %s' % e)
        return SKIP
    models = []
    for m in args.models:
        models += sorted(glob.glob(os.path.join(m, '*.ini'))) if os.path.isdir(m) else [m]
    if not models:
        print('no model files in %s' % ' '.join(args.models))
        return 1
    total = [0, 0, 0]
    for model in models:
        for i, n in enumerate(run_model(args, schemas, model, set(args.case))):
            total[i] += n
    print('# all models: %d passed, %d failed, %d not applicable' % tuple(total))
    return 1 if total[1] else 0


if __name__ == '__main__':
    sys.exit(main())
