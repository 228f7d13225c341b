// SPDX-License-Identifier: LGPL-2.1-or-later
// The Node tests' camera world, as tests/lib/wstest/world.py starts it for the Python tests:
// the private bus through scripts/private-bus, the simulator and ws-imaging-onvifd, each
// ready by the rule in tests/lib/ready.json (a line of its standard output within the one
// time-out), its output in files of the world's folder, stopped with SIGTERM and then
// SIGKILL; plus the simulator's state and the schema check of the answers kept.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const env = (name) => {
    const value = process.env[name];
    if (!value)
        throw new Error(`${name} is not set: run the interop tests through meson test`);
    return value;
};

const READY = JSON.parse(fs.readFileSync(path.join(__dirname, 'ready.json'), 'utf8'));
const TIMEOUT_MS = READY.timeout_s * 1000;
const PRIVATE_BUS = path.join(__dirname, '..', '..', 'scripts', 'private-bus');
const SCHEMA_STUBS = () => path.join(env('WS_SOURCE_ROOT'), 'onvifd', 'schema-stubs');

// Every process started here, so that none outlives a test program that dies early.
const running = new Set();
process.on('exit', () => {
    for (const child of running)
        child.kill('SIGKILL');
});

const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

// Starts @argv with its output in @logBase.out and .err; resolves with the process once its
// output has a line matching @ready, the match its `ready` member.
function startProgram(argv, ready, extraEnv, logBase) {
    const out = `${logBase}.out`;
    const err = `${logBase}.err`;
    const fds = [fs.openSync(out, 'w'), fs.openSync(err, 'w')];
    const child = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...extraEnv }, stdio: ['ignore', ...fds] });
    fds.forEach((fd) => fs.closeSync(fd));
    running.add(child);
    const name = path.basename(logBase);
    child.stdoutText = () => read(out);
    child.stderrText = () => read(err);
    child.logs = () => `--- ${name} (${argv.join(' ')}) stdout\n${read(out)}--- ${name} stderr\n${read(err)}`;
    child.on('exit', () => running.delete(child));
    const pattern = new RegExp(ready, 'm');
    const deadline = Date.now() + TIMEOUT_MS;
    return new Promise((resolve, reject) => {
        const poll = () => {
            // Whole lines only: a line caught half written could match with half its value.
            const text = read(out);
            const m = text.slice(0, text.lastIndexOf('\n') + 1).match(pattern);
            if (m) {
                child.ready = m;
                resolve(child);
            } else if (child.exitCode !== null || child.signalCode !== null) {
                reject(new Error(`${name} exited (${child.exitCode ?? child.signalCode}) before it was ready\n${child.logs()}`));
            } else if (Date.now() > deadline) {
                child.kill('SIGKILL');
                reject(new Error(`${name} was not ready after ${READY.timeout_s} s\n${child.logs()}`));
            } else {
                setTimeout(poll, 10);
            }
        };
        poll();
    });
}

// SIGTERM, SIGKILL after the time-out; resolves with how the program ended: { code, signal }.
function stopProgram(child) {
    return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) {
            resolve({ code: child.exitCode, signal: child.signalCode });
            return;
        }
        const timer = setTimeout(() => child.kill('SIGKILL'), TIMEOUT_MS);
        child.once('exit', (code, signal) => {
            clearTimeout(timer);
            resolve({ code, signal });
        });
        child.kill('SIGTERM');
    });
}

// The camera stack of one test group. Every process it starts is stopped by stop(), the
// daemon first, the bus last.
class Stack {
    // @serverArgs: the daemon's options, or a function of the started simulator that gives
    // them (for what the simulator chose, such as its ports); @simArgs: the simulator's.
    constructor({ model, serverArgs = [], simArgs = [] }) {
        this.model = path.isAbsolute(model) ? model : path.join(env('WS_INTEROP_MODELS'), model);
        this.serverArgs = serverArgs;
        this.simArgs = simArgs;
        this.children = [];
        this.work = fs.mkdtempSync(path.join(os.tmpdir(), 'ws-world-'));
        this.responses = [];
    }

