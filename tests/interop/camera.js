// SPDX-License-Identifier: LGPL-2.1-or-later
// The Node clients' camera: the world of tests/lib/world.js with a users file, the simulator
// streaming its picture (RTSP and JPEG snapshots on ports it picks) and the daemon handing
// out those addresses; and what a viewer would make of them (media_check.py).
'use strict';

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Stack } = require('../lib/world');

const USERS = {
    admin: { level: 'Administrator', password: 'Admin-Pass-1' },
    operator: { level: 'Operator', password: 'Operator-Pass-3' },
    viewer: { level: 'User', password: 'Viewer-Pass-2' },
};

// Whether this build's simulator serves its picture, as meson says (WS_SIM_VIDEO, from the
// video feature): false, or the reason to skip a check that plays a stream or decodes a
// snapshot, for node:test's skip option.
function noVideo() {
    const value = process.env.WS_SIM_VIDEO;
    if (value !== '1' && value !== '0')
        throw new Error('WS_SIM_VIDEO is not set: run the interop tests through meson test');
    return value === '0' ? 'this build\'s simulator has no video' : false;
}

// Without video the daemon still hands out stream and snapshot addresses, as a camera with
// a streamer of its own would: these ports, which nothing here serves.
const UNSERVED_PORTS = { rtsp: 8554, snapshot: 8081 };

// The simulator says which ports it chose in its output: "rtsp://HOST:PORT/..." and
// "http://HOST:PORT/snapshot/...", or "rtsp port N" / "snapshot port N" spelled with a
// dash, an underscore or a space, and "=" or ":".
function simulatorPorts(text) {
    const find = (patterns) => {
        for (const p of patterns) {
            const m = text.match(p);
            if (m)
                return Number(m[1]);
        }
        return null;
    };
    return {
        rtsp: find([/rtsp:\/\/[^\s/]*:(\d+)\//, /rtsp[-_ ]port[=: ]+(\d+)/i]),
        snapshot: find([/http:\/\/[^\s/]*:(\d+)\/snapshot\//, /snapshot[-_ ]port[=: ]+(\d+)/i]),
    };
}

// The daemon's stream and snapshot address templates for @ports ({ rtsp, snapshot }).
function uriOptions(ports) {
    return ['--stream-uri', `rtsp://{host}:${ports.rtsp}/video{number}`,
        '--snapshot-uri', `http://{host}:${ports.snapshot}/snapshot/video{number}.jpg`];
}

// The daemon's options for the simulator's ports, once it has said them (it may say them
// just after its ready line).
async function mediaOptions(simulator) {
    const deadline = Date.now() + 30000;
    for (;;) {
        const ports = simulatorPorts(simulator.stdoutText());
        if (ports.rtsp && ports.snapshot)
            return uriOptions(ports);
        if (Date.now() > deadline)
            throw new Error(`the simulator did not say its RTSP and snapshot ports\n${simulator.logs()}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

// A started stack on @model (sim/models/interop) with USERS in its users file and the
// simulator's picture behind the daemon's stream and snapshot addresses (in a build without
// video, UNSERVED_PORTS behind them); stack.ports holds their ports.
async function videoCamera(model, { videoSources = 1 } = {}) {
    const video = !noVideo();
    const stack = new Stack({ model, simArgs: video ? ['--rtsp-port', '0', '--snapshot-port', '0'] : [] });
    const users = path.join(stack.work, 'users');
    fs.writeFileSync(users, Object.entries(USERS).map(([name, u]) => `${u.level} ${name} ${u.password}\n`).join(''),
        { mode: 0o600 });
    stack.serverArgs = async (simulator) => ['--users-file', users, '--video-sources', String(videoSources),
        ...(video ? await mediaOptions(simulator) : uriOptions(UNSERVED_PORTS))];
    try {
        await stack.start();
    } catch (e) {
        await stack.stop().catch(() => {});
        throw e;
    }
    stack.ports = video ? simulatorPorts(stack.simulator.stdoutText()) : UNSERVED_PORTS;
    return stack;
}

// Resolves or rejects as @promise does, or rejects after @ms saying that @what did not end:
// a client that throws inside its own callback never calls back at all.
function within(ms, what, promise) {
    let timer;
    const late = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(`${what} did not call back within ${ms / 1000} s`)), ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// media_check.py's key=value lines as an object; rejects with its output when it fails.
function mediaCheck(...args) {
    return new Promise((resolve, reject) => {
        execFile('/usr/bin/python3', [path.join(__dirname, 'media_check.py'), ...args], { timeout: 60000 },
            (err, stdout, stderr) => {
                if (err) {
                    reject(new Error(`media_check.py ${args.join(' ')}: ${err.message}\n${stdout}${stderr}`));
                    return;
                }
                resolve(Object.fromEntries(stdout.split('\n').filter((l) => l.includes('='))
                    .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)])));
            });
    });
}

// Plays @uri for a second: { frames, size }.
async function play(uri) {
    const got = await mediaCheck('rtsp', uri, '1');
    return { frames: Number(got.frames), size: got.size };
}

// Decodes @jpeg (a Buffer) as a JPEG picture: its size, "WIDTHxHEIGHT".
async function jpegSize(stack, jpeg) {
    const file = path.join(stack.work, `snapshot-${Date.now()}-${Math.random().toString(16).slice(2)}.jpg`);
    fs.writeFileSync(file, jpeg);
    return (await mediaCheck('jpeg', file)).size;
}

// The npm package @name, from the directory that `npm ci` installed the lock file's packages into.
function npmPackage(name) {
    const { createRequire } = require('node:module');
    const dir = process.env.WS_INTEROP_MODULES;
    if (!dir)
        throw new Error('WS_INTEROP_MODULES is not set: run the interop tests through meson test');
    try {
        return createRequire(path.join(dir, 'package.json'))(name);
    } catch (e) {
        const log = path.join(dir, 'npm-ci.log');
        const why = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : e.message;
        throw new Error(`the npm package ${name} is not installed in ${dir} (npm ci with package-lock.json): ${why}`);
    }
}

module.exports = { USERS, noVideo, videoCamera, play, jpegSize, npmPackage, within };
