// SPDX-License-Identifier: LGPL-2.1-or-later
// A real ONVIF client, the npm package onvif, against ws-imaging-onvifd and the simulator.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { onvifClient } = require('../lib/world');
const { USERS, noVideo, videoCamera, play, jpegSize, within } = require('./camera');

// The client's calls take a callback (err, data, xml); this resolves with { data, xml }
// or rejects with the error, its xml attached.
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

// A client signed in as @user (camera.js's USERS) once connected: by then it has picked, by
// its own rule, a default profile for each video source.
async function connectedCamera(stack, user = 'admin') {
    const { Cam } = onvifClient();
    const cam = new Cam({ hostname: '127.0.0.1', port: stack.port, username: user, password: USERS[user].password,
        autoconnect: false, timeout: 20000 });
    // Every answer the client receives goes to the schema check.
    cam.on('rawResponse', (xml) => stack.record('client', xml));
    await within(30000, 'connect()', call(cam, 'connect'));
    return cam;
}

function schemaCheck(stack) {
    const result = stack.validateAll();
    assert.ok(result.checked > 0, 'no answer was kept');
    assert.equal(result.report, '', 'answers that ONVIF\'s WSDLs refuse');
}

describe('The onvif client with an image-control camera', () => {
    let stack;
    let cam;
    before(async () => {
        stack = await videoCamera('imagecontrol.ini', { videoSources: 2 });
        cam = await connectedCamera(stack);
    });
    after(async () => {
        if (stack)
            await stack.stop();
    });

    it('connects and finds both media services, the imaging and the event service from GetServices', () => {
        assert.equal(cam.uri.imaging.path, '/onvif/imaging_service');
        assert.equal(cam.uri.media.path, '/onvif/media_service');
        assert.equal(cam.uri.media2.path, '/onvif/media2_service');
        const namespaces = cam.services.map((s) => s.namespace);
        assert.deepEqual(namespaces, ['http://www.onvif.org/ver10/device/wsdl', 'http://www.onvif.org/ver10/media/wsdl',
            'http://www.onvif.org/ver20/media/wsdl', 'http://www.onvif.org/ver20/imaging/wsdl',
            'http://www.onvif.org/ver10/events/wsdl']);
        assert.equal(cam.uri.events.path, '/onvif/events_service');
        // The client then speaks ver20 media (profiles, stream and snapshot URIs) once its
        // GetProfiles there succeeded at connect.
        assert.equal(cam.media2Support, true);
    });

    it('reads the video sources and one profile per source that names it, on connect', () => {
        assert.deepEqual(cam.videoSources.map((v) => v.$.token), [0, 1]);
        assert.deepEqual(cam.videoSources.map((v) => [v.resolution.width, v.resolution.height, v.framerate]),
            [[1920, 1080, 30], [1920, 1080, 30]]);
        assert.deepEqual(cam.profiles.map((p) => [p.$.token, p.videoSourceConfiguration.sourceToken]),
            [['Profile_0', 0], ['Profile_1', 1]]);
    });

    it('picks on connect a default profile with a video encoder for each source', () => {
        // (The client reads tokens that look like numbers as numbers.)
        assert.deepEqual(cam.activeSources.map((s) => [s.sourceToken, s.profileToken]),
            [[0, 'Profile_0'], [1, 'Profile_1']]);
        assert.equal(cam.defaultProfile.$.token, 'Profile_0');
        assert.equal(cam.defaultProfile.videoEncoderConfiguration.encoding, 'H264');
    });

    it('gets each profile\'s stream URI from the daemon\'s template', async () => {
        for (const [index, profileToken] of ['Profile_0', 'Profile_1'].entries()) {
            const { data } = await call(cam, 'getStreamUri', { protocol: 'RTSP', profileToken });
            assert.equal(data.uri, `rtsp://127.0.0.1:${stack.ports.rtsp}/video${index + 1}`);
        }
    });

    it('plays each profile\'s stream URI as H.264 at the encoder\'s resolution', { skip: noVideo() }, async () => {
        for (const [index, profileToken] of ['Profile_0', 'Profile_1'].entries()) {
            const { data } = await call(cam, 'getStreamUri', { protocol: 'RTSP', profileToken });
            const { frames, size } = await play(data.uri);
            assert.ok(frames > 0, `no frame decoded from ${data.uri}`);
            const { width, height } = cam.profiles[index].videoEncoderConfiguration.resolution;
            assert.equal(size, `${width}x${height}`);
        }
    });

    it('gets a snapshot URI from the daemon\'s template', async () => {
        const { data } = await call(cam, 'getSnapshotUri', { profileToken: 'Profile_1' });
        assert.equal(data.uri, `http://127.0.0.1:${stack.ports.snapshot}/snapshot/video2.jpg`);
    });

    it('fetches from the snapshot URI a JPEG of the source', { skip: noVideo() }, async () => {
        const { data } = await call(cam, 'getSnapshotUri', { profileToken: 'Profile_1' });
        const res = await fetch(data.uri);
        assert.equal(res.status, 200);
        assert.match(res.headers.get('content-type'), /^image\/jpeg/);
        // A picture of the second source, whatever size the snapshot takes.
        assert.match(await jpegSize(stack, Buffer.from(await res.arrayBuffer())), /^\d+x\d+$/);
    });

    it('reads the device information', async () => {
        const { data } = await call(cam, 'getDeviceInformation');
        assert.equal(data.manufacturer, 'ws-imaging');
        assert.equal(data.model, 'ws-imaging-onvifd');
        assert.equal(data.serialNumber, 0);
    });

    it('reads the current imaging preset and applies another one', async () => {
        let { data } = await call(cam, 'getCurrentImagingPreset', { token: '0' });
        assert.deepEqual(data.$, { token: 'vivid', type: 'Custom' });
        await call(cam, 'setCurrentImagingPreset', { token: '0', presetToken: 'traffic' });
        assert.equal(stack.controlValue('SceneProfile'), "'traffic'");
        ({ data } = await call(cam, 'getCurrentImagingPreset', { token: '0' }));
        assert.equal(data.$.token, 'traffic');
    });

    it('reads the imaging service capabilities from their attributes', async () => {
        const { data } = await call(cam, 'getImagingServiceCapabilities');
        // The model reports a stabilizer and scene profiles.
        assert.deepEqual(data, { ImageStabilization: true, Presets: true });
    });

    it('reads the settings of the first video source', async () => {
        const { data } = await call(cam, 'getImagingSettings', { token: '0' });
        assert.equal(data.brightness, 40);
        assert.equal(data.colorSaturation, 55);
        assert.equal(data.irCutFilter, 'AUTO');
        assert.equal(data.exposure.mode, 'AUTO');
        assert.equal(data.exposure.priority, 'LowNoise');
        assert.deepEqual(data.exposure.window.$, { bottom: 80, top: 20, right: 75, left: 25 });
        assert.equal(data.wideDynamicRange.mode, 'ON');
        assert.deepEqual(data.extension.imageStabilization, { mode: 'OFF', level: 20 });
        assert.deepEqual(data.extension.extension.extension.toneCompensation, { mode: 'ON', level: 0.3 });
        assert.deepEqual(data.extension.extension.extension.defogging, { mode: 'AUTO', level: 0.5 });
    });

    it('reads the options of the first video source', async () => {
        const { data } = await call(cam, 'getVideoSourceOptions', { token: '0' });
        assert.deepEqual(data.brightness, { min: 0, max: 100 });
        // The optics service's modes, in its order; the flicker-free exposure is left out.
        assert.deepEqual(data.irCutFilterModes, ['OFF', 'ON', 'AUTO']);
        assert.deepEqual(data.exposure.mode, ['AUTO', 'MANUAL']);
        assert.deepEqual(data.whiteBalance.mode, ['AUTO', 'MANUAL']);
        assert.deepEqual(data.extension.imageStabilization.level, { min: 0, max: 200 });
        assert.deepEqual(data.extension.extension.extension.defoggingOptions, { mode: ['OFF', 'ON', 'AUTO'], level: true });
    });

    it('changes brightness and the IR cut filter, which the camera then reports', async () => {
        await call(cam, 'setImagingSettings', { token: '0', brightness: 72, irCutFilter: 'ON' });
        const { data } = await call(cam, 'getImagingSettings', { token: '0' });
        assert.equal(data.brightness, 72);
        assert.equal(data.irCutFilter, 'ON');
        // The settings reached the camera: the control service and the optics service.
        assert.equal(stack.controlValue('Brightness'), '72');
        assert.equal(stack.daynightMode(), "'on'");
        // What the request left out stays as it was.
        assert.equal(data.colorSaturation, 55);
        assert.equal(data.extension.extension.extension.defogging.mode, 'AUTO');
    });

    it('switches the IR cut filter of a source that keeps day/night in the control service', async () => {
        await call(cam, 'setImagingSettings', { token: '1', irCutFilter: 'ON' });
        assert.equal(stack.controlValue('DayNightEnabled', 2), "'yes'");
        const { data } = await call(cam, 'getImagingSettings', { token: '1' });
        assert.equal(data.irCutFilter, 'ON');
    });

    it('receives an ONVIF fault for a mode the camera does not list', async () => {
        // The second source's IR cut filter is only on or off.
        const err = await call(cam, 'setImagingSettings', { token: '1', irCutFilter: 'AUTO' }).then(() => null, (e) => e);
        assert.match(err?.message ?? '', /ONVIF SOAP Fault/);
        assert.match(err.xml, /ter:SettingsInvalid/);
        assert.equal(stack.controlValue('DayNightEnabled', 2), "'yes'");
    });

    it('receives an ONVIF fault for an unknown video source token', async () => {
        const err = await call(cam, 'getImagingSettings', { token: '5' }).then(() => null, (e) => e);
        assert.match(err?.message ?? '', /ONVIF SOAP Fault: no video source has the token "5"/);
        assert.match(err.xml, /ter:InvalidArgVal[\s\S]*ter:NoSource/);
    });

    it('received only answers that ONVIF\'s schema accepts', () => schemaCheck(stack));
});

