// SPDX-License-Identifier: LGPL-2.1-or-later
// The interface that soapcpp2 compiles: what wsdl2h made of ONVIF's imaging service and
// our device subset, the event service (events.gsoap.h), plus the namespace of ONVIF's fault subcodes.

#import "onvif.h"

//gsoap ter schema namespace: http://www.onvif.org/ver10/error
#import "wsse.gsoap.h"
#import "events.gsoap.h"
