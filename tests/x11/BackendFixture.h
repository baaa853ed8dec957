// A fixture for the X11 backend's facilities: the platform under test on the session's display,
// and a connection of the test's own to watch and drive the desktop with bounded waits.
#pragma once

#include "TestClient.h"
#include "ThreadedDispatch.h"
#include "platform/Platform.h"
#include "platform/x11/X11Connection.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace velmora::test {

class BackendFixture : public testing::Test {
protected:
    void SetUp() override;

    Accessibility& ax() { return *platform->accessibility; }
    const PrivateFunctions& functions() { return platform->privateFunctions; }

    // Reads X events of the test's connection (the root's property changes and those of watched
    // windows) until the condition holds; false after the timeout.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);
    // Also wakes waitFor on the window's property and structure changes.
    void watch(xcb_window_t window);

    std::optional<xcb_window_t> activeWindow();
    std::optional<std::uint32_t> currentDesktop();
    bool hasState(xcb_window_t window, xcb_atom_t state);
    // Watches the window and waits until the state is set (or cleared).
    bool waitForState(xcb_window_t window, xcb_atom_t state, bool isSet);
    // True when the window manager stacks `upper` above `lower`.
    bool isAbove(xcb_window_t upper, xcb_window_t lower);
    // Switches the desktop (counted from 0) and waits until the window manager has.
    bool switchDesktop(std::uint32_t desktop);
    void setTitle(xcb_window_t window, const std::string& title);
    // The window's frame as the window manager's own top-level window has it.
    std::optional<Rect> frameOf(xcb_window_t window);
    // The element of the window in the application's "AXWindows".
    AXElement elementOf(pid_t pid, xcb_window_t window);

    ThreadedDispatch dispatch;
    std::optional<Platform> platform;
    std::shared_ptr<x11::X11Connection> x;
};

} // namespace velmora::test
