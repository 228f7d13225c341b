// SPDX-License-Identifier: LGPL-2.1-or-later
// Our stand-in for WS-BaseNotification: the two types that onvif.xsd names, as open content.

//gsoap wsnt schema namespace: http://docs.oasis-open.org/wsn/b-2
//gsoap wsnt schema form: qualified

/// "http://docs.oasis-open.org/wsn/b-2":FilterType
typedef struct wsnt__FilterType
{
  $ int __size;
  _XML *__any;
} wsnt__FilterType;

/// "http://docs.oasis-open.org/wsn/b-2":NotificationMessageHolderType
typedef struct wsnt__NotificationMessageHolderType
{
  $ int __size;
  _XML *__any;
} wsnt__NotificationMessageHolderType;
