// SPDX-License-Identifier: LGPL-2.1-or-later
// A capture of every GLib log message the test program emits, for whole-string checks.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace settings_test {

// Installs the capture as GLib's log writer; main() calls it once, before any test.
void install_log_capture();

// The messages logged since the last call, each as "LEVEL [DOMAIN] MESSAGE" with the
// domain left out when the message has none, e.g.
// "critical get_soap_float: assertion 's != NULL' failed".
std::vector<std::string> take_logs();

// A precondition report as the capture renders it: critical level, default domain.
std::string report(const std::string &function, const std::string &expression);

} // namespace settings_test
