// SPDX-License-Identifier: LGPL-2.1-or-later
// Hand-built snapshots (mapping rows, dictionaries, SOAP context) and readable views of
// the settings record for the tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "holders.h"
#include "onvif_records.h"
#include "ws_imaging.h"
#include "ws_imaging_host.h"

namespace settings_test {

using ws::VariantPtr;

// A value in GVariant text form ("'auto'", "b'auto'", "int64 50"); aborts on a typo.
VariantPtr parse_value(const char *text);

using Rows = std::vector<TimgMappingEntry>;

// The two control services' tables, row for row.
const Rows &imagecontrol_rows();
const Rows &videocontrol_rows();

// @rows with @row in place of the row of the same id, or appended when there is none.
Rows with_row(Rows rows, const TimgMappingEntry &row);

// A snapshot built without a bus. @legacy and @stream are a{sv} texts; null leaves the
// dictionary out. The mapping table points into the snapshot's own copy of @rows.
class Snapshot {
public:
    Snapshot(Rows rows, const char *legacy, const char *stream = nullptr);
    ~Snapshot();
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;

    int get_settings() { return ws_imaging_get_settings(&props, &settings); }

    TimgProps props{};
    ImagingSettings20 settings{};

private:
    Rows rows_;
    GHashTable *mapping_ = nullptr;
};

// Every member the settings record carries, in record order, e.g.
// "Brightness=50 Exposure{Mode=1 ExposureTime=100}". Absent optional members are left
// out; a member the library must never write that is not zero shows as "junk".
std::string describe(const ImagingSettings20 &settings);

// Problems with where the record's memory came from: every record, float and string
// must be on @s, of its record's size, zeroed or not as its allocator makes it, and
// every allocation made on @s must be reachable from the record. Empty when all is well.
std::string audit_allocations(const struct soap *s, const ImagingSettings20 &settings);

} // namespace settings_test
