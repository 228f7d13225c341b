// SPDX-License-Identifier: LGPL-2.1-or-later
// The interop tests' camera stack: a private system bus, the simulator, ws-imaging-onvifd,
// raw SOAP requests, reads of the simulator's state and schema checks of every answer.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const env = (name) => {
    const value = process.env[name];
    if (!value)
        throw new Error(`${name} is not set: run the interop tests through meson test`);
    return value;
};

const SOURCE_ROOT = () => env('WS_SOURCE_ROOT');
const ONVIF_SPECS = () => env('WS_ONVIF_SPECS');
const SCHEMA_STUBS = () => path.join(SOURCE_ROOT(), 'onvifd', 'schema-stubs');
const MODELS = path.join(__dirname, '..', '..', 'sim', 'models', 'interop');

// How long a program may take to say that it is ready.
const READY_TIMEOUT_MS = 10000;

// Every process started here, so that none outlives a test program that dies early.
const running = new Set();
process.on('exit', () => {
    for (const child of running)
        child.kill('SIGKILL');
});

// Starts @argv and resolves with the process once its stdout has a line matching @ready;
// the match is the process's `ready` member.
function startProgram(argv, ready, extraEnv = {}, readyTimeout = READY_TIMEOUT_MS) {
    return new Promise((resolve, reject) => {
        const child = spawn(argv[0], argv.slice(1), {
            env: { ...process.env, ...extraEnv },
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        running.add(child);
        let out = '';
        let err = '';
        const name = path.basename(argv.find((a) => /ws-imaging|dbus/.test(a)) ?? argv[0]);
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            reject(new Error(`${name} was not ready after ${readyTimeout} ms: ${out}${err}`));
        }, readyTimeout);
        child.stdout.on('data', (chunk) => {
            out += chunk;
            const m = out.match(ready);
            if (m && !child.ready) {
                child.ready = m;
                clearTimeout(timer);
                resolve(child);
            }
        });
        child.stderr.on('data', (chunk) => { err += chunk; });
        child.on('exit', (code, signal) => {
            child.exited = true;
            running.delete(child);
            if (!child.ready) {
                clearTimeout(timer);
                reject(new Error(`${name} exited (${code ?? signal}) before it was ready: ${out}${err}`));
            }
        });
        child.output = () => out + err;
    });
}

// Resolves with how the program ended: { code, signal }.
function stopProgram(child) {
    return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) {
            resolve({ code: child.exitCode, signal: child.signalCode });
            return;
        }
        child.once('exit', (code, signal) => resolve({ code, signal }));
        child.kill('SIGTERM');
    });
}

// Valgrind's memory check around the daemon, for the leak tests; null when the daemon is
// built with AddressSanitizer, whose own leak check then runs at its exit instead.
function leakCheck() {
    if (process.env.WS_ONVIFD_SANITIZED === '1')
        return null;
    return ['valgrind', '--leak-check=full', '--errors-for-leak-kinds=definite,indirect', '--error-exitcode=99',
        `--suppressions=${path.join(SOURCE_ROOT(), 'tests', 'data', 'glib.supp')}`];
}

// The camera stack of one test group. Every process it starts is stopped by stop(), the
// simulator before the bus it is on. @wrapper runs the daemon under another program.
class Stack {
    constructor({ model, serverArgs = [], wrapper = null }) {
        this.model = path.isAbsolute(model) ? model : path.join(MODELS, model);
        this.serverArgs = serverArgs;
        this.wrapper = wrapper;
        this.children = [];
        this.work = fs.mkdtempSync(path.join(os.tmpdir(), 'ws-imaging-interop-'));
        this.responses = [];
    }

