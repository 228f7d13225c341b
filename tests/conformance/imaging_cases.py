# SPDX-License-Identifier: LGPL-2.1-or-later
# The Imaging Device Test Specification's imaging settings, focus move and capabilities cases.
import copy
import re

from onvif import NS, CaseFailed, NotApplicable, el, path, q, text, number
from registry import case

IMAGING_SPEC = 'Imaging Device Test Specification'
INVALID_TOKEN = 'InvalidVideoSourceToken'

# The element order of the records that a SetImagingSettings request holds (xs:sequence).
ORDER = {
    'ImagingSettings': ['BacklightCompensation', 'Brightness', 'ColorSaturation', 'Contrast', 'Exposure',
                        'Focus', 'IrCutFilter', 'Sharpness', 'WideDynamicRange', 'WhiteBalance', 'Extension'],
    'BacklightCompensation': ['Mode', 'Level'],
    'WideDynamicRange': ['Mode', 'Level'],
    'Exposure': ['Mode', 'Priority', 'Window', 'MinExposureTime', 'MaxExposureTime', 'MinGain', 'MaxGain',
                 'MinIris', 'MaxIris', 'ExposureTime', 'Gain', 'Iris'],
    'Focus': ['AutoFocusMode', 'DefaultSpeed', 'NearLimit', 'FarLimit', 'Extension'],
    'WhiteBalance': ['Mode', 'CrGain', 'CbGain', 'Extension'],
    'ImageStabilization': ['Mode', 'Level', 'Extension'],
    'IrCutFilterAutoAdjustment': ['BoundaryType', 'BoundaryOffset', 'ResponseTime', 'Extension'],
    'ToneCompensation': ['Mode', 'Level', 'Extension'],
    'Defogging': ['Mode', 'Level', 'Extension'],
    'NoiseReduction': ['Level'],
}
# Extension levels: ImagingSettings/Extension holds ImageStabilization then Extension, which
# holds IrCutFilterAutoAdjustment then Extension, which holds the tone, fog and noise records.
EXTENSION_ORDER = [
    ['ImageStabilization', 'Extension'],
    ['IrCutFilterAutoAdjustment', 'Extension'],
    ['ToneCompensation', 'Defogging', 'NoiseReduction', 'Extension'],
]

# Where a setting's options are (below ImagingOptions), for the settings a request may hold.
OPTIONS_OF = {
    'BacklightCompensation': 'tt:BacklightCompensation',
    'Brightness': 'tt:Brightness',
    'ColorSaturation': 'tt:ColorSaturation',
    'Contrast': 'tt:Contrast',
    'Exposure': 'tt:Exposure',
    'Focus': 'tt:Focus',
    'IrCutFilter': 'tt:IrCutFilterModes',
    'Sharpness': 'tt:Sharpness',
    'WideDynamicRange': 'tt:WideDynamicRange',
    'WhiteBalance': 'tt:WhiteBalance',
    'Extension/ImageStabilization': 'tt:Extension/tt:ImageStabilization',
    'Extension/Extension/IrCutFilterAutoAdjustment': 'tt:Extension/tt:Extension/tt:IrCutFilterAutoAdjustment',
    'Extension/Extension/Extension/ToneCompensation': 'tt:Extension/tt:Extension/tt:Extension/tt:ToneCompensationOptions',
    'Extension/Extension/Extension/Defogging': 'tt:Extension/tt:Extension/tt:Extension/tt:DefoggingOptions',
    'Extension/Extension/Extension/NoiseReduction': 'tt:Extension/tt:Extension/tt:Extension/tt:NoiseReductionOptions',
    'BacklightCompensation/Level': 'tt:BacklightCompensation/tt:Level',
    'WideDynamicRange/Level': 'tt:WideDynamicRange/tt:Level',
    'Exposure/MinExposureTime': 'tt:Exposure/tt:MinExposureTime',
    'Exposure/MaxExposureTime': 'tt:Exposure/tt:MaxExposureTime',
    'Exposure/MinGain': 'tt:Exposure/tt:MinGain',
    'Exposure/MaxGain': 'tt:Exposure/tt:MaxGain',
    'Exposure/MinIris': 'tt:Exposure/tt:MinIris',
    'Exposure/MaxIris': 'tt:Exposure/tt:MaxIris',
    'Exposure/ExposureTime': 'tt:Exposure/tt:ExposureTime',
    'Exposure/Gain': 'tt:Exposure/tt:Gain',
    'Exposure/Iris': 'tt:Exposure/tt:Iris',
    'Focus/DefaultSpeed': 'tt:Focus/tt:DefaultSpeed',
    'Focus/NearLimit': 'tt:Focus/tt:NearLimit',
    'Focus/FarLimit': 'tt:Focus/tt:FarLimit',
    'WhiteBalance/CrGain': 'tt:WhiteBalance/tt:YrGain',
    'WhiteBalance/CbGain': 'tt:WhiteBalance/tt:YbGain',
    'Extension/ImageStabilization/Level': 'tt:Extension/tt:ImageStabilization/tt:Level',
}


def tt(dotted):
    """'Exposure/MinGain' as the ElementTree path 'tt:Exposure/tt:MinGain'."""
    return '/'.join('tt:' + p for p in dotted.split('/'))


# ---- xs:duration, as IrCutFilterAutoAdjustment.ResponseTime uses it ---------------------

def parse_duration(value):
    """Seconds of an xs:duration without years or months ('PT1M30.5S'); None when not one."""
    m = re.fullmatch(r'(-)?P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?', (value or '').strip())
    if not m or value.strip() in ('P', 'PT'):
        return None
    days, hours, minutes, seconds = (float(g) if g else 0.0 for g in m.groups()[1:])
    total = ((days * 24 + hours) * 60 + minutes) * 60 + seconds
    return -total if m.group(1) else total


def format_duration(seconds):
    return 'PT%gS' % seconds


# ---- the imaging record as a request holds it ----------------------------------------

def child_order(parent_path):
    """The element order below the record at @parent_path ('Extension/Extension', 'Exposure')."""
    parts = parent_path.split('/') if parent_path else []
    if not parts:
        return ORDER['ImagingSettings']
    if all(p == 'Extension' for p in parts):
        return EXTENSION_ORDER[len(parts) - 1] if len(parts) <= len(EXTENSION_ORDER) else ['Extension']
    return ORDER.get(parts[-1], [])


