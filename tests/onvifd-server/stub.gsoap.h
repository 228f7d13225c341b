// SPDX-License-Identifier: LGPL-2.1-or-later
// An interface with no operations: soapcpp2 makes from it the serializers that gSOAP's runtime calls.
