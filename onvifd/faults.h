/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* ws-imaging-onvifd's faults and HTTP refusals (faults.c, the one place that builds them). */
#ifndef WS_IMAGING_ONVIFD_FAULTS_H
#define WS_IMAGING_ONVIFD_FAULTS_H

struct soap;

/* SOAP 1.2 faults with ONVIF's two levels of subcodes ("ter:InvalidArgVal",
 * "ter:NoSource"); @subsubcode may be NULL. Each returns SOAP_FAULT for the handler. */
int onvifd_sender_fault(struct soap *soap, const char *subcode, const char *subsubcode,
                        const char *reason);
int onvifd_receiver_fault(struct soap *soap, const char *subcode, const char *subsubcode,
                          const char *reason);
/* An optional action that this device does not implement: env:Receiver ter:ActionNotSupported. */
int onvifd_not_implemented(struct soap *soap, const char *operation);
/* A request whose body element names no action of any service: env:Sender ter:UnknownAction. */
int onvifd_unknown_action(struct soap *soap, const char *element);
/* The camera's control service did not answer: env:Receiver ter:Action. */
int onvifd_camera_unreachable(struct soap *soap);
/* The Core's generic faults. env:VersionMismatch for an envelope of another SOAP version. */
int onvifd_version_mismatch(struct soap *soap);
/* env:MustUnderstand for a header @element that this device does not process. */
int onvifd_must_understand(struct soap *soap, const char *element);
/* env:Sender ter:NotAuthorized (HTTP 400): authenticated, but not for this operation. */
int onvifd_not_authorized(struct soap *soap);
/* An HTTP refusal with a fault body: 401, 404, 405, 413, 415. Returns @status. */
int onvifd_http_refusal(struct soap *soap, int status, const char *reason);
/* The generic fault for a request gSOAP could not read (from soap->error): WellFormed,
 * TagMismatch, InvalidArgs, InvalidArgVal, UnknownAction, MustUnderstand, VersionMismatch.
 * Its text quotes at most a short prefix of any input. */
int onvifd_request_fault(struct soap *soap);

#endif /* WS_IMAGING_ONVIFD_FAULTS_H */