def put(settings, dotted, value):
    """Sets the setting at @dotted ('Exposure/MinGain') of the tt:ImagingSettings20 element
    @settings to the text @value, making the records on the way in their schema order."""
    parent = settings
    parts = dotted.split('/')
    for i, name in enumerate(parts):
        e = parent.find('tt:' + name, NS)
        if e is None:
            e = el('tt:' + name)
            order = child_order('/'.join(parts[:i]))
            rank = order.index(name) if name in order else len(order)
            at = len(parent)
            for j, c in enumerate(list(parent)):
                local = c.tag.split('}')[1]
                if local in order and order.index(local) > rank:
                    at = j
                    break
            parent.insert(at, e)
        parent = e
    parent.text = value
    return parent


def prune(settings, options):
    """@settings without the settings whose options GetOptions did not give: ONVIF's note to
    IMAGING-1-1-14 leaves them out of every SetImagingSettings request."""
    s = copy.deepcopy(settings)
    for dotted in sorted(OPTIONS_OF, key=lambda d: d.count('/'), reverse=True):
        if path(options, OPTIONS_OF[dotted]) is None:
            parts = dotted.split('/')
            parent = s if len(parts) == 1 else path(s, tt('/'.join(parts[:-1])))
            victim = path(parent, 'tt:' + parts[-1]) if parent is not None else None
            if victim is not None:
                parent.remove(victim)
    # Extension records left empty carry nothing.
    for ext in ('Extension/Extension/Extension', 'Extension/Extension', 'Extension'):
        e = path(s, tt(ext))
        if e is not None and len(e) == 0:
            parts = ext.split('/')
            parent = s if len(parts) == 1 else path(s, tt('/'.join(parts[:-1])))
            parent.remove(e)
    return s


def listed(options, dotted):
    """The words of a list option ('tt:Exposure/tt:Mode')."""
    return [e.text.strip() for e in options.findall(dotted, NS) if e.text]


def float_range(options, dotted):
    """(Min, Max) of a tt:FloatRange option, or None."""
    r = path(options, dotted)
    if r is None:
        return None
    lo, hi = number(r, 'tt:Min'), number(r, 'tt:Max')
    return None if lo is None or hi is None else (lo, hi)


def spread(rng):
    return rng is not None and rng[1] > rng[0]


