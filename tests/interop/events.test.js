// SPDX-License-Identifier: LGPL-2.1-or-later
// The npm package onvif's events against ws-imaging-onvifd: its 'event' listener (its own
// pull point, PullMessages and Renew loop) and its createPullPointSubscription / pullMessages
// receive the picture's ImageTooDark state as the imaging settings make it too dark and back.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { onvifClient } = require('../lib/world');
const { USERS, noVideo, videoCamera, within } = require('./camera');

// The image states come from the simulator's picture: a build without it has none to report.
const PICTURE = { skip: noVideo() && 'this build\'s simulator has no video' };

const TOPIC = /^(\w+:)?VideoSource\/ImageTooDark\/ImagingService$/;
// The picture is judged a few times a second; a bound only a lost event misses.
const STATE_BOUND_MS = 30000;

function call(cam, method, ...args) {
    return new Promise((resolve, reject) => {
        cam[method](...args, (err, data, xml) => {
            if (err) {
                err.xml = xml;
                reject(err);
            } else {
                resolve({ data, xml });
            }
        });
    });
}

// The client's message (linerase'd NotificationMessage) as { topic, operation, source, state }.
function imageState(message) {
    const topic = typeof message.topic === 'object' ? message.topic._ : message.topic;
    const inner = message.message && message.message.message;
    if (!inner || !TOPIC.test(String(topic).trim()))
        return null;
    const item = (holder) => {
        const items = holder && holder.simpleItem;
        const list = Array.isArray(items) ? items : items ? [items] : [];
        return Object.fromEntries(list.map((i) => [i.$.Name, i.$.Value]));
    };
    return { operation: inner.$.PropertyOperation, source: String(item(inner.source).Source),
        state: String(item(inner.data).State) };
}

async function connectedCamera(stack) {
    const { Cam } = onvifClient();
    const cam = new Cam({ hostname: '127.0.0.1', port: stack.port, username: 'admin',
        password: USERS.admin.password, autoconnect: false, timeout: 90000 });
    cam.on('rawResponse', (xml) => stack.record('client', xml));
    await within(30000, 'connect()', call(cam, 'connect'));
    return cam;
}

async function brightnessRange(cam) {
    const { data } = await call(cam, 'getImagingOptions', { token: '0' }).catch(() => ({ data: null }));
    const range = data && (data.brightness || (data.imagingOptions && data.imagingOptions.brightness));
    return range ? Number(range.min) : 0;
}

describe('The onvif client\'s events with an image-control camera', () => {
    let stack;
    let cam;
    before(async () => {
        stack = await videoCamera('imagecontrol.ini');
        cam = await connectedCamera(stack);
    });
    after(async () => {
        if (cam)
            cam.removeAllListeners('event');
        if (stack)
            await stack.stop();
    });

    it('its \'event\' listener sees ImageTooDark true at the minimum Brightness and false once restored',
        PICTURE, async () => {
            const { data: settings } = await call(cam, 'getImagingSettings', { token: '0' });
            const initial = Number(settings.brightness);
            const low = await brightnessRange(cam);
            const states = [];
            const errors = [];
            let waiter = null;
            cam.on('eventsError', (e) => errors.push(e));
            cam.on('event', (message) => {
                const s = imageState(message);
                if (s) {
                    states.push(s);
                    if (waiter && waiter.want === s.state) {
                        s.used = true;
                        const w = waiter;
                        waiter = null;
                        w.resolve(s);
                    }
                }
            });
            const next = (want) => {
                const seen = states.find((s) => s.state === want && !s.used);
                if (seen) {
                    seen.used = true;
                    return Promise.resolve(seen);
                }
                return within(STATE_BOUND_MS, `ImageTooDark State ${want}`,
                    new Promise((resolve) => { waiter = { want, resolve }; }));
            };
            const first = await next('false');
            assert.equal(first.source, '0');
            await call(cam, 'setImagingSettings', { token: '0', brightness: low });
            const dark = await next('true');
            assert.deepEqual([dark.operation, dark.source], ['Changed', '0'],
                `states seen: ${JSON.stringify(states)}; errors: ${errors.map(String)}`);
            await call(cam, 'setImagingSettings', { token: '0', brightness: initial });
            const light = await next('false');
            assert.deepEqual([light.operation, light.source], ['Changed', '0'],
                `states seen: ${JSON.stringify(states)}; errors: ${errors.map(String)}`);
            cam.removeAllListeners('event');
            assert.deepEqual(errors, []);
        });

    it('createPullPointSubscription and pullMessages give the initial state', PICTURE, async () => {
        // A client of its own: the 'event' loop above keeps its pull point in the same place
        // (cam.events.subscription) and unsubscribes it when its last listener goes.
        const own = await connectedCamera(stack);
        const { data: subscription } = await call(own, 'createPullPointSubscription');
        assert.ok(subscription.subscriptionReference.address, 'no subscription address');
        const { data } = await call(own, 'pullMessages', { messageLimit: 10 });
        const messages = [].concat(data.notificationMessage || []);
        const states = messages.map(imageState).filter(Boolean);
        assert.ok(states.some((s) => s.operation === 'Initialized' && s.source === '0'),
            `no Initialized ImageTooDark among ${messages.length} messages`);
        await call(own, 'unsubscribe');
    });

    it('every answer is valid against ONVIF\'s WSDLs', () => {
        const result = stack.validateAll();
        assert.ok(result.checked > 0, 'no answer was kept');
        assert.equal(result.report, '', 'answers that ONVIF\'s WSDLs refuse');
    });
});
