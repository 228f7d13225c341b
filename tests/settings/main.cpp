// SPDX-License-Identifier: LGPL-2.1-or-later
// Test program entry: the log capture goes in before GoogleTest runs anything.
#include <gtest/gtest.h>

#include "log_capture.h"

int main(int argc, char **argv)
{
    ws::test::LogCapture::instance();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