def pick(rng, current, lo=None, hi=None):
    """A value of @rng other than @current, inside [@lo, @hi] too when given: the top when it
    differs from the current value, else the middle (an end could switch a tied mode off)."""
    low = rng[0] if lo is None else max(rng[0], lo)
    high = rng[1] if hi is None else min(rng[1], hi)
    if high < low:
        low, high = rng
    candidates = [high, (low + high) / 2, low]
    if float(low).is_integer() and float(high).is_integer() and high - low >= 2:
        candidates[1] = float(int((low + high) // 2))
    for c in candidates:
        if current is None or abs(c - current) > 1e-9:
            return c
    return high


def fmt(value):
    return ('%d' % value) if float(value).is_integer() else repr(float(value))


def other_word(words, current, prefer=None):
    if prefer and prefer in words and prefer != current:
        return prefer
    for w in words:
        if w != current:
            return w
    return None


def same(a, b, span=None):
    """Whether two setting texts hold the same value: numbers within the camera's rounding
    (half a percent of their range), durations by their seconds, words exactly."""
    if a is None or b is None:
        return a == b
    try:
        x, y = float(a), float(b)
        tolerance = max(1e-6, 0.005 * span) if span else 1e-6
        return abs(x - y) <= tolerance
    except ValueError:
        pass
    da, db = parse_duration(a), parse_duration(b)
    if da is not None and db is not None:
        return abs(da - db) < 1e-3
    return a.strip() == b.strip()


# ---- the exchanges ---------------------------------------------------------------------

def get_options(dut, token):
    body = dut.client.response('timg', el('timg:GetOptions', el('timg:VideoSourceToken', text=token)))
    options = path(body, 'timg:ImagingOptions')
    if options is None:
        raise CaseFailed('GetOptionsResponse has no ImagingOptions')
    return options


def get_settings(dut, token):
    body = dut.client.response('timg', el('timg:GetImagingSettings', el('timg:VideoSourceToken', text=token)))
    settings = path(body, 'timg:ImagingSettings')
    if settings is None:
        raise CaseFailed('GetImagingSettingsResponse has no ImagingSettings')
    return settings


def set_settings(dut, token, settings, force_persistence=None):
    request = el('timg:SetImagingSettings', el('timg:VideoSourceToken', text=token))
    record = copy.deepcopy(settings)
    record.tag = q('timg:ImagingSettings')
    request.append(record)
    if force_persistence is not None:
        request.append(el('timg:ForcePersistence', text=force_persistence))
    return request


def send_settings(dut, token, settings, force_persistence=None):
    dut.client.response('timg', set_settings(dut, token, settings, force_persistence))


class Setter:
    """One video source's round of IMAGING-1-1-14 or -1-1-15: its options, its initial
    settings (step 6) and the request base made of them."""

    def __init__(self, dut, token, verify_restore):
        self.dut = dut
        self.token = token
        self.options = get_options(dut, token)
        self.initial = get_settings(dut, token)
        self.base = prune(self.initial, self.options)
        self.verify_restore = verify_restore

    def span(self, dotted):
        rng = float_range(self.options, OPTIONS_OF[dotted]) if dotted in OPTIONS_OF else None
        return (rng[1] - rng[0]) if rng else None

    def current(self, dotted):
        return text(self.initial, tt(dotted))

    def current_number(self, dotted):
        t = self.current(dotted)
        try:
            return float(t) if t is not None else None
        except ValueError:
            return None

    def change(self, what, values):
        """Sets @values ({'Exposure/Mode': 'AUTO', ...}) over the base, checks that the last
        of them (@what, the setting under test) and the rest were applied, then sends the
        initial settings back and, for IMAGING-1-1-14, checks that they were restored."""
        request = copy.deepcopy(self.base)
        for dotted, value in values.items():
            put(request, dotted, value)
        send_settings(self.dut, self.token, request)
        now = get_settings(self.dut, self.token)
        for dotted, value in values.items():
            got = text(now, tt(dotted))
            if not same(got, value, self.span(dotted)):
                raise CaseFailed('video source %s: the DUT did not modify imaging settings: %s set to %s reads back %s'
                                 % (self.token, dotted.replace('/', '.'), value, got))
        send_settings(self.dut, self.token, self.base)
        if not self.verify_restore:
            return
        back = get_settings(self.dut, self.token)
        for dotted in values:
            was = text(self.initial, tt(dotted))
            if was is None or path(self.base, tt(dotted)) is None:
                continue
            got = text(back, tt(dotted))
            if not same(got, was, self.span(dotted)):
                raise CaseFailed('video source %s: the DUT did not return changed settings to initial state: '
                                 '%s is %s, was %s (after setting %s)'
                                 % (self.token, dotted.replace('/', '.'), got, was, what))


def video_sources(dut):
    """ONVIF's helper HelperGetAndValidateVideoSources: the video sources with imaging support."""
    if 'tmd' in dut.client.addresses:
        body = dut.client.response('tmd', el('tmd:GetVideoSources'))
        tokens = [t.text.strip() for t in body.findall('tmd:Token', NS) if t.text]
    elif 'trt' in dut.client.addresses:
        body = dut.client.response('trt', el('trt:GetVideoSources'))
        tokens = [v.get('token') for v in body.findall('trt:VideoSources', NS)]
    else:
        raise CaseFailed('Get Video Sources: the DUT offers neither a Device IO nor a Media service '
                         '(ONVIF\'s imaging test policy needs one to find the video sources)')
    if not tokens:
        raise CaseFailed('Get Video Sources: GetVideoSourcesResponse lists no video source')
    if len(tokens) == 1:
        return tokens
    found = []
    for token in tokens:
        answer = dut.client.call('timg', el('timg:GetOptions', el('timg:VideoSourceToken', text=token)))
        if answer.fault is not None:
            if answer.fault.problems or not answer.fault.matches(['env:Receiver', 'ter:ActionNotSupported', 'ter:NoImagingForSource']):
                raise CaseFailed('Get Video Sources: GetOptions for %s: neither GetOptionsResponse nor '
                                 'env:Receiver/ter:ActionNotSupported/ter:NoImagingForSource: %s' % (token, answer.fault.short()))
            continue
        dut.client.response('timg', el('timg:GetOptions', el('timg:VideoSourceToken', text=token)))
        found.append(token)
    if not found:
        raise CaseFailed('Get Video Sources: no video source has imaging')
    return found


def require_imaging(dut):
    if 'timg' not in dut.client.addresses:
        raise NotApplicable('the DUT offers no Imaging service')


@case('HelperGetAndValidateVideoSources', 'Get Video Sources (Annex A.1)', IMAGING_SPEC)
def helper_get_video_sources(dut, warnings):
    require_imaging(dut)
    video_sources(dut)


# ---- Imaging settings ------------------------------------------------------------------

@case('IMAGING-1-1-1', 'IMAGING COMMAND GETIMAGINGSETTINGS', IMAGING_SPEC)
def get_imaging_settings(dut, warnings):
    require_imaging(dut)
    for token in video_sources(dut):
        get_settings(dut, token)


def check_range(options, dotted, label):
    rng = float_range(options, dotted)
    if rng is not None and rng[0] > rng[1]:
        raise CaseFailed('GetOptionsResponse has Min greater than Max for %s' % label)


@case('IMAGING-1-1-3', 'IMAGING COMMAND GETOPTIONS', IMAGING_SPEC)
def get_imaging_options(dut, warnings):
    require_imaging(dut)
    ranges = ['BacklightCompensation/Level', 'Brightness', 'ColorSaturation', 'Contrast',
              'Exposure/MinExposureTime', 'Exposure/MaxExposureTime', 'Exposure/MinGain', 'Exposure/MaxGain',
              'Exposure/MinIris', 'Exposure/MaxIris', 'Exposure/ExposureTime', 'Exposure/Gain', 'Exposure/Iris',
              'Focus/DefaultSpeed', 'Focus/NearLimit', 'Focus/FarLimit', 'Sharpness', 'WideDynamicRange/Level',
              'WhiteBalance/YrGain', 'WhiteBalance/YbGain']
    for token in video_sources(dut):
        o = get_options(dut, token)
        for iris in ('MinIris', 'MaxIris', 'Iris'):
            rng = float_range(o, 'tt:Exposure/tt:' + iris)
            if rng is not None and rng[0] < 0:
                warnings.append('video source %s: Exposure.%s.Min < 0' % (token, iris))
        focus = path(o, 'tt:Focus')
        af_modes = path(o, 'tt:Focus/tt:Extension/tt:AFModes')
        if af_modes is not None:
            if any(w != 'OnceAfterMove' for w in (af_modes.text or '').split()):
                raise CaseFailed('video source %s: Focus.Extension.AFModes holds values other than OnceAfterMove' % token)
            if 'AUTO' not in listed(o, 'tt:Focus/tt:AutoFocusModes'):
                raise CaseFailed('video source %s: Focus has AFModes but no AutoFocusModes AUTO' % token)
        for dotted in ranges:
            check_range(o, tt(dotted), dotted.replace('/', '.'))
        exposure_modes = set(listed(o, 'tt:Exposure/tt:Mode'))
        if exposure_modes == {'MANUAL'}:
            for name in ('Priority', 'Window', 'MinExposureTime', 'MaxExposureTime', 'MinGain', 'MaxGain', 'MinIris', 'MaxIris'):
                if path(o, 'tt:Exposure/tt:' + name) is not None:
                    raise CaseFailed('video source %s: only Exposure.Mode MANUAL, yet Exposure.%s options' % (token, name))
        if exposure_modes == {'AUTO'}:
            for name in ('ExposureTime', 'Gain', 'Iris'):
                if path(o, 'tt:Exposure/tt:' + name) is not None:
                    raise CaseFailed('video source %s: only Exposure.Mode AUTO, yet Exposure.%s options' % (token, name))
        if set(listed(o, 'tt:BacklightCompensation/tt:Mode')) == {'OFF'} and path(o, 'tt:BacklightCompensation/tt:Level') is not None:
            raise CaseFailed('video source %s: only BacklightCompensation.Mode OFF, yet a Level option' % token)
        if focus is not None:
            focus_modes = set(listed(o, 'tt:Focus/tt:AutoFocusModes'))
            if focus_modes == {'MANUAL'} and (path(o, 'tt:Focus/tt:NearLimit') is not None or path(o, 'tt:Focus/tt:FarLimit') is not None):
                raise CaseFailed('video source %s: only Focus.Mode MANUAL, yet NearLimit or FarLimit options' % token)
            if focus_modes == {'AUTO'} and path(o, 'tt:Focus/tt:DefaultSpeed') is not None:
                raise CaseFailed('video source %s: only Focus.Mode AUTO, yet a DefaultSpeed option' % token)
        if set(listed(o, 'tt:WhiteBalance/tt:Mode')) == {'AUTO'} and (
                path(o, 'tt:WhiteBalance/tt:YrGain') is not None or path(o, 'tt:WhiteBalance/tt:YbGain') is not None):
            raise CaseFailed('video source %s: only WhiteBalance.Mode AUTO, yet YrGain or YbGain options' % token)
        if set(listed(o, 'tt:WideDynamicRange/tt:Mode')) == {'OFF'} and path(o, 'tt:WideDynamicRange/tt:Level') is not None:
            raise CaseFailed('video source %s: only WideDynamicRange.Mode OFF, yet a Level option' % token)


def invalid_value_for(rng):
    """A number outside @rng."""
    return fmt(rng[1] + max(1.0, abs(rng[1] - rng[0])))


@case('IMAGING-1-1-8', 'IMAGING COMMAND SETIMAGINGSETTINGS – INVALID SETTINGS', IMAGING_SPEC)
def set_invalid_settings(dut, warnings):
    require_imaging(dut)
    for token in video_sources(dut):
        options = get_options(dut, token)
        before = get_settings(dut, token)
        request = prune(before, options)
        # Every supported setting with a numeric range, set above its range.
        changed = 0
        for dotted, where in OPTIONS_OF.items():
            rng = float_range(options, where)
            if rng is None:
                continue
            put(request, dotted, invalid_value_for(rng))
            changed += 1
        if not changed:
            warnings.append('video source %s: no setting has a range to leave; steps 7-11 skipped' % token)
            continue
        dut.client.fault('timg', set_settings(dut, token, request, 'false'),
                         ['env:Sender', 'ter:InvalidArgVal', 'ter:SettingsInvalid'], warnings)
        after = get_settings(dut, token)
        if not same_records(before, after):
            raise CaseFailed('video source %s: the DUT modified imaging settings by the invalid SetImagingSettings' % token)


def same_records(a, b):
    """Whether two records hold the same elements, attributes and values."""
    if a.tag != b.tag or a.attrib != b.attrib or len(a) != len(b):
        return False
    if len(a) == 0:
        return same((a.text or '').strip(), (b.text or '').strip())
    return all(same_records(x, y) for x, y in zip(a, b))


def invalid_token_case(operation, extra=()):
    def run(dut, warnings):
        require_imaging(dut)
        tokens = video_sources(dut)
        token = INVALID_TOKEN
        while token in tokens:
            token += 'X'
        request = el('timg:' + operation, el('timg:VideoSourceToken', text=token))
        for e in extra:
            request.append(copy.deepcopy(e))
        dut.client.fault('timg', request, ['env:Sender', 'ter:InvalidArgVal', 'ter:NoSource'], warnings)
    return run


case('IMAGING-1-1-10', 'IMAGING COMMAND GETIMAGINGSETTINGS – INVALID VIDEOSOURCETOKEN', IMAGING_SPEC)(
    invalid_token_case('GetImagingSettings'))
case('IMAGING-1-1-11', 'IMAGING COMMAND GETOPTIONS – INVALID VIDEOSOURCETOKEN', IMAGING_SPEC)(
    invalid_token_case('GetOptions'))
case('IMAGING-1-1-12', 'IMAGING COMMAND SETIMAGINGSETTINGS – INVALID VIDEOSOURCETOKEN', IMAGING_SPEC)(
    invalid_token_case('SetImagingSettings', [el('timg:ImagingSettings', el('tt:Brightness', text='50'))]))


def mode_and_level(s, record, modes_at, level_at, on_word='ON'):
    """IMAGING-1-1-14's pair of checks for a record with a Mode list and a Level range."""
    o = s.options
    label = record.replace('/', '.')
    modes = listed(o, modes_at)
    if len(modes) >= 2 and {'ON', 'OFF'} <= set(modes) or (record == 'Extension/ImageStabilization' and len(modes) >= 2):
        now = s.current(record + '/Mode')
        s.change(label + '.Mode', {record + '/Mode': other_word(modes, now)})
    rng = float_range(o, level_at)
    if spread(rng) and on_word in modes:
        level = pick(rng, s.current_number(record + '/Level'))
        s.change(label + '.Level', {record + '/Mode': on_word, record + '/Level': fmt(level)})


@case('IMAGING-1-1-14', 'IMAGING COMMAND SETIMAGINGSETTINGS', IMAGING_SPEC)
def set_imaging_settings(dut, warnings):
    require_imaging(dut)
    for token in video_sources(dut):
        s = Setter(dut, token, verify_restore=True)
        o = s.options
        if path(o, 'tt:BacklightCompensation') is not None:
            mode_and_level(s, 'BacklightCompensation', 'tt:BacklightCompensation/tt:Mode', 'tt:BacklightCompensation/tt:Level')
        for name in ('Brightness', 'ColorSaturation', 'Contrast', 'Sharpness'):
            rng = float_range(o, 'tt:' + name)
            if spread(rng):
                s.change(name, {name: fmt(pick(rng, s.current_number(name)))})
        if path(o, 'tt:Exposure') is not None:
            modes = listed(o, 'tt:Exposure/tt:Mode')
            if {'AUTO', 'MANUAL'} <= set(modes):
                s.change('Exposure.Mode', {'Exposure/Mode': other_word(['AUTO', 'MANUAL'], s.current('Exposure/Mode'))})
            if 'AUTO' in modes:
                priorities = listed(o, 'tt:Exposure/tt:Priority')
                if len(priorities) >= 2:
                    s.change('Exposure.Priority', {'Exposure/Mode': 'AUTO',
                                                   'Exposure/Priority': other_word(priorities, s.current('Exposure/Priority'))})
                for name, partner, below in (('MinExposureTime', 'MaxExposureTime', True),
                                             ('MaxExposureTime', 'MinExposureTime', False),
                                             ('MinGain', 'MaxGain', True), ('MaxGain', 'MinGain', False),
                                             ('MinIris', 'MaxIris', True), ('MaxIris', 'MinIris', False)):
                    rng = float_range(o, 'tt:Exposure/tt:' + name)
                    if not spread(rng):
                        continue
                    # A minimum stays at or below the current maximum and the other way round.
                    other = s.current_number('Exposure/' + partner)
                    value = pick(rng, s.current_number('Exposure/' + name),
                                 hi=other if below else None, lo=None if below else other)
                    s.change('Exposure.' + name, {'Exposure/Mode': 'AUTO', 'Exposure/' + name: fmt(value)})
            if 'MANUAL' in modes:
                for name in ('ExposureTime', 'Gain', 'Iris'):
                    rng = float_range(o, 'tt:Exposure/tt:' + name)
                    if spread(rng):
                        s.change('Exposure.' + name, {'Exposure/Mode': 'MANUAL',
                                                      'Exposure/' + name: fmt(pick(rng, s.current_number('Exposure/' + name)))})
        if path(o, 'tt:Focus') is not None:
            modes = listed(o, 'tt:Focus/tt:AutoFocusModes')
            if len(set(modes) & {'AUTO', 'MANUAL'}) >= 2:
                s.change('Focus.AutoFocusMode', {'Focus/AutoFocusMode': other_word(['AUTO', 'MANUAL'], s.current('Focus/AutoFocusMode'))})
            if 'AUTO' in modes:
                for name in ('NearLimit', 'FarLimit'):
                    rng = float_range(o, 'tt:Focus/tt:' + name)
                    if spread(rng):
                        s.change('Focus.' + name, {'Focus/AutoFocusMode': 'AUTO',
                                                   'Focus/' + name: fmt(pick(rng, s.current_number('Focus/' + name)))})
            rng = float_range(o, 'tt:Focus/tt:DefaultSpeed')
            if 'MANUAL' in modes and spread(rng):
                s.change('Focus.DefaultSpeed', {'Focus/AutoFocusMode': 'MANUAL',
                                                'Focus/DefaultSpeed': fmt(pick(rng, s.current_number('Focus/DefaultSpeed')))})
        ir_modes = listed(o, 'tt:IrCutFilterModes')
        if len(ir_modes) >= 2:
            # ONVIF's note to step 203: OFF when the DUT has it and it is not the current mode.
            s.change('IrCutFilter', {'IrCutFilter': other_word(ir_modes, s.current('IrCutFilter'), prefer='OFF')})
        if path(o, 'tt:WhiteBalance') is not None:
            modes = listed(o, 'tt:WhiteBalance/tt:Mode')
            if len(set(modes) & {'AUTO', 'MANUAL'}) >= 2:
                s.change('WhiteBalance.Mode', {'WhiteBalance/Mode': other_word(['AUTO', 'MANUAL'], s.current('WhiteBalance/Mode'))})
            if 'MANUAL' in modes:
                for name, option in (('CrGain', 'YrGain'), ('CbGain', 'YbGain')):
                    rng = float_range(o, 'tt:WhiteBalance/tt:' + option)
                    if spread(rng):
                        s.change('WhiteBalance.' + name, {'WhiteBalance/Mode': 'MANUAL',
                                                          'WhiteBalance/' + name: fmt(pick(rng, s.current_number('WhiteBalance/' + name)))})
        if path(o, 'tt:WideDynamicRange') is not None:
            mode_and_level(s, 'WideDynamicRange', 'tt:WideDynamicRange/tt:Mode', 'tt:WideDynamicRange/tt:Level')
        if path(o, 'tt:Extension/tt:ImageStabilization') is not None:
            mode_and_level(s, 'Extension/ImageStabilization', 'tt:Extension/tt:ImageStabilization/tt:Mode',
                           'tt:Extension/tt:ImageStabilization/tt:Level')


EXT3 = 'Extension/Extension/Extension/'
EXT3_OPTIONS = 'tt:Extension/tt:Extension/tt:Extension/'


def option_true(options, dotted):
    return (text(options, dotted) or '').lower() in ('true', '1')


def level_other_than(current):
    """A level from 0.0 to +1.0 other than @current: 1 unless it is 1 already."""
    return 1.0 if current is None or abs(current - 1.0) > 1e-9 else 0.5


@case('IMAGING-1-1-15', 'IMAGING COMMAND SETIMAGINGSETTINGS ADDITIONAL FEATURES', IMAGING_SPEC)
def set_additional_features(dut, warnings):
    require_imaging(dut)
    for token in video_sources(dut):
        s = Setter(dut, token, verify_restore=False)
        o = s.options
        ir = 'tt:Extension/tt:Extension/tt:IrCutFilterAutoAdjustment/'
        ir_set = 'Extension/Extension/IrCutFilterAutoAdjustment/'
        boundary_types = listed(o, ir + 'tt:BoundaryType')
        response_range = path(o, ir + 'tt:ResponseTimeRange')
        response_lo = parse_duration(text(response_range, 'tt:Min')) if response_range is not None else None
        response_hi = parse_duration(text(response_range, 'tt:Max')) if response_range is not None else None
        current_response = parse_duration(s.current(ir_set + 'ResponseTime'))
        offset_ok = option_true(o, ir + 'tt:BoundaryOffset')
        if len(boundary_types) >= 2:
            present = [e.text for e in s.initial.findall(tt('Extension/Extension/IrCutFilterAutoAdjustment/BoundaryType'),
                                                          NS)]
            choice = next((b for b in boundary_types if b not in present), None) or other_word(boundary_types, s.current(ir_set + 'BoundaryType'))
            values = {ir_set + 'BoundaryType': choice}
            if offset_ok:
                values[ir_set + 'BoundaryOffset'] = fmt(pick((-1.0, 1.0), s.current_number(ir_set + 'BoundaryOffset')))
            if response_lo is not None:
                values[ir_set + 'ResponseTime'] = format_duration(current_response if current_response is not None else response_lo)
            s.change('IrCutFilterAutoAdjustment.BoundaryType', values)
        if offset_ok:
            s.change('IrCutFilterAutoAdjustment.BoundaryOffset',
                     {ir_set + 'BoundaryOffset': fmt(pick((-1.0, 1.0), s.current_number(ir_set + 'BoundaryOffset')))})
        if response_lo is not None and response_hi is not None and response_hi > response_lo:
            s.change('IrCutFilterAutoAdjustment.ResponseTime',
                     {ir_set + 'ResponseTime': format_duration(pick((response_lo, response_hi), current_response))})
        for record, option in (('ToneCompensation', 'ToneCompensationOptions'), ('Defogging', 'DefoggingOptions')):
            modes = listed(o, EXT3_OPTIONS + 'tt:' + option + '/tt:Mode')
            if len(modes) >= 2:
                s.change(record + '.Mode', {EXT3 + record + '/Mode': other_word(modes, s.current(EXT3 + record + '/Mode'))})
            if option_true(o, EXT3_OPTIONS + 'tt:' + option + '/tt:Level'):
                s.change(record + '.Level', {EXT3 + record + '/Mode': 'ON',
                                             EXT3 + record + '/Level': fmt(level_other_than(s.current_number(EXT3 + record + '/Level')))})
        if option_true(o, EXT3_OPTIONS + 'tt:NoiseReductionOptions/tt:Level'):
            s.change('NoiseReduction.Level', {EXT3 + 'NoiseReduction/Level':
                                              fmt(level_other_than(s.current_number(EXT3 + 'NoiseReduction/Level')))})
        af_modes = (text(o, 'tt:Focus/tt:Extension/tt:AFModes') or '').split()
        if af_modes:
            request = copy.deepcopy(s.base)
            put(request, 'Focus/AutoFocusMode', 'AUTO')
            path(request, 'tt:Focus').set('AFMode', af_modes[0])
            send_settings(dut, token, request)
            now = get_settings(dut, token)
            if text(now, 'tt:Focus/tt:AutoFocusMode') != 'AUTO':
                raise CaseFailed('video source %s: Focus.AutoFocusMode is not AUTO after setting it' % token)
            focus = path(now, 'tt:Focus')
            if (focus.get('AFMode') or '').split()[:1] != af_modes[:1]:
                raise CaseFailed('video source %s: Focus.AFMode is not %s after setting it' % (token, af_modes[0]))
            send_settings(dut, token, s.base)


def within(configuration, options, setting, option, label):
    value = number(configuration, setting)
    rng = float_range(options, option)
    if value is None:
        return
    if rng is None:
        raise CaseFailed('%s is set but GetOptions gives no range for it' % label)
    if value < rng[0]:
        raise CaseFailed('%s %s is below its options\' Min %s' % (label, fmt(value), fmt(rng[0])))
    if value > rng[1]:
        raise CaseFailed('%s %s is above its options\' Max %s' % (label, fmt(value), fmt(rng[1])))


def one_of(configuration, options, setting, option, label):
    value = text(configuration, setting)
    if value is None:
        return
    if value not in listed(options, option):
        raise CaseFailed('%s %s is not one of its options %s' % (label, value, listed(options, option)))


@case('IMAGING-1-1-16', 'GET IMAGING SETTINGS AND GET OPTIONS CONSISTENCY', IMAGING_SPEC)
def settings_and_options_consistency(dut, warnings):
    require_imaging(dut)
    for token in video_sources(dut):
        c = get_settings(dut, token)
        o = get_options(dut, token)
        where = 'video source %s: ' % token

        def inside(dotted, option=None):
            within(c, o, tt(dotted), tt(option or dotted), where + dotted.replace('/', '.'))

        def member(dotted, option):
            one_of(c, o, tt(dotted), option, where + dotted.replace('/', '.'))

        if path(c, 'tt:BacklightCompensation') is not None:
            member('BacklightCompensation/Mode', 'tt:BacklightCompensation/tt:Mode')
            inside('BacklightCompensation/Level')
        for name in ('Brightness', 'ColorSaturation', 'Contrast'):
            inside(name)
        if path(c, 'tt:Exposure') is not None:
            member('Exposure/Mode', 'tt:Exposure/tt:Mode')
            member('Exposure/Priority', 'tt:Exposure/tt:Priority')
            for name in ('MinExposureTime', 'MaxExposureTime', 'MinGain', 'MaxGain', 'MinIris', 'MaxIris',
                         'ExposureTime', 'Gain', 'Iris'):
                inside('Exposure/' + name)
        if path(c, 'tt:Focus') is not None:
            focus_mode = text(c, 'tt:Focus/tt:AutoFocusMode')
            if focus_mode not in listed(o, 'tt:Focus/tt:AutoFocusModes'):
                raise CaseFailed(where + 'Focus.AutoFocusMode %s is not one of the AutoFocusModes options' % focus_mode)
            for name in ('DefaultSpeed', 'NearLimit', 'FarLimit'):
                inside('Focus/' + name)
            if path(c, 'tt:Focus').get('AFMode') is not None and path(o, 'tt:Focus/tt:Extension/tt:AFModes') is None:
                raise CaseFailed(where + 'Focus has an AFMode but the options have no Focus.Extension.AFModes')
        member('IrCutFilter', 'tt:IrCutFilterModes')
        inside('Sharpness')
        if path(c, 'tt:WideDynamicRange') is not None:
            member('WideDynamicRange/Mode', 'tt:WideDynamicRange/tt:Mode')
            inside('WideDynamicRange/Level')
        if path(c, 'tt:WhiteBalance') is not None:
            member('WhiteBalance/Mode', 'tt:WhiteBalance/tt:Mode')
            inside('WhiteBalance/CrGain', 'WhiteBalance/YrGain')
            inside('WhiteBalance/CbGain', 'WhiteBalance/YbGain')
        if path(c, 'tt:Extension/tt:ImageStabilization') is not None:
            member('Extension/ImageStabilization/Mode', 'tt:Extension/tt:ImageStabilization/tt:Mode')
            inside('Extension/ImageStabilization/Level')
        ir_options = 'tt:Extension/tt:Extension/tt:IrCutFilterAutoAdjustment/'
        for adj in c.findall(tt('Extension/Extension/IrCutFilterAutoAdjustment'), NS):
            if text(adj, 'tt:BoundaryType') not in listed(o, ir_options + 'tt:BoundaryType'):
                raise CaseFailed(where + 'IrCutFilterAutoAdjustment.BoundaryType %s is not one of its options' % text(adj, 'tt:BoundaryType'))
            if path(adj, 'tt:BoundaryOffset') is not None and not option_true(o, ir_options + 'tt:BoundaryOffset'):
                raise CaseFailed(where + 'IrCutFilterAutoAdjustment.BoundaryOffset is set but its option is not true')
            if path(adj, 'tt:ResponseTime') is not None:
                t = parse_duration(text(adj, 'tt:ResponseTime'))
                lo = parse_duration(text(o, ir_options + 'tt:ResponseTimeRange/tt:Min'))
                hi = parse_duration(text(o, ir_options + 'tt:ResponseTimeRange/tt:Max'))
                if t is None or lo is None or hi is None or not lo <= t <= hi:
                    raise CaseFailed(where + 'IrCutFilterAutoAdjustment.ResponseTime is outside ResponseTimeRange')
        for record, option in (('ToneCompensation', 'ToneCompensationOptions'), ('Defogging', 'DefoggingOptions')):
            if path(c, tt(EXT3 + record)) is None:
                continue
            member(EXT3 + record + '/Mode', EXT3_OPTIONS + 'tt:' + option + '/tt:Mode')
            if path(c, tt(EXT3 + record + '/Level')) is not None and not option_true(o, EXT3_OPTIONS + 'tt:' + option + '/tt:Level'):
                raise CaseFailed(where + '%s.Level is set but %s.Level is not true' % (record, option))
        if path(c, tt(EXT3 + 'NoiseReduction')) is not None and not option_true(o, EXT3_OPTIONS + 'tt:NoiseReductionOptions/tt:Level'):
            raise CaseFailed(where + 'NoiseReduction is set but NoiseReductionOptions.Level is not true')


# ---- Focus move, for a camera whose GetMoveOptions may offer no move --------------------

def move_options(dut, token):
    body = dut.client.response('timg', el('timg:GetMoveOptions', el('timg:VideoSourceToken', text=token)))
    options = path(body, 'timg:MoveOptions')
    if options is None:
        raise CaseFailed('GetMoveOptionsResponse has no MoveOptions')
    return options


def move(token, kind, **fields):
    """A Move request: @kind Absolute (Position, Speed), Relative (Distance, Speed) or Continuous (Speed)."""
    order = {'Absolute': ['Position', 'Speed'], 'Relative': ['Distance', 'Speed'], 'Continuous': ['Speed']}[kind]
    record = el('tt:' + kind, *[el('tt:' + f, text=fields[f]) for f in order if f in fields])
    return el('timg:Move', el('timg:VideoSourceToken', text=token), el('timg:Focus', record))


def move_range(options, kind, field):
    return float_range(options, 'tt:%s/tt:%s' % (kind, field))


def middle(rng):
    return fmt((rng[0] + rng[1]) / 2)


@case('IMAGING-2-1-1', 'IMAGING COMMAND GETMOVEOPTIONS', IMAGING_SPEC)
def get_move_options(dut, warnings):
    require_imaging(dut)
    for token in video_sources(dut):
        o = move_options(dut, token)
        for dotted in ('Absolute/Position', 'Absolute/Speed', 'Relative/Distance', 'Relative/Speed', 'Continuous/Speed'):
            rng = float_range(o, tt(dotted))
            if rng is not None and rng[0] > rng[1]:
                raise CaseFailed('video source %s: GetMoveOptionsResponse has Min greater than Max for %s' % (token, dotted.replace('/', '.')))


def supported_move(dut, warnings, kind, first, with_speed):
    require_imaging(dut)
    for token in video_sources(dut):
        o = move_options(dut, token)
        if path(o, 'tt:' + kind) is None:
            continue
        rng = move_range(o, kind, first)
        dut.client.response('timg', move(token, kind, **{first: middle(rng)}))
        speed = move_range(o, kind, 'Speed')
        if with_speed and speed is not None:
            dut.client.response('timg', move(token, kind, **{first: fmt(rng[0]), 'Speed': middle(speed)}))


@case('IMAGING-2-1-3', 'IMAGING COMMAND ABSOLUTE MOVE', IMAGING_SPEC)
def absolute_move(dut, warnings):
    supported_move(dut, warnings, 'Absolute', 'Position', True)


@case('IMAGING-2-1-5', 'IMAGING COMMAND RELATIVE MOVE', IMAGING_SPEC)
def relative_move(dut, warnings):
    supported_move(dut, warnings, 'Relative', 'Distance', True)


@case('IMAGING-2-1-7', 'IMAGING COMMAND CONTINUOUS MOVE', IMAGING_SPEC)
def continuous_move(dut, warnings):
    require_imaging(dut)
    for token in video_sources(dut):
        o = move_options(dut, token)
        if path(o, 'tt:Continuous') is None:
            continue
        dut.client.response('timg', move(token, 'Continuous', Speed=middle(move_range(o, 'Continuous', 'Speed'))))
        dut.client.response('timg', el('timg:Stop', el('timg:VideoSourceToken', text=token)))


def invalid_move(dut, warnings, kind, first):
    require_imaging(dut)
    for token in video_sources(dut):
        o = move_options(dut, token)
        if path(o, 'tt:' + kind) is None:
            continue
        if first:
            rng = move_range(o, kind, first)
            dut.client.fault('timg', move(token, kind, **{first: invalid_value_for(rng)}), [], warnings)
        speed = move_range(o, kind, 'Speed')
        if speed is not None:
            fields = {'Speed': invalid_value_for(speed)}
            if first:
                fields[first] = middle(move_range(o, kind, first))
            dut.client.fault('timg', move(token, kind, **fields), [], warnings)


@case('IMAGING-2-1-4', 'IMAGING COMMAND ABSOLUTE MOVE – INVALID SETTINGS', IMAGING_SPEC)
def absolute_move_invalid(dut, warnings):
    invalid_move(dut, warnings, 'Absolute', 'Position')


@case('IMAGING-2-1-6', 'IMAGING COMMAND RELATIVE MOVE – INVALID SETTINGS', IMAGING_SPEC)
def relative_move_invalid(dut, warnings):
    invalid_move(dut, warnings, 'Relative', 'Distance')


@case('IMAGING-2-1-8', 'IMAGING COMMAND CONTINUOUS MOVE – INVALID SETTINGS', IMAGING_SPEC)
def continuous_move_invalid(dut, warnings):
    invalid_move(dut, warnings, 'Continuous', None)


@case('IMAGING-2-1-10', 'IMAGING COMMAND MOVE – UNSUPPORTED MOVE', IMAGING_SPEC)
def unsupported_move(dut, warnings):
    require_imaging(dut)
    for token in video_sources(dut):
        o = move_options(dut, token)
        if path(o, 'tt:Absolute') is None:
            dut.client.fault('timg', move(token, 'Absolute', Position='0.5', Speed='0.5'), [], warnings)
        if path(o, 'tt:Relative') is None:
            dut.client.fault('timg', move(token, 'Relative', Distance='0.5', Speed='0.5'), [], warnings)
        if path(o, 'tt:Continuous') is None:
            dut.client.fault('timg', move(token, 'Continuous', Speed='0.5'), [], warnings)


def status_or_fault(dut, warnings, operation):
    """IMAGING-2-1-11 and -2-1-13: the answer, or one of the two faults that the case allows."""
    require_imaging(dut)
    for token in video_sources(dut):
        request = el('timg:' + operation, el('timg:VideoSourceToken', text=token))
        answer = dut.client.call('timg', request)
        if answer.fault is None:
            dut.client.response('timg', request)
            continue
        f = answer.fault
        if f.problems:
            raise CaseFailed('%s: the DUT sent an invalid SOAP 1.2 fault: %s' % (operation, '; '.join(f.problems)))
        if not (f.matches(['env:Receiver', 'ter:ActionNotSupported', 'ter:NoImagingForSource'])
                or f.codes == [q('env:Receiver'), q('ter:ActionNotSupported')]):
            warnings.append('%s for %s: fault %s, expected env:Receiver/ter:ActionNotSupported[/ter:NoImagingForSource]'
                            % (operation, token, f.short()))


@case('IMAGING-2-1-11', 'IMAGING COMMAND GETSTATUS', IMAGING_SPEC)
def get_status(dut, warnings):
    status_or_fault(dut, warnings, 'GetStatus')


@case('IMAGING-2-1-13', 'IMAGING COMMAND STOP', IMAGING_SPEC)
def stop(dut, warnings):
    status_or_fault(dut, warnings, 'Stop')


case('IMAGING-2-1-15', 'IMAGING COMMAND GETMOVEOPTIONS – INVALID VIDEOSOURCETOKEN', IMAGING_SPEC)(
    invalid_token_case('GetMoveOptions'))
case('IMAGING-2-1-16', 'IMAGING COMMAND MOVE – INVALID VIDEOSOURCETOKEN', IMAGING_SPEC)(
    invalid_token_case('Move', [el('timg:Focus', el('tt:Continuous', el('tt:Speed', text='0.5')))]))


def invalid_token_or_not_implemented(operation):
    def run(dut, warnings):
        require_imaging(dut)
        tokens = video_sources(dut)
        token = INVALID_TOKEN
        while token in tokens:
            token += 'X'
        f = dut.client.fault('timg', el('timg:' + operation, el('timg:VideoSourceToken', text=token)), [], warnings)
        if not (f.matches(['env:Sender', 'ter:InvalidArgVal', 'ter:NoSource'])
                or f.codes == [q('env:Receiver'), q('ter:ActionNotSupported')]):
            warnings.append('%s: fault %s, expected env:Sender/ter:InvalidArgVal/ter:NoSource or '
                            'env:Receiver/ter:ActionNotSupported' % (operation, f.short()))
    return run


case('IMAGING-2-1-17', 'IMAGING COMMAND GETSTATUS – INVALID VIDEOSOURCETOKEN', IMAGING_SPEC)(
    invalid_token_or_not_implemented('GetStatus'))
case('IMAGING-2-1-18', 'IMAGING COMMAND STOP – INVALID VIDEOSOURCETOKEN', IMAGING_SPEC)(
    invalid_token_or_not_implemented('Stop'))


# ---- Capabilities ----------------------------------------------------------------------

def imaging_service_capabilities(dut):
    body = dut.client.response('timg', el('timg:GetServiceCapabilities'))
    caps = path(body, 'timg:Capabilities')
    if caps is None:
        raise CaseFailed('GetServiceCapabilitiesResponse has no Capabilities')
    return caps


@case('IMAGING-3-1-1', 'IMAGING SERVICE CAPABILITIES', IMAGING_SPEC)
def imaging_capabilities(dut, warnings):
    require_imaging(dut)
    imaging_service_capabilities(dut)


def capabilities_differ(a, b):
    """Why two capability records differ, or None (attributes compared as xs:boolean)."""
    def norm(v):
        return {'1': 'true', '0': 'false'}.get(v.strip(), v.strip())
    if a.tag != b.tag:
        return 'element %s against %s' % (a.tag, b.tag)
    ka = {k: norm(v) for k, v in a.attrib.items()}
    kb = {k: norm(v) for k, v in b.attrib.items()}
    if ka != kb:
        return 'attributes %s against %s' % (ka, kb)
    if len(a) != len(b):
        return 'children of %s' % a.tag
    for x, y in zip(a, b):
        why = capabilities_differ(x, y)
        if why:
            return why
    return None


def service_capabilities_consistency(dut, namespace, service, request):
    """IMAGING-3-1-2 and MEDIA-8-1-2: GetServices' capabilities equal GetServiceCapabilities'."""
    services = dut.get_services(True)
    entry = services.get(namespace)
    if entry is None:
        raise CaseFailed('GetServicesResponse has no service %s' % namespace)
    listed_caps = path(entry, 'tds:Capabilities')
    own = dut.client.response(service, request)
    own_caps = own[0] if len(own) else None
    if listed_caps is None or len(listed_caps) == 0 or own_caps is None:
        raise CaseFailed('the DUT sent no Capabilities in GetServicesResponse or GetServiceCapabilitiesResponse')
    why = capabilities_differ(listed_caps[0], own_caps)
    if why:
        raise CaseFailed('the DUT sent different Capabilities in GetServicesResponse and in '
                         'GetServiceCapabilitiesResponse: %s' % why)


@case('IMAGING-3-1-2', 'GET SERVICES AND GET IMAGING SERVICE CAPABILITIES CONSISTANCY', IMAGING_SPEC)
def imaging_capabilities_consistency(dut, warnings):
    require_imaging(dut)
    service_capabilities_consistency(dut, 'http://www.onvif.org/ver20/imaging/wsdl', 'timg', el('timg:GetServiceCapabilities'))
