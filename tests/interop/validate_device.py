#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Validates the daemon's answers offline against ONVIF's own WSDLs: device, media and imaging.
"""usage: validate_device.py SPECS_DIR STUBS_DIR FILE...

Each FILE is a SOAP 1.2 envelope whose body holds an answer of the device (tds:), media
(trt:) or imaging (timg:) service, checked with the tests' one schema validator
(wstest.schema: the messages' schemas inside ONVIF's WSDLs in SPECS_DIR, onvif.xsd's four web
imports served from STUBS_DIR, our stand-ins). Faults are skipped. Prints one line per body
element; exit status 0 when all are valid.
"""
import sys
import warnings
import xml.etree.ElementTree as ET

try:
    import xmlschema  # noqa: F401
except ImportError:
    sys.exit('validate_device.py: needs python3-xmlschema')

from wstest.schema import EVENT_STUBS, Schemas  # noqa: E402

# A heuristic notice about elements declared both locally and globally: not a finding.
warnings.filterwarnings('ignore', message='Maybe a not equivalent type table')

SOAP = '{http://www.w3.org/2003/05/soap-envelope}'


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    specs_dir, stubs_dir, files = argv[1], argv[2], argv[3:]
    schemas = Schemas(specs_dir, stubs_dir, EVENT_STUBS)
    bad = 0
    for name in files:
        try:
            root = ET.parse(name).getroot()
        except ET.ParseError as e:
            print('%s: not well-formed: %s' % (name, e))
            bad += 1
            continue
        body = root.find(SOAP + 'Body') if root.tag == SOAP + 'Envelope' else None
        docs = list(body) if body is not None else []
        if not docs:
            print('%s: no SOAP 1.2 envelope with a body element' % name)
            bad += 1
        for doc in docs:
            if doc.tag == SOAP + 'Fault':
                continue
            error = schemas.errors(doc)
            if error:
                print('%s: invalid <%s>: %s' % (name, doc.tag, error))
                bad += 1
            else:
                print('%s: valid <%s>' % (name, doc.tag))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
