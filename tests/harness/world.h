// SPDX-License-Identifier: LGPL-2.1-or-later
// A camera world for one test program: its bus, its simulated camera, its log.
//
// Service detection and the mapping are answered once per process, so each world
// is a program of its own, whose main is:
//
//     int main(int argc, char **argv)
//     {
//         ws::test::World world;
//         world.camera = ws::sim::imagecontrol_model(2);
//         return ws::test::run_world(argc, argv, std::move(world));
//     }
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus_monitor.h"
#include "log_capture.h"
#include "private_bus.h"
#include "simulator.h"

namespace ws::test {

struct World {
    // false: DBUS_SYSTEM_BUS_ADDRESS names a socket where no bus listens.
    bool bus = true;
    // Bus names that are activatable but never run (see PrivateBus::Options).
    std::vector<std::string> activatable;
    // The camera served from before the first test, if any.
    std::optional<sim::CameraModel> camera;
};

// Installs the log capture, starts the world, runs every test and stops the
// world again; returns RUN_ALL_TESTS()'s result.
int run_world(int argc, char **argv, const World &world);

// The running world's parts; the bus and its monitor are null without a bus,
// the simulator without a camera.
PrivateBus *world_bus();
BusMonitor *world_monitor();
sim::SimThread *world_sim();

// A test of a world: starts with an empty log, call log and monitor, and ends by
// checking that GLib itself complained about nothing.
class WorldTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    LogCapture &log() { return LogCapture::instance(); }
    // The world's simulator; fails the test when the world has no camera.
    sim::Simulator &sim();
    BusMonitor &monitor();
};

// Whether GLib has ended @builder: it leaves an ended builder all zeroes.
bool builder_is_ended(const GVariantBuilder *builder);

void PrintTo(const BusMonitor::Call &call, std::ostream *os);

} // namespace ws::test

namespace ws::sim {
void PrintTo(const CallRecord &call, std::ostream *os);
} // namespace ws::sim
