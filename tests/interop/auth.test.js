// SPDX-License-Identifier: LGPL-2.1-or-later
// The npm onvif client with credentials against ws-imaging-onvifd with a users file.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { onvifClient } = require('../lib/world');
const { USERS, videoCamera, within } = require('./camera');

function call(cam, method, ...args) {
    return new Promise((resolve, reject) => {
        cam[method](...args, (err, data, xml) => (err ? reject(Object.assign(err, { xml })) : resolve({ data, xml })));
    });
}

async function camera(stack, username, password) {
    const { Cam } = onvifClient();
    const cam = new Cam({ hostname: '127.0.0.1', port: stack.port, username, password, autoconnect: false,
        timeout: 20000 });
    await within(30000, 'connect()', call(cam, 'connect'));
    return cam;
}

describe('The onvif client with credentials', () => {
    let stack;
    before(async () => {
        stack = await videoCamera('imagecontrol.ini');
    });
    after(async () => {
        if (stack)
            await stack.stop();
    });

    it('connects, reads and changes the imaging settings as an Administrator', async () => {
        const cam = await camera(stack, 'admin', USERS.admin.password);
        const { data } = await call(cam, 'getDeviceInformation');
        assert.equal(typeof data.manufacturer, 'string');
        await call(cam, 'setImagingSettings', { token: '0', brightness: 61 });
        const { data: settings } = await call(cam, 'getImagingSettings', { token: '0' });
        assert.equal(settings.brightness, 61);
    });

    it('reads the imaging settings and the stream URI as a User but may not change the settings', async () => {
        const cam = await camera(stack, 'viewer', USERS.viewer.password);
        await call(cam, 'getImagingSettings', { token: '0' });
        const { data } = await call(cam, 'getStreamUri', { protocol: 'RTSP' });
        assert.equal(data.uri, `rtsp://127.0.0.1:${stack.ports.rtsp}/video1`);
        const err = await call(cam, 'setImagingSettings', { token: '0', brightness: 10 }).then(() => null, (e) => e);
        assert.ok(err, 'a User changed the imaging settings');
        assert.match(err.xml ?? err.message, /NotAuthorized/);
    });

    it('is refused with a wrong password', async () => {
        const { Cam } = onvifClient();
        const cam = new Cam({ hostname: '127.0.0.1', port: stack.port, username: 'admin', password: 'wrong',
            autoconnect: false, timeout: 20000 });
        const err = await call(cam, 'getDeviceInformation').then(() => null, (e) => e);
        assert.ok(err, 'a wrong password was accepted');
        const { data: settings } = await call(await camera(stack, 'admin', USERS.admin.password), 'getImagingSettings',
            { token: '0' });
        assert.equal(settings.brightness, 61, 'the refused client changed something');
    });
});
