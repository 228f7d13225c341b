/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The media service of ONVIF's ver20 WSDL (tr2:). */
#include "onvifd.h"

struct tr2__Capabilities2 *onvifd_media2_capabilities(struct soap *soap)
{
    struct tr2__Capabilities2 *c = ONVIFD_NEW(soap, struct tr2__Capabilities2);
    c->ProfileCapabilities = ONVIFD_NEW(soap, struct tr2__ProfileCapabilities);
    c->ProfileCapabilities->MaximumNumberOfProfiles =
        onvifd_int(soap, onvifd_of(soap)->video_sources);
    c->ProfileCapabilities->ConfigurationsSupported = soap_strdup(soap, "VideoSource VideoEncoder");
    c->StreamingCapabilities = ONVIFD_NEW(soap, struct tr2__StreamingCapabilities);
    c->StreamingCapabilities->RTSPStreaming = onvifd_boolean(soap, 0);
    c->StreamingCapabilities->RTPMulticast = onvifd_boolean(soap, 0);
    c->StreamingCapabilities->RTP_USCORERTSP_USCORETCP = onvifd_boolean(soap, 0);
    c->SnapshotUri = onvifd_boolean(soap, 0);
    c->Rotation = onvifd_boolean(soap, 0);
    c->VideoSourceMode = onvifd_boolean(soap, 0);
    c->OSD = onvifd_boolean(soap, 0);
    return c;
}
