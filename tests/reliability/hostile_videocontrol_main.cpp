// SPDX-License-Identifier: LGPL-2.1-or-later
// The hostile video-control world: a private bus on which each test serves its own camera.
#include "hostile_support.h"

namespace ws::reliability {

sim::CameraModel program_camera()
{
    return sim::videocontrol_model(1);
}

} // namespace ws::reliability

int main(int argc, char **argv)
{
    return ws::test::run_world(argc, argv, ws::test::World{});
}
