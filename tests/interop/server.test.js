// SPDX-License-Identifier: LGPL-2.1-or-later
// ws-imaging-onvifd's answers to raw SOAP requests: device calls, faults, the checks and
// translations of SetImagingSettings, and ONVIF's schema on every answer.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Stack, faultCodes, textOf, leakCheck } = require('./harness');

const SENDER = 'SOAP-ENV:Sender';
const RECEIVER = 'SOAP-ENV:Receiver';

const token = (t) => `<timg:VideoSourceToken>${t}</timg:VideoSourceToken>`;
const setSettings = (t, settings) =>
    `<timg:SetImagingSettings>${token(t)}<timg:ImagingSettings>${settings}</timg:ImagingSettings></timg:SetImagingSettings>`;
// The third extension level, where tone compensation, defogging and noise reduction live.
const ext3 = (inner) => `<tt:Extension><tt:Extension><tt:Extension>${inner}</tt:Extension></tt:Extension></tt:Extension>`;

function schemaCheck(stack) {
    const result = stack.validateAll();
    assert.ok(result.checked > 0, 'no answer was kept');
    assert.equal(result.report, '', 'answers that ONVIF\'s WSDLs refuse');
}

function withStack(options) {
    const holder = {};
    before(async () => { holder.stack = await new Stack(options).start(); });
    after(async () => {
        if (holder.stack)
            await holder.stack.stop();
    });
    return holder;
}

describe('The device service', () => {
    const s = withStack({ model: 'imagecontrol.ini', serverArgs: ['--video-sources', '2'] });

    it('answers in SOAP 1.2', async () => {
        const { status, xml } = await s.stack.soap('<tds:GetSystemDateAndTime/>', { what: 'date' });
        assert.equal(status, 200);
        assert.match(xml, /xmlns:SOAP-ENV="http:\/\/www.w3.org\/2003\/05\/soap-envelope"/);
        assert.equal(Number(textOf(xml, 'tt:Year')), new Date().getUTCFullYear());
        assert.equal(textOf(xml, 'tt:DateTimeType'), 'Manual');
    });

    for (const [include, expected] of [['true', true], ['false', false]]) {
        it(`lists the device, media and imaging services, with capabilities only when asked (${include})`, async () => {
            const { xml } = await s.stack.soap(
                `<tds:GetServices><tds:IncludeCapability>${include}</tds:IncludeCapability></tds:GetServices>`,
                { what: 'services' });
            const namespaces = [...xml.matchAll(/<tds:Namespace>([^<]*)</g)].map((m) => m[1]);
            assert.deepEqual(namespaces, ['http://www.onvif.org/ver10/device/wsdl', 'http://www.onvif.org/ver10/media/wsdl',
                'http://www.onvif.org/ver20/imaging/wsdl']);
            assert.match(xml, new RegExp(`<tds:XAddr>http://127.0.0.1:${s.stack.port}/onvif/media_service</tds:XAddr>`));
            assert.match(xml, new RegExp(`<tds:XAddr>http://127.0.0.1:${s.stack.port}/onvif/imaging_service</tds:XAddr>`));
            assert.equal(/<timg:Capabilities ImageStabilization="true" Presets="true"/.test(xml), expected);
            assert.equal(/<tds:Capabilities>/.test(xml), expected);
            assert.equal(/<trt:Capabilities SnapshotUri="false"/.test(xml), expected);
            // Honest until the daemon authenticates: no UsernameToken, no HTTP digest, no users.
            if (expected)
                for (const attribute of ['UsernameToken="false"', 'HttpDigest="false"', 'MaxUsers="0"'])
                    assert.match(xml, new RegExp(`<tds:Security [^>]*${attribute}`));
        });
    }

    const categories = [
        { asked: [], device: true, media: true, imaging: true },
        { asked: ['All'], device: true, media: true, imaging: true },
        { asked: ['Imaging'], device: false, media: false, imaging: true },
        { asked: ['Device', 'Media'], device: true, media: true, imaging: false },
        { asked: ['Media', 'PTZ'], device: false, media: true, imaging: false },
    ];
    for (const c of categories) {
        it(`gives the XAddrs of the categories asked for: ${c.asked.join(', ') || 'none'}`, async () => {
            const body = c.asked.map((a) => `<tds:Category>${a}</tds:Category>`).join('');
            const { xml } = await s.stack.soap(`<tds:GetCapabilities>${body}</tds:GetCapabilities>`, { what: 'capabilities' });
            assert.equal(/<tt:Device>\s*<tt:XAddr>[^<]*device_service</.test(xml), c.device);
            assert.equal(/<tt:Media>\s*<tt:XAddr>[^<]*media_service</.test(xml), c.media);
            assert.equal(/<tt:Imaging>\s*<tt:XAddr>[^<]*imaging_service</.test(xml), c.imaging);
        });
    }

    it('refuses capabilities of a service it does not have', async () => {
        const { status, xml } = await s.stack.soap('<tds:GetCapabilities><tds:Category>PTZ</tds:Category></tds:GetCapabilities>');
        assert.equal(status, 500);
        assert.deepEqual(faultCodes(xml), [RECEIVER, 'ter:ActionNotSupported', 'ter:NoSuchService']);
    });

    it('reads past a WS-Security header that it must understand but does not check', async () => {
        const security = '<wsse:Security s:mustUnderstand="1" xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/' +
            'oasis-200401-wss-wssecurity-secext-1.0.xsd"><wsse:UsernameToken><wsse:Username>admin</wsse:Username>' +
            '</wsse:UsernameToken></wsse:Security>';
        const { status } = await s.stack.soap('<tds:GetSystemDateAndTime/>', { header: security, what: 'date' });
        assert.equal(status, 200);
    });

    it('sent only answers that the schema accepts', () => schemaCheck(s.stack));
});

