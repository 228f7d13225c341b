#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Generates the server's gSOAP serializers from ONVIF's schema files at build time.
"""usage: generate.py ONVIF_DIR SOURCE_DIR GSOAP_SHARE WSDL2H SOAPCPP2 OUT_DIR

ONVIF_DIR holds ONVIF's onvif.xsd, common.xsd and imaging.wsdl, which are read where
they are: OUT_DIR/schema gets symbolic links laid out as imaging.wsdl's import expects
(ver20/imaging/wsdl/ beside ver10/schema/), with our device-subset.wsdl in
ver10/device/wsdl/. wsdl2h turns both WSDLs into OUT_DIR/onvif.h with a copy of gSOAP's
typemap.dat in which WS-BaseNotification counts as imported (our wsnt.h) rather than
fetched, plus our typemap.dat; soapcpp2 then writes the C serializers and the request
dispatcher into OUT_DIR.
"""
import os
import re
import subprocess
import sys


def link(target, name):
    os.makedirs(os.path.dirname(name), exist_ok=True)
    if os.path.lexists(name):
        os.remove(name)
    os.symlink(os.path.abspath(target), name)


def run(argv):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout)
        sys.exit('generate.py: %s failed with status %d' % (os.path.basename(argv[0]), done.returncode))


def main(argv):
    if len(argv) != 7:
        sys.exit(__doc__)
    onvif_dir, source_dir, gsoap_share, wsdl2h, soapcpp2, out_dir = argv[1:]
    tree = os.path.join(out_dir, 'schema')
    for name in ('onvif.xsd', 'common.xsd'):
        link(os.path.join(onvif_dir, name), os.path.join(tree, 'ver10', 'schema', name))
    imaging = os.path.join(tree, 'ver20', 'imaging', 'wsdl', 'imaging.wsdl')
    link(os.path.join(onvif_dir, 'imaging.wsdl'), imaging)
    device = os.path.join(tree, 'ver10', 'device', 'wsdl', 'device-subset.wsdl')
    link(os.path.join(source_dir, 'device-subset.wsdl'), device)

    with open(os.path.join(gsoap_share, 'WS', 'typemap.dat'), encoding='utf-8') as f:
        typemap = f.read()
    typemap, n = re.subn(r'(?m)^wsnt\s*=.*$', 'wsnt = <http://docs.oasis-open.org/wsn/b-2>', typemap)
    if n != 1:
        sys.exit("generate.py: gSOAP's typemap.dat has no single line for the wsnt prefix")
    with open(os.path.join(source_dir, 'typemap.dat'), encoding='utf-8') as f:
        typemap += '\n' + f.read()
    typemap_path = os.path.join(out_dir, 'typemap.dat')
    with open(typemap_path, 'w', encoding='utf-8') as f:
        f.write(typemap)

    header = os.path.join(out_dir, 'onvif.h')
    run([wsdl2h, '-c', '-O4', '-L', '-t', typemap_path, '-o', header, device, imaging])
    import_path = ':'.join([source_dir, out_dir, os.path.join(gsoap_share, 'import')])
    run([soapcpp2, '-c', '-S', '-L', '-x', '-d', out_dir, '-I', import_path,
         os.path.join(source_dir, 'onvifd.gsoap.h')])


if __name__ == '__main__':
    main(sys.argv)
