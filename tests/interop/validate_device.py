#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Validates device-service answers: our tds: subset around ONVIF's own tt: types, offline.
"""usage: validate_device.py ONVIF_DIR DEVICE_WSDL FILE...

Each FILE is a SOAP 1.2 envelope whose body holds a tds: answer (GetServicesResponse,
GetCapabilitiesResponse, ...). The tds: elements come from DEVICE_WSDL (the server's
device-subset.wsdl), every tt: type from ONVIF_DIR/onvif.xsd, and timg:Capabilities, which
GetServices carries, from ONVIF_DIR/imaging.wsdl; onvif.xsd's web imports are served from
ONVIF_DIR/stubs. Prints one line per body element; exit status 0 when all are valid.
"""
import os
import re
import sys
import tempfile
import warnings
import xml.etree.ElementTree as ET

try:
    import xmlschema
except ImportError:
    sys.exit('validate_device.py: needs python3-xmlschema')

# A heuristic notice about tds:Capabilities (local and global): not a finding about a document.
warnings.filterwarnings('ignore', message='Maybe a not equivalent type table')

SOAP = '{http://www.w3.org/2003/05/soap-envelope}'


def schema_of(wsdl_path, replacements, extra_imports=''):
    text = open(wsdl_path, encoding='utf-8').read()
    schema = re.search(r'<xs:schema .*?</xs:schema>', text, re.S).group(0)
    for old, new in replacements.items():
        schema = schema.replace(old, new)
    # The WSDL declares the prefixes on its root; the schema needs them on its own.
    head = re.match(r'<xs:schema[^>]*>', schema).group(0)
    prefixes = dict(re.findall(r'xmlns:(\w+)="([^"]+)"', text[:text.index('<wsdl:types')]))
    declared = dict(re.findall(r'xmlns:(\w+)="([^"]+)"', head))
    missing = ''.join(' xmlns:%s="%s"' % (p, u) for p, u in prefixes.items() if p not in declared)
    schema = schema.replace(head, head[:-1] + missing + '>' + extra_imports, 1)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + schema


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    onvif_dir, device_wsdl, files = argv[1], argv[2], argv[3:]
    onvif = 'file://' + os.path.abspath(os.path.join(onvif_dir, 'onvif.xsd'))
    work = tempfile.mkdtemp(prefix='onvif-device-validate-')
    imaging = os.path.join(work, 'imaging.xsd')
    with open(imaging, 'w', encoding='utf-8') as f:
        f.write(schema_of(os.path.join(onvif_dir, 'imaging.wsdl'), {'../../../ver10/schema/onvif.xsd': onvif}))
    device = os.path.join(work, 'device.xsd')
    with open(device, 'w', encoding='utf-8') as f:
        f.write(schema_of(device_wsdl, {'../../../ver10/schema/onvif.xsd': onvif},
                          '<xs:import namespace="http://www.onvif.org/ver20/imaging/wsdl" schemaLocation="file://%s"/>'
                          % imaging))
    stubs = os.path.join(onvif_dir, 'stubs')
    locations = {
        'http://www.w3.org/2005/05/xmlmime': os.path.join(stubs, 'xmlmime.xsd'),
        'http://www.w3.org/2003/05/soap-envelope': os.path.join(stubs, 'soap-envelope.xsd'),
        'http://docs.oasis-open.org/wsn/b-2': os.path.join(stubs, 'b-2.xsd'),
        'http://www.w3.org/2004/08/xop/include': os.path.join(stubs, 'xop-include.xsd'),
    }
    schema = xmlschema.XMLSchema11(device, locations=locations, allow='local', defuse='always')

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
            errors = list(schema.iter_errors(doc))
            if errors:
                print('%s: invalid <%s>: %s (at %s)' % (name, doc.tag, errors[0].reason, errors[0].path))
                bad += 1
            else:
                print('%s: valid <%s>' % (name, doc.tag))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
