# SPDX-License-Identifier: LGPL-2.1-or-later
# Example recipe: the ws-imaging library alone, as a camera's firmware image ships it.
# Copy it into a layer of your own and point SRC_URI and SRCREV at your copy of the tree.
SUMMARY = "ONVIF Imaging service support for camera web-service daemons"
DESCRIPTION = "The library that a camera's ONVIF web-service daemon links to serve the \
ONVIF Imaging service over the camera's image-control and optics daemons on D-Bus."
LICENSE = "LGPL-2.1-or-later"
LIC_FILES_CHKSUM = "file://LICENSE;md5=4fbd65380cdd255951079008b364516c"

SRC_URI = "git://git.example.org/ws-imaging.git;protocol=https;branch=main"
SRCREV = "${AUTOREV}"
PV = "0.1.0+git${SRCPV}"
S = "${WORKDIR}/git"

DEPENDS = "glib-2.0"

inherit meson pkgconfig

# README's firmware configure line: the library, its header, its .pc file; nothing else.
EXTRA_OEMESON = "-Dtests=false -Dtools=false -Dsimulator=false -Donvifd=disabled"

# libws-imaging leaves the SOAP allocators and the media and focus calls undefined: the
# daemon that links it provides them.
INSANE_SKIP:${PN} += "undefined-symbols"
