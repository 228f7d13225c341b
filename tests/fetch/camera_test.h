// SPDX-License-Identifier: LGPL-2.1-or-later
// The fixture of the image-control world: every test runs against a camera of its own.
#pragma once

#include <memory>

#include "fetch_support.h"

namespace ws::fetch_test {

// The world serves no camera of its own: each test starts a fresh two-source
// image-control camera, so the state one test leaves behind (day/night settings, a
// dropped service) never reaches the next. Service detection still sees the
// image-control service at every first question.
class CameraTest : public test::WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        start(sim::imagecontrol_model(2));
    }

    void TearDown() override
    {
        camera_.reset();
        WorldTest::TearDown();
    }

    // Replaces the camera; the bus traffic of starting it is not the library's.
    void start(sim::CameraModel model)
    {
        camera_.reset();
        camera_ = std::make_unique<sim::SimThread>(std::move(model));
        monitor().clear();
    }

    sim::Simulator &camera() { return camera_->sim(); }

    // Whether video source @video_source (from 1) keeps day/night in the optics service.
    void daynight_in_optics(int video_source, bool in_optics)
    {
        camera().set_ir_cut_param_in_opticsd(video_source, in_optics);
        camera().set_optics(video_source, in_optics, camera().daynight_mode(video_source));
    }

private:
    std::unique_ptr<sim::SimThread> camera_;
};

} // namespace ws::fetch_test
