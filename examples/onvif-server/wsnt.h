// SPDX-License-Identifier: LGPL-2.1-or-later
// The two WS-BaseNotification types that onvif.xsd names, as open content: imaging uses neither.

//gsoap wsnt schema namespace: http://docs.oasis-open.org/wsn/b-2
//gsoap wsnt schema form: qualified

/// "http://docs.oasis-open.org/wsn/b-2":FilterType
struct wsnt__FilterType
{
  $ int __size;
  _XML *__any;
};

/// "http://docs.oasis-open.org/wsn/b-2":NotificationMessageHolderType
struct wsnt__NotificationMessageHolderType
{
  $ int __size;
  _XML *__any;
};
