// SPDX-License-Identifier: LGPL-2.1-or-later
// The image-control world: a private bus on which each test serves its own camera.
#include "world.h"

int main(int argc, char **argv)
{
    return ws::test::run_world(argc, argv, ws::test::World{});
}
