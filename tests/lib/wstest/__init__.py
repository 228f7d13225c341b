# SPDX-License-Identifier: LGPL-2.1-or-later
# What the tests that start a camera world share: the launcher (world), SOAP envelopes,
# UsernameTokens and a raw HTTP client (soap), and ONVIF's message schemas (schema).
