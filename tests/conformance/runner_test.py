#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The runner's own judgement: which faults it takes for SOAP 1.2 faults, how it builds requests and picks values.
import unittest

import onvif
import imaging_cases as ic

ENVELOPE = ('<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" xmlns:ter="http://www.onvif.org/ver10/error"'
            ' xmlns:other="urn:other"><e:Body>%s</e:Body></e:Envelope>')
CODE = ('<e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>ter:InvalidArgVal</e:Value>'
        '<e:Subcode><e:Value>ter:NoSource</e:Value></e:Subcode></e:Subcode></e:Code>')
REASON = '<e:Reason><e:Text xml:lang="en">no such source</e:Text></e:Reason>'


def fault(body, status=400):
    return onvif.Answer(status, (ENVELOPE % body).encode(), 'GetOptions').fault


def names(e):
    return [c.tag.split('}')[1] for c in e]


class AFaultCheck(unittest.TestCase):
    def test_accepts_a_well_formed_fault_and_reads_its_codes(self):
        f = fault('<e:Fault>%s%s<e:Detail/></e:Fault>' % (CODE, REASON))
        self.assertEqual(f.problems, [])
        self.assertTrue(f.matches(['env:Sender', 'ter:InvalidArgVal', 'ter:NoSource']))
        self.assertFalse(f.matches(['env:Receiver']))
        self.assertEqual(f.short(), 'env:Sender/ter:InvalidArgVal/ter:NoSource')

    def test_resolves_code_prefixes_where_they_are_declared(self):
        # The subcode's prefix is declared on the fault itself, under another name.
        f = fault('<e:Fault xmlns:x="http://www.onvif.org/ver10/error"><e:Code><e:Value>e:Receiver</e:Value>'
                  '<e:Subcode><e:Value>x:ActionNotSupported</e:Value></e:Subcode></e:Code>%s</e:Fault>' % REASON, 500)
        self.assertEqual(f.problems, [])
        self.assertTrue(f.matches(['env:Receiver', 'ter:ActionNotSupported']))

    def test_refuses_faults_that_soap_1_2_does_not_allow(self):
        table = [
            ('no Reason', '<e:Fault>%s</e:Fault>' % CODE, 400, 'env:Reason'),
            ('Reason before Code', '<e:Fault>%s%s</e:Fault>' % (REASON, CODE), 400, 'start with env:Code'),
            ('no xml:lang', '<e:Fault>%s<e:Reason><e:Text>x</e:Text></e:Reason></e:Fault>' % CODE, 400, 'xml:lang'),
            ('not a SOAP code', '<e:Fault><e:Code><e:Value>other:Sender</e:Value></e:Code>%s</e:Fault>' % REASON,
             500, 'fault codes'),
            ('an undeclared subcode prefix',
             '<e:Fault><e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>nope:X</e:Value></e:Subcode></e:Code>'
             '%s</e:Fault>' % REASON, 400, 'undeclared'),
            ('a Sender fault with 500', '<e:Fault>%s%s</e:Fault>' % (CODE, REASON), 500, 'HTTP status 500'),
            ('a Receiver fault with 200',
             '<e:Fault><e:Code><e:Value>e:Receiver</e:Value></e:Code>%s</e:Fault>' % REASON, 200, 'HTTP status 200'),
        ]
        for name, body, status, reason in table:
            with self.subTest(name):
                problems = fault(body, status).problems
                self.assertTrue(any(reason in p for p in problems), problems)


class ASettingsRequest(unittest.TestCase):
    def test_put_makes_records_in_schema_order(self):
        s = onvif.el('tt:ImagingSettings',
                     onvif.el('tt:Exposure', onvif.el('tt:Mode', text='AUTO'), onvif.el('tt:MaxGain', text='9')),
                     onvif.el('tt:Sharpness', text='5'))
        ic.put(s, 'Brightness', '7')
        ic.put(s, 'Exposure/MinGain', '1')
        ic.put(s, 'Extension/Extension/Extension/NoiseReduction/Level', '0.5')
        ic.put(s, 'Extension/ImageStabilization/Mode', 'ON')
        self.assertEqual(names(s), ['Brightness', 'Exposure', 'Sharpness', 'Extension'])
        self.assertEqual(names(onvif.path(s, 'tt:Exposure')), ['Mode', 'MinGain', 'MaxGain'])
        self.assertEqual(names(onvif.path(s, 'tt:Extension')), ['ImageStabilization', 'Extension'])
        self.assertEqual(onvif.text(s, 'tt:Extension/tt:Extension/tt:Extension/tt:NoiseReduction/tt:Level'), '0.5')

    def test_prune_drops_settings_without_options(self):
        s = onvif.el('tt:ImagingSettings', onvif.el('tt:Brightness', text='5'),
                     onvif.el('tt:Exposure', onvif.el('tt:Mode', text='AUTO'), onvif.el('tt:MinGain', text='1')),
                     onvif.el('tt:Extension', onvif.el('tt:ImageStabilization', onvif.el('tt:Mode', text='ON'))))
        o = onvif.el('tt:ImagingOptions', onvif.el('tt:Exposure', onvif.el('tt:Mode', text='AUTO')))
        p = ic.prune(s, o)
        self.assertEqual(names(p), ['Exposure'])
        self.assertEqual(names(onvif.path(p, 'tt:Exposure')), ['Mode'])


class AValuePick(unittest.TestCase):
    def test_picks_a_value_other_than_current_inside_the_bounds(self):
        table = [
            ((0, 100), 40, None, None, 100),
            ((0, 100), 100, None, None, 50),
            ((1, 30), 30, None, None, 15),
            ((20, 66666), 50, None, 16666, 16666),   # a minimum stays at or below the maximum
            ((20, 66666), 16666, 16666, None, 66666),
            ((0, 1), 1, None, None, 0.5),
        ]
        for rng, current, lo, hi, want in table:
            with self.subTest(rng=rng, current=current, lo=lo, hi=hi):
                got = ic.pick(rng, current, lo=lo, hi=hi)
                self.assertEqual(got, want)
                self.assertNotEqual(got, current)

    def test_reads_durations(self):
        for text, seconds in (('PT10S', 10), ('PT1M30.5S', 90.5), ('P1DT1H', 90000), ('-PT2S', -2), ('PT', None), ('10', None)):
            with self.subTest(text):
                self.assertEqual(ic.parse_duration(text), seconds)

    def test_compares_read_backs_within_the_cameras_rounding(self):
        self.assertTrue(ic.same('72', '72.0'))
        self.assertTrue(ic.same('0.3', '0.30000001'))
        self.assertTrue(ic.same('50', '50.4', span=100))
        self.assertFalse(ic.same('50', '51', span=100))
        self.assertTrue(ic.same('PT1M', 'PT60S'))
        self.assertFalse(ic.same('ON', 'OFF'))


if __name__ == '__main__':
    unittest.main(verbosity=2)