    async start() {
        const config = process.env.WS_TEST_BUS_CONFIG;
        const bus = await startProgram([PRIVATE_BUS, ...(config ? [config] : [])], READY.bus, {},
            path.join(this.work, 'bus'));
        this.children.push(bus);
        this.busAddress = bus.ready[1];
        this.env = { DBUS_SYSTEM_BUS_ADDRESS: this.busAddress };
        this.simulator = await startProgram([env('WS_IMAGING_SIM'), ...this.simArgs, this.model], READY.simulator,
            this.env, path.join(this.work, 'ws-imaging-sim'));
        this.children.push(this.simulator);
        const serverArgs = typeof this.serverArgs === 'function' ? await this.serverArgs(this.simulator)
            : this.serverArgs;
        this.server = await startProgram([env('WS_ONVIFD'), ...serverArgs, '--listen-address', '127.0.0.1', '--port', '0'],
            READY.daemon, this.env, path.join(this.work, 'ws-imaging-onvifd'));
        this.children.push(this.server);
        this.deviceUrl = new URL(this.server.ready[1]);
        this.port = Number(this.server.ready[3]);
        return this;
    }

    // Stops everything; rejects, with the daemon's logs, when it did not end cleanly on
    // SIGTERM (under AddressSanitizer that includes a leak).
    async stop() {
        let serverEnd = null;
        for (const child of this.children.reverse()) {
            const end = await stopProgram(child);
            if (child === this.server)
                serverEnd = end;
        }
        this.children = [];
        const logs = this.server ? this.server.logs() : '';
        fs.rmSync(this.work, { recursive: true, force: true });
        if (serverEnd && serverEnd.code !== 0)
            throw new Error(`ws-imaging-onvifd ended with ${serverEnd.code ?? serverEnd.signal} on SIGTERM\n${logs}`);
    }

    // Keeps an answer for the schema check; @what names it in the check's report.
    record(what, xml) {
        const file = path.join(this.work, `${String(this.responses.length).padStart(3, '0')}-${what}.xml`);
        fs.writeFileSync(file, xml);
        this.responses.push(file);
    }

    // The simulator's value of a legacy property of @videoSource (from 1), in GVariant text.
    controlValue(name, videoSource = 1, service = 'ImageControl') {
        const objectPath = service === 'ImageControl' ? `/com/quvo/ImageControl/${videoSource - 1}/0`
            : `/com/quvo/VideoControl/${videoSource}`;
        return this.gdbus(`com.quvo.${service}`, objectPath, 'org.freedesktop.DBus.Properties.Get',
            'com.quvo.Configuration.Legacy', name);
    }

    // The optics service's day/night mode of @videoSource (from 1).
    daynightMode(videoSource = 1) {
        return this.gdbus('com.quvo.Optics2', `/com/quvo/Optics${videoSource - 1}`, 'com.quvo.DayNight1.GetDayNightMode');
    }

    gdbus(dest, objectPath, method, ...args) {
        const out = execFileSync('gdbus', ['call', '--address', this.busAddress, '--dest', dest,
            '--object-path', objectPath, '--method', method, ...args], { encoding: 'utf8' });
        // "(<70>,)" or "('auto',)": the one value, without the tuple and the variant.
        return out.trim().replace(/^\((.*),\)$/, '$1').replace(/^<(.*)>$/, '$1');
    }

    // Checks every answer kept so far with the tests' schema validator (validate_device.py):
    // { report: '' when all are valid, checked: how many }.
    validateAll() {
        let report = '';
        if (this.responses.length) {
            try {
                execFileSync(path.join(__dirname, '..', 'interop', 'validate_device.py'),
                    [env('WS_ONVIF_SPECS'), SCHEMA_STUBS(), ...this.responses], { encoding: 'utf8' });
            } catch (e) {
                report = `${e.stdout || ''}${e.stderr || ''}`.split('\n')
                    .filter((line) => !/: valid </.test(line)).join('\n').trim();
            }
        }
        return { report, checked: this.responses.length };
    }
}

// The onvif client package, from the directory that `npm ci` installed it into.
function onvifClient() {
    const { createRequire } = require('node:module');
    const dir = env('WS_INTEROP_MODULES');
    try {
        return createRequire(path.join(dir, 'package.json'))('onvif');
    } catch (e) {
        const log = path.join(dir, 'npm-ci.log');
        const why = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : e.message;
        throw new Error(`the npm package onvif is not installed in ${dir} (npm ci with package-lock.json): ${why}`);
    }
}

module.exports = { Stack, onvifClient };
