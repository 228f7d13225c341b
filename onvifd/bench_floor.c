/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The floor of bench/onvifd: one answer, prepared at start, for every request, through the
 * same transport and pool but without gSOAP's parser, the library or the bus. */
#include <string.h>

#include "context.h"
#include "stdsoap2.h"

/* Has to run before onvifd_bench_floor_serve(), which sends floor_answer as it finds it. The
   string is allocated here and released by onvifd_clear(). */
void onvifd_bench_floor_prepare(Onvifd *d)
{
    /* An array, not a pointer, so that sizeof below yields the text's length plus its terminating
       NUL. */
    static const char body[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\">"
        "<SOAP-ENV:Body><timg:GetImagingSettingsResponse><timg:ImagingSettings>"
        "<tt:BacklightCompensation><tt:Mode>OFF</tt:Mode></tt:BacklightCompensation>"
        "<tt:Brightness>50</tt:Brightness><tt:ColorSaturation>50</tt:ColorSaturation>"
        "<tt:Contrast>50</tt:Contrast><tt:Exposure><tt:Mode>AUTO</tt:Mode></tt:Exposure>"
        "<tt:IrCutFilter>AUTO</tt:IrCutFilter><tt:Sharpness>50</tt:Sharpness>"
        "<tt:WideDynamicRange><tt:Mode>OFF</tt:Mode></tt:WideDynamicRange>"
        "<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode></tt:WhiteBalance>"
        "</timg:ImagingSettings></timg:GetImagingSettingsResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
    /* Content-Length counts the body alone, without the NUL; on a kept-alive connection the client
       finds the answer's end by it. */
    d->floor_answer =
        g_strdup_printf("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                        "Content-Length: %zu\r\nConnection: keep-alive\r\n\r\n%s",
                        sizeof body - 1, body);
    /* Headers and body together, measured once so that no request pays for a strlen(). */
    d->floor_answer_len = strlen(d->floor_answer);
}

/* Hands the bytes straight to the fsend callback, past gSOAP's serializer and output buffer, and
   returns the callback's result unchanged. */
int onvifd_bench_floor_serve(struct soap *soap)
{
    const Onvifd *d = onvifd_of(soap);
    return soap->fsend(soap, d->floor_answer, d->floor_answer_len);
}