    async start() {
        const bus = await startProgram(
            ['dbus-daemon', `--config-file=${env('WS_TEST_BUS_CONFIG')}`, '--nofork', '--print-address=1'],
            /^(unix:\S+)\n/m);
        this.children.push(bus);
        this.busAddress = bus.ready[1];
        const busEnv = { DBUS_SYSTEM_BUS_ADDRESS: this.busAddress };
        this.env = busEnv;
        this.children.push(await startProgram([env('WS_IMAGING_SIM'), this.model], /ws-imaging-sim: serving/, busEnv));
        const server = await startProgram([...(this.wrapper ?? []), env('WS_ONVIFD'), ...this.serverArgs,
            '--address', '127.0.0.1', '--port', '0'],
        /ws-imaging-onvifd: serving (http:\/\/\S+)\n/, busEnv, this.wrapper ? 6 * READY_TIMEOUT_MS : READY_TIMEOUT_MS);
        this.children.push(server);
        this.server = server;
        this.deviceUrl = new URL(server.ready[1]);
        this.port = Number(this.deviceUrl.port);
        return this;
    }

    // Stops everything; rejects when the server did not end cleanly on SIGTERM (under
    // AddressSanitizer that includes a leak).
    async stop() {
        let serverEnd = null;
        for (const child of this.children.reverse()) {
            const end = await stopProgram(child);
            if (child === this.server)
                serverEnd = end;
        }
        this.children = [];
        fs.rmSync(this.work, { recursive: true, force: true });
        if (serverEnd && serverEnd.code !== 0)
            throw new Error(`ws-imaging-onvifd ended with ${serverEnd.code ?? serverEnd.signal} on SIGTERM: ${this.server.output()}`);
    }

    // Keeps an answer for the schema check; @what names it in the check's report.
    record(what, xml) {
        const file = path.join(this.work, `${String(this.responses.length).padStart(3, '0')}-${what}.xml`);
        fs.writeFileSync(file, xml);
        this.responses.push(file);
    }

    // POSTs a SOAP 1.2 envelope around @body to @service's address; resolves with
    // { status, xml } and keeps the answer.
    soap(body, { service = 'device_service', what = 'answer', header = '' } = {}) {
        const envelope = '<?xml version="1.0" encoding="UTF-8"?>' +
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"' +
            ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl"' +
            ' xmlns:trt="http://www.onvif.org/ver10/media/wsdl"' +
            ' xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl"' +
            ' xmlns:tt="http://www.onvif.org/ver10/schema">' +
            `<s:Header>${header}</s:Header><s:Body>${body}</s:Body></s:Envelope>`;
        return new Promise((resolve, reject) => {
            const req = http.request({
                host: '127.0.0.1',
                port: this.port,
                path: `/onvif/${service}`,
                method: 'POST',
                headers: { 'Content-Type': 'application/soap+xml; charset=utf-8' },
                timeout: 20000,
            }, (res) => {
                let xml = '';
                res.setEncoding('utf8');
                res.on('data', (chunk) => { xml += chunk; });
                res.on('end', () => {
                    this.record(what, xml);
                    resolve({ status: res.statusCode, xml });
                });
            });
            req.on('timeout', () => req.destroy(new Error('no answer in time')));
            req.on('error', reject);
            req.end(envelope);
        });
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

    // Checks every answer kept so far against ONVIF's WSDLs (validate_device.py):
    // { report: '' when all are valid, checked: how many }.
    validateAll() {
        let report = '';
        if (this.responses.length) {
            try {
                execFileSync(path.join(__dirname, 'validate_device.py'),
                    [ONVIF_SPECS(), SCHEMA_STUBS(), ...this.responses], { encoding: 'utf8' });
            } catch (e) {
                report = `${e.stdout || ''}${e.stderr || ''}`.split('\n')
                    .filter((line) => !/: valid </.test(line)).join('\n').trim();
            }
        }
        return { report, checked: this.responses.length };
    }
}

// The fault's codes from top to bottom ("SOAP-ENV:Sender", "ter:InvalidArgVal", ...).
function faultCodes(xml) {
    const code = xml.match(/<SOAP-ENV:Code>([\s\S]*?)<\/SOAP-ENV:Code>/);
    if (!code)
        return [];
    return [...code[1].matchAll(/<SOAP-ENV:Value>([^<]*)<\/SOAP-ENV:Value>/g)].map((m) => m[1]);
}

// The text of the first element called @name (prefix included), or undefined.
function textOf(xml, name) {
    const m = xml.match(new RegExp(`<${name}(?:\\s[^>]*)?>([^<]*)</${name}>`));
    return m ? m[1] : undefined;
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

module.exports = { Stack, faultCodes, textOf, onvifClient, leakCheck };
