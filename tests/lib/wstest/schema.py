# SPDX-License-Identifier: LGPL-2.1-or-later
# ONVIF's message schemas, read offline from the WSDLs, for checking that an answer is valid.
import os
import re
import tempfile

try:
    import xmlschema
except ImportError:  # the runner says why it cannot check answers
    xmlschema = None

# The services' WSDLs, relative to ONVIF's wsdl/ folder, by target namespace.
WSDLS = {
    'http://www.onvif.org/ver10/device/wsdl': 'ver10/device/wsdl/devicemgmt.wsdl',
    'http://www.onvif.org/ver10/media/wsdl': 'ver10/media/wsdl/media.wsdl',
    'http://www.onvif.org/ver20/media/wsdl': 'ver20/media/wsdl/media.wsdl',
    'http://www.onvif.org/ver20/imaging/wsdl': 'ver20/imaging/wsdl/imaging.wsdl',
}

# onvif.xsd's imports from the web, and the file name of each local stand-in.
WEB_IMPORTS = {
    'http://www.w3.org/2005/05/xmlmime': 'xmlmime.xsd',
    'http://www.w3.org/2003/05/soap-envelope': 'soap-envelope.xsd',
    'http://docs.oasis-open.org/wsn/b-2': 'b-2.xsd',
    'http://www.w3.org/2004/08/xop/include': 'xop-include.xsd',
}

# The event service's WSDL, checked when the stand-ins for its web imports are given
# (EVENT_STUBS holds them).
EVENT_STUBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'event-stubs')
EVENTS_WSDL = ('http://www.onvif.org/ver10/events/wsdl', 'ver10/events/wsdl/event.wsdl')
EVENT_IMPORTS = {
    'http://docs.oasis-open.org/wsn/b-2': 'b-2.xsd',
    'http://docs.oasis-open.org/wsn/t-1': 't-1.xsd',
    'http://www.w3.org/2005/08/addressing': 'ws-addr.xsd',
}


class Schemas:
    """Validates the elements of the device, media (ver10 and ver20) and imaging messages.

    @onvif_specs is ONVIF's specification tree (the folder holding wsdl/), @imports the folder
    holding the stand-ins for onvif.xsd's web imports. With @event_imports, the folder of fuller
    stand-ins for WS-BaseNotification, WS-Topics and WS-Addressing, the event service's
    messages are checked too (that b-2.xsd replaces the one in @imports).
    """

    def __init__(self, onvif_specs, imports, event_imports=None):
        if xmlschema is None:
            raise RuntimeError('python3-xmlschema is not installed')
        # Absolute: the schemas written to a scratch folder name these files.
        onvif_specs, imports = os.path.abspath(onvif_specs), os.path.abspath(imports)
        wsdl_dir = os.path.join(onvif_specs, 'wsdl')
        onvif_xsd = os.path.join(wsdl_dir, 'ver10', 'schema', 'onvif.xsd')
        for path in [onvif_xsd] + [os.path.join(wsdl_dir, w) for w in WSDLS.values()]:
            if not os.path.isfile(path):
                raise RuntimeError(f'ONVIF\'s {path} is missing')
        locations = {}
        for ns, name in WEB_IMPORTS.items():
            path = os.path.join(imports, name)
            if not os.path.isfile(path):
                raise RuntimeError(f'the stand-in {path} for {ns} is missing')
            locations[ns] = path
        wsdls = dict(WSDLS)
        if event_imports:
            event_imports = os.path.abspath(event_imports)
            for ns, name in EVENT_IMPORTS.items():
                path = os.path.join(event_imports, name)
                if not os.path.isfile(path):
                    raise RuntimeError(f'the stand-in {path} for {ns} is missing')
                locations[ns] = path
            wsdls[EVENTS_WSDL[0]] = EVENTS_WSDL[1]
            if not os.path.isfile(os.path.join(wsdl_dir, EVENTS_WSDL[1])):
                raise RuntimeError(f'ONVIF\'s {EVENTS_WSDL[1]} is missing')
        self._work = tempfile.TemporaryDirectory(prefix='ws-conformance-xsd-')
        imports_xml = []
        for ns, rel in wsdls.items():
            with open(os.path.join(wsdl_dir, rel), encoding='utf-8') as f:
                wsdl = f.read()
            # The WSDL's one embedded schema, with its relative import of onvif.xsd made absolute.
            text = re.search(r'<xs:schema\b.*?</xs:schema>', wsdl, re.S).group(0)
            text = re.sub(r'schemaLocation="[^"]*onvif\.xsd"', f'schemaLocation="{onvif_xsd}"', text)
            # The event WSDL's imports from the web, from their stand-ins.
            text = re.sub(r'<xs:import namespace="([^"]*)" schemaLocation="http[^"]*"',
                          lambda m: '<xs:import namespace="%s" schemaLocation="%s"' % (
                              m.group(1), locations.get(m.group(1), 'missing')), text)
            # The schema inherits the namespace declarations of the WSDL's root element.
            root_tag = re.search(r'<(?:\w+:)?definitions\b[^>]*>', wsdl, re.S).group(0)
            schema_tag = text[:text.index('>')]
            inherited = ''.join(f' {d}' for d in re.findall(r'xmlns:\w+="[^"]*"', root_tag)
                                if d.split('=')[0] + '=' not in schema_tag)
            text = text.replace('<xs:schema', '<xs:schema' + inherited, 1)
            # Named by the whole path: both media services' WSDLs are media.wsdl.
            path = os.path.join(self._work.name, rel.replace('/', '_') + '.xsd')
            with open(path, 'w', encoding='utf-8') as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n' + text)
            imports_xml.append(f'<xs:import namespace="{ns}" schemaLocation="{path}"/>')
        top = os.path.join(self._work.name, 'all.xsd')
        with open(top, 'w', encoding='utf-8') as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">'
                    + ''.join(imports_xml) + '</xs:schema>')
        # XSD 1.1: onvif.xsd breaks XSD 1.0's unique-particle rule in places that no message
        # here uses.
        self._schema = xmlschema.XMLSchema11(top, locations=locations, allow='local', defuse='always')

    def errors(self, element):
        """The first reason @element (an ElementTree element) is invalid, or None."""
        try:
            self._schema.validate(element)
        except xmlschema.XMLSchemaValidationError as e:
            return (e.reason or str(e)).strip().splitlines()[0]
        except xmlschema.XMLSchemaException as e:
            return str(e).strip().splitlines()[0]
        return None
