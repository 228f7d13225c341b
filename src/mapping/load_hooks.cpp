// SPDX-License-Identifier: LGPL-2.1-or-later
// The shared library's load-time and unload-time hooks: create and destroy the mapping.
#include "mapping/property_map.h"

namespace {

__attribute__((constructor)) void ws_imaging_load()
{
    ws::mapping::init_map();
}

__attribute__((destructor)) void ws_imaging_unload()
{
    ws::mapping::finalize_map();
}

} // namespace
