#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Validates the daemon's answers offline against ONVIF's own WSDLs: device, media and imaging.
"""usage: validate_device.py SPECS_DIR STUBS_DIR FILE...

Each FILE is a SOAP 1.2 envelope whose body holds an answer of the device (tds:), media
(trt:) or imaging (timg:) service. The messages' schemas are the ones inside ONVIF's
devicemgmt.wsdl, media.wsdl and imaging.wsdl in SPECS_DIR (ONVIF's specification tree),
every tt: type comes from its onvif.xsd, and onvif.xsd's four web imports are served from
STUBS_DIR, our stand-ins. XSD 1.1 rules: onvif.xsd breaks XSD 1.0's unique-particle rule in
places that these answers do not use. Faults are skipped. Prints one line per body element;
exit status 0 when all are valid.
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

# A heuristic notice about elements declared both locally and globally: not a finding.
warnings.filterwarnings('ignore', message='Maybe a not equivalent type table')

SOAP = '{http://www.w3.org/2003/05/soap-envelope}'
WSDLS = {
    'http://www.onvif.org/ver10/device/wsdl': 'wsdl/ver10/device/wsdl/devicemgmt.wsdl',
    'http://www.onvif.org/ver10/media/wsdl': 'wsdl/ver10/media/wsdl/media.wsdl',
    'http://www.onvif.org/ver20/imaging/wsdl': 'wsdl/ver20/imaging/wsdl/imaging.wsdl',
}


def schema_of(wsdl_path, onvif_url, extra_imports=''):
    """The xs:schema inside a WSDL, standing alone: onvif.xsd by absolute URL, the
    prefixes that the WSDL declares on its root declared on the schema as well."""
    with open(wsdl_path, encoding='utf-8') as f:
        text = f.read()
    schema = re.search(r'<xs:schema .*?</xs:schema>', text, re.S).group(0)
    schema = schema.replace('../../../ver10/schema/onvif.xsd', onvif_url)
    head = re.match(r'<xs:schema[^>]*>', schema).group(0)
    prefixes = dict(re.findall(r'xmlns:(\w+)="([^"]+)"', text[:text.index('<wsdl:types')]))
    declared = dict(re.findall(r'xmlns:(\w+)="([^"]+)"', head))
    missing = ''.join(' xmlns:%s="%s"' % (p, u) for p, u in prefixes.items() if p not in declared)
    schema = schema.replace(head, head[:-1] + missing + '>' + extra_imports, 1)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + schema


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    specs_dir, stubs_dir, files = argv[1], argv[2], argv[3:]
    onvif_url = 'file://' + os.path.abspath(os.path.join(specs_dir, 'wsdl/ver10/schema/onvif.xsd'))
    work = tempfile.mkdtemp(prefix='onvif-validate-')
    paths = {}
    for ns, wsdl in WSDLS.items():
        # The device service's GetServices carries the other services' capabilities.
        extra = ''
        if ns.endswith('device/wsdl'):
            extra = ''.join('<xs:import namespace="%s" schemaLocation="file://%s"/>'
                            % (other, os.path.join(work, os.path.basename(w) + '.xsd'))
                            for other, w in WSDLS.items() if other != ns)
        path = os.path.join(work, os.path.basename(wsdl) + '.xsd')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(schema_of(os.path.join(specs_dir, wsdl), onvif_url, extra))
        paths[ns] = path
    locations = {
        'http://www.w3.org/2005/05/xmlmime': os.path.join(stubs_dir, 'xmlmime.xsd'),
        'http://www.w3.org/2003/05/soap-envelope': os.path.join(stubs_dir, 'soap-envelope.xsd'),
        'http://docs.oasis-open.org/wsn/b-2': os.path.join(stubs_dir, 'b-2.xsd'),
        'http://www.w3.org/2004/08/xop/include': os.path.join(stubs_dir, 'xop-include.xsd'),
    }
    device = 'http://www.onvif.org/ver10/device/wsdl'
    schema = xmlschema.XMLSchema11(paths[device], locations=locations, allow='local', defuse='always')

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
