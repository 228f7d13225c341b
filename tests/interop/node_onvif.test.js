// SPDX-License-Identifier: LGPL-2.1-or-later
// The npm package node-onvif against ws-imaging-onvifd with a users file: its init() reads
// the profiles with their stream and snapshot addresses, which a viewer then plays.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { USERS, noVideo, videoCamera, play, jpegSize, npmPackage } = require('./camera');

describe('node-onvif with a two-source camera', () => {
    let stack;
    let device;
    let info;
    before(async () => {
        stack = await videoCamera('imagecontrol.ini', { videoSources: 2 });
        const { OnvifDevice } = npmPackage('node-onvif');
        device = new OnvifDevice({ xaddr: stack.deviceUrl.href, user: 'admin', pass: USERS.admin.password });
        // GetSystemDateAndTime, GetCapabilities, GetDeviceInformation, GetProfiles, then for
        // every profile GetStreamUri (UDP, HTTP, RTSP) and GetSnapshotUri.
        info = await device.init();
    });
    after(async () => {
        if (stack)
            await stack.stop();
    });

    it('initialises with the device information', () => {
        assert.equal(info.Manufacturer, 'ws-imaging');
        assert.equal(info.Model, 'ws-imaging-onvifd');
    });

    it('finds a profile per source with its encoder, RTSP stream and snapshot addresses', () => {
        const profiles = device.getProfileList();
        assert.deepEqual(profiles.map((p) => [p.token, p.video.source.token, p.video.encoder.encoding]),
            [['Profile_0', 'VideoSourceConfig_0', 'H264'], ['Profile_1', 'VideoSourceConfig_1', 'H264']]);
        assert.deepEqual(profiles.map((p) => [p.stream.rtsp, p.snapshot]), [1, 2].map((n) => [
            `rtsp://127.0.0.1:${stack.ports.rtsp}/video${n}`,
            `http://127.0.0.1:${stack.ports.snapshot}/snapshot/video${n}.jpg`]));
        assert.equal(device.getCurrentProfile().token, 'Profile_0');
    });

    it('plays the current profile\'s RTSP stream at its encoder\'s resolution', { skip: noVideo() }, async () => {
        const profile = device.getCurrentProfile();
        const { frames, size } = await play(profile.stream.rtsp);
        assert.ok(frames >= 2, `${frames} frames decoded in a second from ${profile.stream.rtsp}`);
        assert.equal(size, `${profile.video.encoder.resolution.width}x${profile.video.encoder.resolution.height}`);
    });

    it('fetches a snapshot that decodes as JPEG', { skip: noVideo() }, async () => {
        const { headers, body } = await device.fetchSnapshot();
        assert.match(headers['content-type'], /^image\/jpeg/);
        assert.match(await jpegSize(stack, body), /^\d+x\d+$/);
    });

    it('plays and snaps the second profile too', { skip: noVideo() }, async () => {
        const profile = device.changeProfile('Profile_1');
        assert.ok(profile, 'no Profile_1');
        assert.ok((await play(profile.stream.rtsp)).frames > 0);
        const { body } = await device.fetchSnapshot();
        assert.match(await jpegSize(stack, body), /^\d+x\d+$/);
    });
});
