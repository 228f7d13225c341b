// SPDX-License-Identifier: LGPL-2.1-or-later
// Starting and stopping a test program's camera world.
#include "world.h"

#include <gmock/gmock.h>

#include <cstring>
#include <iostream>
#include <memory>

namespace ws::test {

namespace {

// Owns the bus, bus monitor and simulated camera that the tests of one program share, in three
// pointers that the accessors and WorldTest read. run_world() sets the bus address in the
// environment before it starts the camera and the tests, and takes everything down after the last
// test. A pointer stays null when the world leaves that part out. The parts run on from test to
// test, and SetUp() clears only what they have recorded or been told.
std::unique_ptr<PrivateBus> the_bus;
std::unique_ptr<BusMonitor> the_monitor;
std::unique_ptr<sim::SimThread> the_sim;

} // namespace

int run_world(int argc, char **argv, const World &world)
{
    LogCapture::instance();
    ::testing::InitGoogleMock(&argc, argv);
    int result = 1;
    try {
        if (world.bus) {
            PrivateBus::Options options;
            options.activatable = world.activatable;
            the_bus = std::make_unique<PrivateBus>(options);
            the_bus->export_as_system_bus();
            the_monitor = std::make_unique<BusMonitor>(the_bus->address());
        } else {
            g_setenv("DBUS_SYSTEM_BUS_ADDRESS", PrivateBus::unreachable_address().c_str(), TRUE);
        }
        // By now DBUS_SYSTEM_BUS_ADDRESS is set in either case, to the private bus or to an
        // address without one.
        if (world.camera)
            the_sim = std::make_unique<sim::SimThread>(*world.camera);
        result = RUN_ALL_TESTS();
    } catch (const std::exception &e) {
        std::cerr << "camera world: " << e.what() << std::endl;
        result = 1;
    }
    // This runs after an exception too. The bus goes last because the monitor was made on its
    // address; reset() on a null pointer does nothing.
    the_sim.reset();
    the_monitor.reset();
    the_bus.reset();
    return result;
}

PrivateBus *world_bus()
{
    return the_bus.get();
}

BusMonitor *world_monitor()
{
    return the_monitor.get();
}

sim::SimThread *world_sim()
{
    return the_sim.get();
}

void WorldTest::SetUp()
{
    if (the_sim) {
        the_sim->sim().clear_calls();
        the_sim->sim().clear_scripts();
    }
    if (the_monitor)
        the_monitor->clear();
    log().clear();
}

void WorldTest::TearDown()
{
    EXPECT_THAT(log().domain_criticals(), ::testing::IsEmpty());
}

sim::Simulator &WorldTest::sim()
{
    // A test that asks for a missing camera gets an exception, which GoogleTest reports as that
    // test's failure, instead of a null dereference.
    if (!the_sim)
        throw std::logic_error("this world has no camera");
    return the_sim->sim();
}

BusMonitor &WorldTest::monitor()
{
    if (!the_monitor)
        throw std::logic_error("this world has no bus");
    return *the_monitor;
}

bool builder_is_ended(const GVariantBuilder *builder)
{
    static const GVariantBuilder zero = {};
    // All bytes are compared, so a single nonzero one means that the builder is still in use.
    return std::memcmp(builder, &zero, sizeof zero) == 0;
}

void PrintTo(const BusMonitor::Call &call, std::ostream *os)
{
    *os << call.sender << " -> " << call.destination << " " << call.path << " "
        << call.interface << "." << call.member;
}

} // namespace ws::test

namespace ws::sim {

void PrintTo(const CallRecord &call, std::ostream *os)
{
    // Both branches yield a newly allocated string, so CharPtr can free either; a call without
    // arguments prints as "()".
    ws::CharPtr args(call.args ? g_variant_print(call.args.get(), TRUE) : g_strdup("()"));
    *os << call.service << " " << call.path << " " << call.interface << "." << call.member << " "
        << args.get();
}

} // namespace ws::sim
