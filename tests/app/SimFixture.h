// A simulated desktop installed as the platform for the length of one test.
#pragma once

#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

namespace velmora::test {

class SimFixture : public ::testing::Test {
protected:
    SimFixture() {
        desktop.setMisuseHandler([](const std::string& message) { ADD_FAILURE() << "misuse: " << message; });
    }
    void SetUp() override { install(); }
    void TearDown() override { Platform::install({}); }

    // Again after changing which private functions are present.
    void install() { Platform::install(desktop.platform()); }

    sim::SimDesktop desktop;
};

} // namespace velmora::test
