// SPDX-License-Identifier: LGPL-2.1-or-later
// tt:Rectangle with its four required attributes held by pointer, as the library fills them.

/// "http://www.onvif.org/ver10/schema":Rectangle: an exposure window's edges.
struct tt__Rectangle
{
  @ float *bottom 1;
  @ float *top 1;
  @ float *right 1;
  @ float *left 1;
};