describe('The onvif client with a video-control camera', () => {
    let stack;
    let cam;
    before(async () => {
        stack = await videoCamera('videocontrol.ini');
        cam = await connectedCamera(stack);
    });
    after(async () => {
        if (stack)
            await stack.stop();
    });

    it('sets the noise reduction level, which switches noise reduction on', async () => {
        let { data } = await call(cam, 'getImagingSettings', { token: '0' });
        // Off: the level reads 0 whatever the tuning is.
        assert.equal(data.extension.extension.extension.noiseReduction.level, 0);
        await call(cam, 'setImagingSettings', {
            token: '0',
            brightness: 65,
            extension: { extension: { extension: { noiseReduction: { level: 0.8 } } } },
        });
        assert.equal(stack.controlValue('NoiseReductionTuning', 1, 'VideoControl'), '80');
        assert.equal(stack.controlValue('NoiseReduction', 1, 'VideoControl'), "'on'");
        ({ data } = await call(cam, 'getImagingSettings', { token: '0' }));
        assert.equal(data.extension.extension.extension.noiseReduction.level, 0.8);
        assert.equal(data.brightness, 65);
    });

    it('switches wide dynamic range with the byte-string words the camera uses', async () => {
        await call(cam, 'setImagingSettings', { token: '0', wideDynamicRange: { mode: 'ON' }, irCutFilter: 'OFF' });
        assert.equal(stack.controlValue('WDR', 1, 'VideoControl'), "b'on'");
        assert.equal(stack.controlValue('DayNightEnabled', 1, 'VideoControl'), "'no'");
    });

    it('received only answers that ONVIF\'s schema accepts', () => schemaCheck(stack));
});