// A configuration file beside the command line: the command line wins.
function configFile(text) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ws-imaging-onvifd-config-'));
    const file = path.join(dir, 'onvifd.conf');
    fs.writeFileSync(file, text);
    return file;
}

describe('The device service\'s own information', () => {
    const config = configFile('[device]\nManufacturer=Example Optics\nModel=EX-100 Dome\nFirmwareVersion=1.2.3\n' +
        'SerialNumber=SN0042\nHardwareId=HW7\nLocation=Gate 3\n[video]\nResolution=1280x720\nFramerate=25\n');
    const s = withStack({ model: 'imagecontrol.ini', serverArgs: ['--config', config, '--serial-number', 'SN0099', '--video-sources', '2'] });
    after(() => fs.rmSync(path.dirname(config), { recursive: true, force: true }));

    it('answers GetDeviceInformation from the configuration file, the command line winning', async () => {
        const { xml } = await s.stack.soap('<tds:GetDeviceInformation/>', { what: 'info' });
        assert.equal(textOf(xml, 'tds:Manufacturer'), 'Example Optics');
        assert.equal(textOf(xml, 'tds:Model'), 'EX-100 Dome');
        assert.equal(textOf(xml, 'tds:FirmwareVersion'), '1.2.3');
        assert.equal(textOf(xml, 'tds:SerialNumber'), 'SN0099');
        assert.equal(textOf(xml, 'tds:HardwareId'), 'HW7');
    });

    it('gives fixed scopes for the hardware, the name and the location, percent-encoded', async () => {
        const { xml } = await s.stack.soap('<tds:GetScopes/>', { what: 'scopes' });
        const scopes = [...xml.matchAll(/<tt:ScopeItem>([^<]*)</g)].map((m) => m[1]);
        assert.deepEqual(scopes, ['onvif://www.onvif.org/hardware/EX-100%20Dome', 'onvif://www.onvif.org/name/EX-100%20Dome',
            'onvif://www.onvif.org/location/Gate%203']);
        assert.deepEqual([...xml.matchAll(/<tt:ScopeDef>([^<]*)</g)].map((m) => m[1]), ['Fixed', 'Fixed', 'Fixed']);
    });

    it('reads the host name and the network interfaces from the OS', async () => {
        const host = await s.stack.soap('<tds:GetHostname/>', { what: 'hostname' });
        assert.equal(textOf(host.xml, 'tt:Name'), os.hostname());
        assert.equal(textOf(host.xml, 'tt:FromDHCP'), 'false');
        const { xml } = await s.stack.soap('<tds:GetNetworkInterfaces/>', { what: 'interfaces' });
        assert.match(xml, /<tds:NetworkInterfaces token="lo">[\s\S]*?<tt:Address>127\.0\.0\.1<\/tt:Address>\s*<tt:PrefixLength>8</);
    });

    it('says that it is not discoverable and where ONVIF\'s WSDLs are', async () => {
        const mode = await s.stack.soap('<tds:GetDiscoveryMode/>', { what: 'discovery' });
        assert.equal(textOf(mode.xml, 'tds:DiscoveryMode'), 'NonDiscoverable');
        const url = await s.stack.soap('<tds:GetWsdlUrl/>', { what: 'wsdl' });
        assert.match(textOf(url.xml, 'tds:WsdlUrl'), /^https:\/\/www\.onvif\.org\//);
    });

    it('gives the video sources the configured resolution and frame rate', async () => {
        const { xml } = await s.stack.soap('<trt:GetVideoSources/>', { service: 'media_service', what: 'sources' });
        assert.deepEqual([...xml.matchAll(/<trt:VideoSources token="(\d+)"/g)].map((m) => m[1]), ['0', '1']);
        assert.deepEqual([...xml.matchAll(/<tt:Framerate>([^<]*)</g)].map((m) => m[1]), ['25', '25']);
        assert.deepEqual([...xml.matchAll(/<tt:Width>([^<]*)</g)].map((m) => m[1]), ['1280', '1280']);
        assert.deepEqual([...xml.matchAll(/<tt:Height>([^<]*)</g)].map((m) => m[1]), ['720', '720']);
    });

    it('sent only answers that the schema accepts', () => schemaCheck(s.stack));
});

describe('The daemon\'s command line', () => {
    const s = withStack({ model: 'imagecontrol.ini' });
    const run = (args) => spawnSync(process.env.WS_ONVIFD, args, { encoding: 'utf8', timeout: 20000, env: { ...process.env, ...s.stack.env } });

    it('says in one line that its port is in use and which option changes it', () => {
        const r = run(['--port', String(s.stack.port)]);
        assert.equal(r.status, 1);
        assert.equal(r.stderr, `ws-imaging-onvifd: port ${s.stack.port} on 127.0.0.1 is in use; choose another with --port\n`);
    });

    // 2: the command line's form; 78 (EX_CONFIG): a value or file that no restart cures.
    const refused = [
        [['--port', '70000'], 78, /PORT is a number from 0 to 65535/],
        [['127.0.0.1'], 2, /either no arguments or an ADDRESS and a PORT/],
        [['--config', '/nonexistent/onvifd.conf'], 78, /cannot read \/nonexistent\/onvifd.conf/],
        [['--resolution', '1920', '--port', '0'], 78, /WIDTHxHEIGHT/],
        [['--framerate', '0', '--port', '0'], 78, /frame rate/],
        [['--video-sources', '-1', '--port', '0'], 78, /cannot be negative/],
        [['--address', '192.0.2.1', '--port', '0'], 78, /192\.0\.2\.1 is not a loopback address/],
    ];
    for (const [args, status, message] of refused) {
        it(`refuses ${args.join(' ')} with status ${status}`, () => {
            const r = run(args);
            assert.equal(r.status, status);
            assert.match(r.stderr.split('\n')[0], message);
        });
    }
});

describe('What the device does not serve', () => {
    const s = withStack({ model: 'imagecontrol.ini' });
    // Optional actions answer the Core's fault for an action not implemented.
    const unserved = [
        ['device_service', '<tds:CreateUsers><tds:User><tt:Username>a</tt:Username><tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>'],
        ['device_service', '<tds:GetUsers/>'],
        ['device_service', '<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/name/x</tds:Scopes></tds:SetScopes>'],
        ['device_service', '<tds:SystemReboot/>'],
        ['media_service', '<trt:CreateProfile><trt:Name>p</trt:Name></trt:CreateProfile>'],
        ['media_service', '<trt:DeleteProfile><trt:ProfileToken>Profile_0</trt:ProfileToken></trt:DeleteProfile>'],
        ['media_service', '<trt:AddVideoSourceConfiguration><trt:ProfileToken>Profile_0</trt:ProfileToken><trt:ConfigurationToken>VideoSourceConfig_0</trt:ConfigurationToken></trt:AddVideoSourceConfiguration>'],
        ['media_service', '<trt:RemoveVideoSourceConfiguration><trt:ProfileToken>Profile_0</trt:ProfileToken></trt:RemoveVideoSourceConfiguration>'],
        ['media_service', '<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>Profile_0</trt:ProfileToken></trt:GetStreamUri>'],
        ['media_service', '<trt:GetVideoEncoderConfigurations/>'],
    ];
    for (const [service, body] of unserved) {
        const name = body.match(/^<(\w+:\w+)/)[1];
        it(`answers ${name} with env:Receiver ter:ActionNotSupported`, async () => {
            const { status, xml } = await s.stack.soap(body, { service });
            assert.equal(status, 500);
            assert.deepEqual(faultCodes(xml), [RECEIVER, 'ter:ActionNotSupported']);
            assert.match(textOf(xml, 'SOAP-ENV:Text'), new RegExp(`${name} is not implemented`));
        });
    }

    const unknown = [
        '<tds:NoSuchOperation/>',
        '<timg:GetImagingSettingz><timg:VideoSourceToken>0</timg:VideoSourceToken></timg:GetImagingSettingz>',
        '<x:GetProfiles xmlns:x="http://example.com/not-onvif"/>',
    ];
    for (const body of unknown) {
        it(`answers an unknown action with env:Sender ter:UnknownAction: ${body.slice(0, 40)}`, async () => {
            const { status, xml } = await s.stack.soap(body);
            assert.equal(status, 400);
            assert.deepEqual(faultCodes(xml), [SENDER, 'ter:UnknownAction']);
        });
    }
});

describe('The media service', () => {
    const s = withStack({ model: 'imagecontrol.ini', serverArgs: ['--video-sources', '2', '--multi-view-channels', '1'] });
    const media = (body, what = 'media') => s.stack.soap(body, { service: 'media_service', what });

    it('lists one video source per source, not the multi-view channels, at the default resolution', async () => {
        const { xml } = await media('<trt:GetVideoSources/>');
        assert.deepEqual([...xml.matchAll(/<trt:VideoSources token="(\d+)"/g)].map((m) => m[1]), ['0', '1']);
        assert.deepEqual([...xml.matchAll(/<tt:Width>([^<]*)</g)].map((m) => m[1]), ['1920', '1920']);
        assert.deepEqual([...xml.matchAll(/<tt:Framerate>([^<]*)</g)].map((m) => m[1]), ['30', '30']);
    });

    it('gives one fixed profile per source whose SourceToken is the token imaging takes', async () => {
        const { xml } = await media('<trt:GetProfiles/>');
        const profiles = [...xml.matchAll(/<trt:Profiles token="([^"]+)" fixed="true">[\s\S]*?<tt:SourceToken>([^<]*)</g)]
            .map((m) => [m[1], m[2]]);
        assert.deepEqual(profiles, [['Profile_0', '0'], ['Profile_1', '1']]);
        for (const [, source] of profiles) {
            const settings = await s.stack.soap(`<timg:GetImagingSettings>${token(source)}</timg:GetImagingSettings>`,
                { service: 'imaging_service', what: 'settings' });
            assert.equal(settings.status, 200);
        }
    });

    it('gives each profile, configuration, its options and the compatible configurations by token', async () => {
        let { xml } = await media('<trt:GetProfile><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetProfile>');
        assert.match(xml, /<trt:Profile token="Profile_1" fixed="true">[\s\S]*<tt:VideoSourceConfiguration token="VideoSourceConfig_1">/);
        ({ xml } = await media('<trt:GetVideoSourceConfiguration><trt:ConfigurationToken>VideoSourceConfig_0</trt:ConfigurationToken></trt:GetVideoSourceConfiguration>'));
        assert.match(xml, /<tt:SourceToken>0<\/tt:SourceToken>\s*<tt:Bounds x="0" y="0" width="1920" height="1080"/);
        ({ xml } = await media('<trt:GetVideoSourceConfigurations/>'));
        assert.equal([...xml.matchAll(/<trt:Configurations token=/g)].length, 2);
        ({ xml } = await media('<trt:GetCompatibleVideoSourceConfigurations><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetCompatibleVideoSourceConfigurations>'));
        assert.deepEqual([...xml.matchAll(/<trt:Configurations token="([^"]+)"/g)].map((m) => m[1]), ['VideoSourceConfig_1']);
        ({ xml } = await media('<trt:GetVideoSourceConfigurationOptions><trt:ConfigurationToken>VideoSourceConfig_1</trt:ConfigurationToken></trt:GetVideoSourceConfigurationOptions>'));
        assert.deepEqual([...xml.matchAll(/<tt:VideoSourceTokensAvailable>([^<]*)</g)].map((m) => m[1]), ['1']);
        ({ xml } = await media('<trt:GetVideoSourceConfigurationOptions/>'));
        assert.deepEqual([...xml.matchAll(/<tt:VideoSourceTokensAvailable>([^<]*)</g)].map((m) => m[1]), ['0', '1']);
        assert.match(xml, /MaximumNumberOfProfiles="2"/);
    });

    const refused = [
        ['<trt:GetProfile><trt:ProfileToken>Profile_2</trt:ProfileToken></trt:GetProfile>', 'ter:NoProfile'],
        ['<trt:GetProfile><trt:ProfileToken>Profile_01</trt:ProfileToken></trt:GetProfile>', 'ter:NoProfile'],
        ['<trt:GetCompatibleVideoSourceConfigurations><trt:ProfileToken>0</trt:ProfileToken></trt:GetCompatibleVideoSourceConfigurations>', 'ter:NoProfile'],
        ['<trt:GetVideoSourceConfiguration><trt:ConfigurationToken>VideoSourceConfig_9</trt:ConfigurationToken></trt:GetVideoSourceConfiguration>', 'ter:NoConfig'],
        ['<trt:GetVideoSourceConfigurationOptions><trt:ConfigurationToken>VideoSourceConfig_0</trt:ConfigurationToken><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetVideoSourceConfigurationOptions>', 'ter:NoConfig'],
    ];
    for (const [body, subcode] of refused) {
        it(`refuses a token that names nothing with ${subcode}: ${body.match(/Token>([^<]*)</)[1]}`, async () => {
            const { status, xml } = await media(body);
            assert.equal(status, 400);
            assert.deepEqual(faultCodes(xml), [SENDER, 'ter:InvalidArgVal', subcode]);
        });
    }

    it('sent only answers that the schema accepts', () => schemaCheck(s.stack));
});

describe('Imaging presets, the camera\'s scene profiles', () => {
    const s = withStack({ model: 'imagecontrol.ini', serverArgs: ['--video-sources', '2'] });
    const imaging = (body, what = 'presets') => s.stack.soap(body, { service: 'imaging_service', what });
    const current = async (t) => (await imaging(`<timg:GetCurrentPreset>${token(t)}</timg:GetCurrentPreset>`)).xml
        .match(/<timg:Preset token="([^"]*)"/)?.[1];

    it('lists the scene profiles of the source\'s range as presets', async () => {
        const { xml } = await imaging(`<timg:GetPresets>${token('0')}</timg:GetPresets>`);
        const presets = [...xml.matchAll(/<timg:Preset token="([^"]*)" type="([^"]*)">\s*<timg:Name>([^<]*)</g)]
            .map((m) => m.slice(1));
        assert.deepEqual(presets, [['vivid', 'Custom', 'vivid'], ['traffic', 'Custom', 'traffic']]);
    });

    it('reports the current scene profile and applies another one', async () => {
        assert.equal(await current('0'), 'vivid');
        const { status } = await imaging(`<timg:SetCurrentPreset>${token('0')}<timg:PresetToken>traffic</timg:PresetToken></timg:SetCurrentPreset>`);
        assert.equal(status, 200);
        assert.equal(s.stack.controlValue('SceneProfile'), "'traffic'");
        assert.equal(await current('0'), 'traffic');
    });

    it('refuses a preset token that the source does not list and keeps its preset', async () => {
        const before = s.stack.controlValue('SceneProfile');
        for (const preset of ['TRAFFIC', 'forensic', '']) {
            const { status, xml } = await imaging(`<timg:SetCurrentPreset>${token('0')}<timg:PresetToken>${preset}</timg:PresetToken></timg:SetCurrentPreset>`);
            assert.equal(status, 400, preset);
            assert.deepEqual(faultCodes(xml), [SENDER, 'ter:InvalidArgVal'], preset);
        }
        assert.equal(s.stack.controlValue('SceneProfile'), before);
    });

    it('answers that a source without scene profiles has no presets', async () => {
        // The model's second source reports no SceneProfile.
        for (const body of [`<timg:GetPresets>${token('1')}</timg:GetPresets>`,
            `<timg:SetCurrentPreset>${token('1')}<timg:PresetToken>vivid</timg:PresetToken></timg:SetCurrentPreset>`]) {
            const { status, xml } = await imaging(body);
            assert.equal(status, 500);
            assert.deepEqual(faultCodes(xml), [RECEIVER, 'ter:ActionNotSupported']);
        }
    });

    it('refuses tokens that name no video source', async () => {
        for (const body of [`<timg:GetPresets>${token('7')}</timg:GetPresets>`, `<timg:GetCurrentPreset>${token('x')}</timg:GetCurrentPreset>`,
            `<timg:SetCurrentPreset>${token('2')}<timg:PresetToken>vivid</timg:PresetToken></timg:SetCurrentPreset>`]) {
            const { xml } = await imaging(body);
            assert.deepEqual(faultCodes(xml), [SENDER, 'ter:InvalidArgVal', 'ter:NoSource']);
        }
    });

    it('answers GetStatus with an empty status: the lens has no focus moves', async () => {
        const { status, xml } = await imaging(`<timg:GetStatus>${token('1')}</timg:GetStatus>`, 'status');
        assert.equal(status, 200);
        assert.match(xml, /<timg:Status>\s*<\/timg:Status>|<timg:Status\/>/);
    });

    it('sent only answers that the schema accepts', () => schemaCheck(s.stack));
});

describe('The imaging service\'s token check', () => {
    // Tokens 0 and 1 are video sources, 2 is a multi-view channel.
    const s = withStack({ model: 'imagecontrol.ini', serverArgs: ['--video-sources', '2', '--multi-view-channels', '1'] });
    const operations = [
        (t) => `<timg:GetImagingSettings>${token(t)}</timg:GetImagingSettings>`,
        (t) => `<timg:GetOptions>${token(t)}</timg:GetOptions>`,
        (t) => setSettings(t, '<tt:Brightness>60</tt:Brightness>'),
        (t) => `<timg:GetMoveOptions>${token(t)}</timg:GetMoveOptions>`,
        (t) => `<timg:GetStatus>${token(t)}</timg:GetStatus>`,
        (t) => `<timg:Move>${token(t)}<timg:Focus><tt:Continuous><tt:Speed>1</tt:Speed></tt:Continuous></timg:Focus></timg:Move>`,
    ];
    const tokens = [
        { token: '3', codes: [SENDER, 'ter:InvalidArgVal', 'ter:NoSource'], status: 400 },
        { token: 'main', codes: [SENDER, 'ter:InvalidArgVal', 'ter:NoSource'], status: 400 },
        { token: '-1', codes: [SENDER, 'ter:InvalidArgVal', 'ter:NoSource'], status: 400 },
        { token: '2', codes: [RECEIVER, 'ter:ActionNotSupported', 'ter:NoImagingForSource'], status: 500 },
    ];
    for (const op of operations) {
        const name = op('0').match(/<timg:(\w+)>/)[1];
        it(`${name} refuses tokens that name no video source`, async () => {
            for (const c of tokens) {
                const { status, xml } = await s.stack.soap(op(c.token), { service: 'imaging_service' });
                assert.deepEqual(faultCodes(xml), c.codes, `token ${c.token}`);
                assert.equal(status, c.status, `token ${c.token}`);
            }
            assert.equal(s.stack.controlValue('Brightness'), '40');
        });
    }

    it('answers GetMoveOptions with empty move options', async () => {
        const { xml } = await s.stack.soap(`<timg:GetMoveOptions>${token('1')}</timg:GetMoveOptions>`,
            { service: 'imaging_service', what: 'move-options' });
        assert.match(xml, /<timg:MoveOptions>\s*<\/timg:MoveOptions>/);
    });

    it('refuses the focus moves the camera does not offer', async () => {
        const { xml } = await s.stack.soap(`<timg:Stop>${token('0')}</timg:Stop>`, { service: 'imaging_service' });
        assert.deepEqual(faultCodes(xml), [RECEIVER, 'ter:ActionNotSupported']);
    });

    it('sent only answers that the schema accepts', () => schemaCheck(s.stack));
});

describe('The imaging service\'s answers', () => {
    const s = withStack({ model: 'imagecontrol.ini', serverArgs: ['--video-sources', '2', '--autofocus', 'auto'] });

    it('gives capabilities as attributes, not as child elements', async () => {
        const { xml } = await s.stack.soap('<timg:GetServiceCapabilities/>', { service: 'imaging_service', what: 'caps' });
        assert.match(xml, /<timg:Capabilities ImageStabilization="true" Presets="true"\s*(\/>|><\/timg:Capabilities>)/);
    });

    it('puts the newer settings under Extension, with ONVIF\'s enumeration words', async () => {
        const { xml } = await s.stack.soap(`<timg:GetImagingSettings>${token('0')}</timg:GetImagingSettings>`,
            { service: 'imaging_service', what: 'settings' });
        assert.match(xml, /<tt:Extension>\s*<tt:ImageStabilization>\s*<tt:Mode>OFF<\/tt:Mode>/);
        assert.match(xml, /<tt:Extension>\s*<tt:Extension>\s*<tt:ToneCompensation>\s*<tt:Mode>ON</);
        assert.match(xml, /<tt:Focus>\s*<tt:AutoFocusMode>AUTO<\/tt:AutoFocusMode>/);
        assert.match(xml, /<tt:Priority>LowNoise<\/tt:Priority>/);
    });

    it('lists the options the option builders give, each mode once', async () => {
        const { xml } = await s.stack.soap(`<timg:GetOptions>${token('1')}</timg:GetOptions>`,
            { service: 'imaging_service', what: 'options' });
        const all = (name) => [...xml.matchAll(new RegExp(`<${name}>([^<]*)</${name}>`, 'g'))].map((m) => m[1]);
        assert.deepEqual(all('tt:IrCutFilterModes'), ['ON', 'OFF']);
        assert.deepEqual(all('tt:AutoFocusModes'), ['AUTO', 'MANUAL']);
        assert.match(xml, /<tt:Brightness>\s*<tt:Min>10<\/tt:Min>\s*<tt:Max>90<\/tt:Max>/);
        assert.doesNotMatch(xml, /DefoggingOptions/);
    });

    it('switches the focus library\'s autofocus', async () => {
        await s.stack.soap(setSettings('0', '<tt:Focus><tt:AutoFocusMode>MANUAL</tt:AutoFocusMode></tt:Focus>'),
            { service: 'imaging_service', what: 'set' });
        const { xml } = await s.stack.soap(`<timg:GetImagingSettings>${token('0')}</timg:GetImagingSettings>`,
            { service: 'imaging_service', what: 'settings' });
        assert.equal(textOf(xml, 'tt:AutoFocusMode'), 'MANUAL');
    });

    it('sent only answers that the schema accepts', () => schemaCheck(s.stack));
});

// What the image-control model holds before any write, as the simulator gives it.
const UNCHANGED = [
    ['Brightness', 1, '40'], ['ColorLevel', 1, '55'], ['Contrast', 1, '45'], ['Exposure', 1, "'auto'"], ['MinGain', 1, '3'],
    ['Defog', 1, "b'auto'"], ['DefogEffect', 1, '50'], ['LocalContrast', 1, '30'], ['StabilizerMargin', 1, '20'],
    ['Brightness', 2, '35'], ['ColorLevel', 2, '50'], ['DayNightEnabled', 2, "'no'"],
];

describe('SetImagingSettings with a member outside the options', () => {
    const s = withStack({ model: 'imagecontrol.ini', serverArgs: ['--video-sources', '2'] });
    // Each request carries a valid colour saturation as well: nothing of it may be applied.
    const cases = [
        ['a number above its range', '0', '<tt:Contrast>170</tt:Contrast>', /Contrast 170 is outside its range, 0 to 100/],
        ['a number below this source\'s range', '1', '<tt:Brightness>5</tt:Brightness>', /Brightness 5 is outside its range, 10 to 90/],
        ['a number that is not one', '0', '<tt:Contrast>NaN</tt:Contrast>', /Contrast is not a number/],
        ['a level that is not one', '0', ext3('<tt:Defogging><tt:Mode>ON</tt:Mode><tt:Level>NaN</tt:Level></tt:Defogging>'), /Defogging Level is not a number/],
        ['an IR cut filter mode the source does not list', '1', '<tt:IrCutFilter>AUTO</tt:IrCutFilter>', /IrCutFilter AUTO/],
        ['an exposure gain above its range', '0', '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MinGain>60</tt:MinGain></tt:Exposure>', /MinGain 60/],
        ['a new exposure window', '0', '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Window bottom="90" top="20" right="75" left="25"/></tt:Exposure>', /Window/],
        ['a wide dynamic range level the camera has no option for', '0', '<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>0.5</tt:Level></tt:WideDynamicRange>', /WideDynamicRange Level/],
        ['backlight compensation, which the camera lacks', '0', '<tt:BacklightCompensation><tt:Mode>ON</tt:Mode></tt:BacklightCompensation>', /BacklightCompensation/],
        ['a focus mode without autofocus', '0', '<tt:Focus><tt:AutoFocusMode>AUTO</tt:AutoFocusMode></tt:Focus>', /Focus AutoFocusMode/],
        ['an image stabilization level above its range', '0', '<tt:Extension><tt:ImageStabilization><tt:Mode>ON</tt:Mode><tt:Level>250</tt:Level></tt:ImageStabilization></tt:Extension>', /ImageStabilization Level 250/],
        ['a defogging mode the camera does not list', '0', ext3('<tt:Defogging><tt:Mode>FOG</tt:Mode></tt:Defogging>'), /Defogging Mode FOG/],
        ['a defogging mode in the wrong letter case', '0', ext3('<tt:Defogging><tt:Mode>auto</tt:Mode></tt:Defogging>'), /Defogging Mode auto/],
        ['a defogging level above 1', '0', ext3('<tt:Defogging><tt:Mode>ON</tt:Mode><tt:Level>1.5</tt:Level></tt:Defogging>'), /Defogging Level 1.5/],
        ['defogging on a source that has none', '1', ext3('<tt:Defogging><tt:Mode>ON</tt:Mode></tt:Defogging>'), /Defogging cannot be set/],
        ['tone compensation off with a level above 1', '0', ext3('<tt:ToneCompensation><tt:Mode>OFF</tt:Mode><tt:Level>1.5</tt:Level></tt:ToneCompensation>'), /ToneCompensation Level 1.5/],
        ['tone compensation switched on without a level', '1', ext3('<tt:ToneCompensation><tt:Mode>ON</tt:Mode></tt:ToneCompensation>'), /needs a Level/],
        ['noise reduction, which this camera lacks', '0', ext3('<tt:NoiseReduction><tt:Level>0.5</tt:Level></tt:NoiseReduction>'), /NoiseReduction Level/],
    ];
    for (const [what, t, member, reason] of cases) {
        it(`is refused whole: ${what}`, async () => {
            const { status, xml } = await s.stack.soap(setSettings(t, `<tt:ColorSaturation>77</tt:ColorSaturation>${member}`),
                { service: 'imaging_service' });
            assert.equal(status, 400);
            assert.deepEqual(faultCodes(xml), [SENDER, 'ter:InvalidArgVal', 'ter:SettingsInvalid']);
            assert.match(textOf(xml, 'SOAP-ENV:Text') ?? '', reason);
            for (const [name, source, value] of UNCHANGED)
                assert.equal(s.stack.controlValue(name, source), value, `${name} of source ${source}`);
            assert.equal(s.stack.daynightMode(1), "'auto'");
        });
    }
});

describe('SetImagingSettings within the options', () => {
    const s = withStack({ model: 'imagecontrol.ini', serverArgs: ['--video-sources', '2'] });
    // Each row: the source's token, the members sent, and what the camera then holds.
    const cases = [
        ['a number, rounded to the camera\'s integers', '0', '<tt:Brightness>72.4</tt:Brightness>', [['Brightness', 1, '72']]],
        ['manual exposure with its time', '0', '<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>10000</tt:ExposureTime></tt:Exposure>',
            [['Exposure', 1, "'hold'"], ['ManualShutter', 1, '10000']]],
        ['the exposure priority, as the camera\'s number', '0', '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Priority>FrameRate</tt:Priority></tt:Exposure>',
            [['ExposurePriorityNormal', 1, '100'], ['Exposure', 1, "'auto'"]]],
        ['the IR cut filter through the optics service', '0', '<tt:IrCutFilter>OFF</tt:IrCutFilter>', [['optics', 1, "'off'"]]],
        ['the IR cut filter in the control service\'s words', '1', '<tt:IrCutFilter>ON</tt:IrCutFilter>', [['DayNightEnabled', 2, "'yes'"]]],
        ['white balance and wide dynamic range modes', '0', '<tt:WideDynamicRange><tt:Mode>OFF</tt:Mode></tt:WideDynamicRange><tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode></tt:WhiteBalance>',
            [['WDR', 1, "'off'"], ['WhiteBalance', 1, "'manual'"]]],
        ['image stabilization with a level on the camera\'s scale', '0', '<tt:Extension><tt:ImageStabilization><tt:Mode>ON</tt:Mode><tt:Level>120</tt:Level></tt:ImageStabilization></tt:Extension>',
            [['Stabilizer', 1, "'on'"], ['StabilizerMargin', 1, '120']]],
        ['defogging in the byte strings the camera uses, its level scaled to 0..100', '0', ext3('<tt:Defogging><tt:Mode>OFF</tt:Mode><tt:Level>0.25</tt:Level></tt:Defogging>'),
            [['Defog', 1, "b'off'"], ['DefogEffect', 1, '25']]],
        ['tone compensation on at a level', '1', ext3('<tt:ToneCompensation><tt:Mode>ON</tt:Mode><tt:Level>0.6</tt:Level></tt:ToneCompensation>'),
            [['LocalContrast', 2, '60']]],
        ['tone compensation off', '0', ext3('<tt:ToneCompensation><tt:Mode>OFF</tt:Mode></tt:ToneCompensation>'), [['LocalContrast', 1, '0']]],
        // ONVIF's procedure switches the mode and repeats the current level: off is off.
        ['tone compensation off with the level it had', '0', ext3('<tt:ToneCompensation><tt:Mode>OFF</tt:Mode><tt:Level>0.3</tt:Level></tt:ToneCompensation>'), [['LocalContrast', 1, '0']]],
        // ... and on with the level it had while off, 0: on at the lowest level above 0.
        ['tone compensation on with level 0', '0', ext3('<tt:ToneCompensation><tt:Mode>ON</tt:Mode><tt:Level>0</tt:Level></tt:ToneCompensation>'), [['LocalContrast', 1, '1']]],
    ];
    for (const [what, t, members, expected] of cases) {
        it(`applies ${what}`, async () => {
            const { status, xml } = await s.stack.soap(setSettings(t, members), { service: 'imaging_service', what: 'set' });
            assert.equal(status, 200, xml);
            for (const [name, source, value] of expected) {
                const now = name === 'optics' ? s.stack.daynightMode(source) : s.stack.controlValue(name, source);
                assert.equal(now, value, `${name} of source ${source}`);
            }
        });
    }

    it('leaves what the request omits as it was', async () => {
        const get = async () => (await s.stack.soap(`<timg:GetImagingSettings>${token('0')}</timg:GetImagingSettings>`,
            { service: 'imaging_service', what: 'settings' })).xml;
        const before = await get();
        await s.stack.soap(setSettings('0', '<tt:Sharpness>66</tt:Sharpness>'), { service: 'imaging_service', what: 'set' });
        const after = await get();
        assert.equal(textOf(after, 'tt:Sharpness'), '66');
        assert.equal(after.replace(/<tt:Sharpness>\d+</, ''), before.replace(/<tt:Sharpness>\d+</, ''));
    });

    it('takes back the settings it reported, unchanged, as clients send them', async () => {
        const { xml } = await s.stack.soap(`<timg:GetImagingSettings>${token('0')}</timg:GetImagingSettings>`,
            { service: 'imaging_service', what: 'settings' });
        const settings = xml.match(/<timg:ImagingSettings>([\s\S]*)<\/timg:ImagingSettings>/)[1];
        const { status } = await s.stack.soap(setSettings('0', settings), { service: 'imaging_service', what: 'set' });
        assert.equal(status, 200);
        const again = await s.stack.soap(`<timg:GetImagingSettings>${token('0')}</timg:GetImagingSettings>`,
            { service: 'imaging_service', what: 'settings' });
        assert.equal(again.xml, xml);
    });

    it('sent only answers that the schema accepts', () => schemaCheck(s.stack));
});

describe('A video-control camera', () => {
    const s = withStack({ model: 'videocontrol.ini' });

    it('offers no presets, as its probe says, and answers their operations so', async () => {
        const caps = await s.stack.soap('<timg:GetServiceCapabilities/>', { service: 'imaging_service', what: 'caps' });
        assert.match(caps.xml, /<timg:Capabilities ImageStabilization="true" Presets="false"/);
        for (const body of [`<timg:GetPresets>${token('0')}</timg:GetPresets>`, `<timg:GetCurrentPreset>${token('0')}</timg:GetCurrentPreset>`,
            `<timg:SetCurrentPreset>${token('0')}<timg:PresetToken>vivid</timg:PresetToken></timg:SetCurrentPreset>`]) {
            const { status, xml } = await s.stack.soap(body, { service: 'imaging_service' });
            assert.equal(status, 500);
            assert.deepEqual(faultCodes(xml), [RECEIVER, 'ter:ActionNotSupported']);
        }
    });

    it('offers noise reduction and takes its level', async () => {
        const { xml } = await s.stack.soap(`<timg:GetOptions>${token('0')}</timg:GetOptions>`,
            { service: 'imaging_service', what: 'options' });
        assert.match(xml, /<tt:NoiseReductionOptions>\s*<tt:Level>true<\/tt:Level>/);
        await s.stack.soap(setSettings('0', ext3('<tt:NoiseReduction><tt:Level>0.45</tt:Level></tt:NoiseReduction>')),
            { service: 'imaging_service', what: 'set' });
        assert.equal(s.stack.controlValue('NoiseReductionTuning', 1, 'VideoControl'), '45');
        assert.equal(s.stack.controlValue('NoiseReduction', 1, 'VideoControl'), "'on'");
    });

    it('refuses a level above 1 and keeps the one it has', async () => {
        const { xml } = await s.stack.soap(setSettings('0', ext3('<tt:NoiseReduction><tt:Level>2</tt:Level></tt:NoiseReduction>')),
            { service: 'imaging_service' });
        assert.deepEqual(faultCodes(xml), [SENDER, 'ter:InvalidArgVal', 'ter:SettingsInvalid']);
        assert.equal(s.stack.controlValue('NoiseReductionTuning', 1, 'VideoControl'), '45');
    });

    it('sent only answers that the schema accepts', () => schemaCheck(s.stack));
});

describe('SetImagingSettings for what the video-control camera lacks', () => {
    // Under valgrind (or AddressSanitizer's own leak check in a sanitized build): every
    // value staged before a refused member is released.
    const s = withStack({ model: 'videocontrol.ini', wrapper: leakCheck() });
    const lacking = [
        '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MinGain>3</tt:MinGain></tt:Exposure>',
        '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MinExposureTime>100</tt:MinExposureTime></tt:Exposure>',
        '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Priority>FrameRate</tt:Priority></tt:Exposure>',
        ext3('<tt:ToneCompensation><tt:Mode>ON</tt:Mode><tt:Level>0.5</tt:Level></tt:ToneCompensation>'),
        '<tt:BacklightCompensation><tt:Mode>ON</tt:Mode></tt:BacklightCompensation>',
    ];

    it('refuses each request whole and loses no memory', async () => {
        for (let round = 0; round < 20; round++) {
            for (const member of lacking) {
                const { status, xml } = await s.stack.soap(setSettings('0', `<tt:Brightness>61</tt:Brightness>${member}`),
                    { service: 'imaging_service' });
                assert.equal(status, 400, member);
                assert.deepEqual(faultCodes(xml), [SENDER, 'ter:InvalidArgVal', 'ter:SettingsInvalid'], member);
            }
        }
        assert.notEqual(s.stack.controlValue('Brightness', 1, 'VideoControl'), '61');
        const server = s.stack.server;
        await s.stack.stop();
        s.stack = null;
        if (leakCheck())
            assert.match(server.output(), /definitely lost: 0 bytes in 0 blocks|All heap blocks were freed/);
    });
});
