// SPDX-License-Identifier: LGPL-2.1-or-later
// A second creation of the process-wide mapping while one exists.
#include <gmock/gmock.h>

#include "mapping_tables.h"
#include "world.h"

namespace {

class AMappingInit : public ws::test::WorldTest {};

// Replacing the table would leak the filled one and free it under a reader's feet.
TEST_F(AMappingInit, KeepsTheFilledTableThatIsThere)
{
    GHashTable *before = nullptr;
    quvo_onvif_get_map(&before);
    ASSERT_NE(before, nullptr);

    quvo_onvif_init_map();

    GHashTable *after = nullptr;
    quvo_onvif_get_map(&after);
    EXPECT_EQ(after, before);
    ws::test::expect_mapping(after, ws::test::IMAGECONTROL_ROWS);
    EXPECT_THAT(log().entries(), ::testing::IsEmpty());
}

} // namespace
