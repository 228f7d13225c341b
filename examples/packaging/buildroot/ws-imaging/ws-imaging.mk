# SPDX-License-Identifier: LGPL-2.1-or-later
################################################################################
#
# ws-imaging (example: set WS_IMAGING_SITE to your copy of the tree)
#
################################################################################

WS_IMAGING_VERSION = 0.1.0
WS_IMAGING_SITE = https://git.example.org/ws-imaging.git
WS_IMAGING_SITE_METHOD = git
WS_IMAGING_LICENSE = LGPL-2.1+
WS_IMAGING_LICENSE_FILES = LICENSE
WS_IMAGING_INSTALL_STAGING = YES
WS_IMAGING_DEPENDENCIES = host-pkgconf libglib2

# README's firmware configure line: the library, its header, its .pc file; nothing else.
WS_IMAGING_CONF_OPTS = -Dtests=false -Dtools=false -Dsimulator=false -Donvifd=disabled

$(eval $(meson-package))
