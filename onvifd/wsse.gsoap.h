// SPDX-License-Identifier: LGPL-2.1-or-later
// The SOAP headers the daemon reads: WS-Security's UsernameToken, nothing else of it.

//gsoap wsse schema namespace: http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd
//gsoap wsse schema elementForm: qualified
//gsoap wsse schema attributeForm: unqualified
//gsoap wsu schema namespace: http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd
//gsoap wsu schema elementForm: qualified
//gsoap wsu schema attributeForm: qualified

/// wsse:Password: the digest (or, refused, the clear text) and its Type.
struct wsse__Password {
    char *__item;
    @char *Type;
};

/// wsse:Nonce: base64 bytes, with an EncodingType that names base64 when present.
struct wsse__EncodedString {
    char *__item;
    @char *EncodingType;
};

struct _wsse__UsernameToken {
    char *Username;
    struct wsse__Password *Password;
    struct wsse__EncodedString *Nonce;
    char *wsu__Created;
    @char *wsu__Id;
};

struct _wsse__Security {
    struct _wsse__UsernameToken *UsernameToken;
};

struct SOAP_ENV__Header {
    mustUnderstand struct _wsse__Security *wsse__Security;
};
