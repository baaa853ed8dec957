// The switcher panel on a real X server: tools/showpanel over six test windows maps an unmanaged
// panel above them, centred, without taking focus, and shows each window's own image in its cell.
#include "BackendFixture.h"
#include "ChildProcess.h"
#include "platform/x11/X11Windows.h"

#include <array>
#include <csignal>
#include <cstring>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {
namespace {

// What showpanel reports once its panel is painted.
struct ShownPanel {
    xcb_window_t window = 0;
    Rect frame;
    // Where each window's image lies on the screen, by window.
    std::map<std::uint32_t, Rect> images;
};

// Reads showpanel's lines up to "ready"; absent when it does not get there in time.
std::optional<ShownPanel> readShown(int output) {
    ShownPanel shown;
    std::string pending;
    char buffer[512];
    pollfd readable {output, POLLIN, 0};
    while (poll(&readable, 1, 20000) == 1) {
        const ssize_t count = read(output, buffer, sizeof buffer);
        if (count <= 0)
            return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string word;
            line >> word;
            if (word == "ready")
                return shown;
            if (word == "panel") {
                line >> shown.window >> shown.frame.origin.x >> shown.frame.origin.y >> shown.frame.size.width
                    >> shown.frame.size.height;
            } else if (word == "cell") {
                std::uint32_t id = 0;
                Rect cell, image;
                line >> id >> cell.origin.x >> cell.origin.y >> cell.size.width >> cell.size.height >> word;
                if (word == "image") {
                    line >> image.origin.x >> image.origin.y >> image.size.width >> image.size.height;
                    shown.images[id] = image;
                }
            }
        }
    }
    return std::nullopt;
}

class SwitcherPanelX11Test : public BackendFixture {
protected:
    void TearDown() override {
        if (showpanel > 0) {
            kill(showpanel, SIGTERM);
            exitStatusWithin(showpanel, 5s);
        }
        if (output >= 0)
            close(output);
    }

    // The screen's pixel at root coordinates, as 0xRRGGBB.
    std::optional<std::uint32_t> pixel(int x0, int y0) {
        const x11::Reply<xcb_get_image_reply> image(x->get(),
            xcb_get_image(x->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), static_cast<std::int16_t>(x0),
                static_cast<std::int16_t>(y0), 1, 1, ~0u));
        if (!image || xcb_get_image_data_length(image.get()) < 4)
            return std::nullopt;
        const std::uint8_t* data = xcb_get_image_data(image.get());
        return (std::uint32_t {data[2]} << 16) | (std::uint32_t {data[1]} << 8) | data[0];
    }

    pid_t showpanel = -1;
    int output = -1;
};

bool isNear(std::uint32_t a, std::uint32_t b) {
    for (const int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 8)
            return false;
    }
    return true;
}

TEST_F(SwitcherPanelX11Test, MapsAboveTheWindowsCentredWithoutFocusShowingTheirImages) {
    const std::array<std::pair<const char*, std::uint32_t>, 6> windows {
        {{"300x200", 0xd02020}, {"520x300", 0x20a040}, {"640x480", 0x2040d0}, {"220x420", 0xe0c020},
            {"760x220", 0xa030b0}, {"400x400", 0x20b0c0}}};
    std::vector<std::string> options;
    for (const auto& [size, color] : windows) {
        if (!options.empty())
            options.push_back("--next");
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06x", color);
        options.insert(
            options.end(), {"--size", size, "--color", hex, "--title", std::string("window ") + hex});
    }
    TestClient client(options);
    ASSERT_EQ(client.windows().size(), 6u);
    // One of them, not the last one opened, has the keyboard.
    const xcb_window_t active = client.windows()[2];
    ASSERT_TRUE(x11::activateWindow(*x, active));
    ASSERT_TRUE(waitFor([&] { return activeWindow() == active; }));

    showpanel = spawn({VELMORA_SHOWPANEL_PATH, "--seconds", "30"}, &output);
    ASSERT_GT(showpanel, 0);
    const std::optional<ShownPanel> shown = readShown(output);
    ASSERT_TRUE(shown);
    ASSERT_NE(shown->window, 0u);

    // Unmanaged, mapped, and the topmost window of the screen.
    const x11::Reply<xcb_get_window_attributes_reply> attributes(
        x->get(), xcb_get_window_attributes(x->get(), shown->window));
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->override_redirect);
    EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
    const x11::Reply<xcb_query_tree_reply> tree(x->get(), xcb_query_tree(x->get(), x->root()));
    ASSERT_TRUE(tree);
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> viewable;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const x11::Reply<xcb_get_window_attributes_reply> child(
            x->get(), xcb_get_window_attributes(x->get(), children[i]));
        if (child && child->map_state == XCB_MAP_STATE_VIEWABLE)
            viewable.push_back(children[i]);
    }
    ASSERT_FALSE(viewable.empty());
    EXPECT_EQ(viewable.back(), shown->window);

    // Centred on the 1280 × 800 screen, which has no panels.
    EXPECT_LE(std::abs(shown->frame.center().x - 640), 0.5);
    EXPECT_LE(std::abs(shown->frame.center().y - 400), 0.5);

    // The keyboard stays with the window that had it.
    x->sync();
    EXPECT_EQ(activeWindow(), active);
    const x11::Reply<xcb_get_input_focus_reply> focus(x->get(), xcb_get_input_focus(x->get()));
    ASSERT_TRUE(focus);
    EXPECT_NE(focus->focus, shown->window);

    // Each window's colour at the centre of its image in the panel.
    ASSERT_EQ(shown->images.size(), 6u);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto it = shown->images.find(client.windows()[i]);
        ASSERT_NE(it, shown->images.end()) << i;
        const Point centre = it->second.center();
        // The panel's last paint reaches the server on its own connection: give it time to land.
        std::optional<std::uint32_t> seen;
        const bool isShown = waitFor([&] {
            seen = pixel(static_cast<int>(centre.x), static_cast<int>(centre.y));
            return seen && isNear(*seen, windows[i].second);
        });
        ASSERT_TRUE(seen);
        EXPECT_TRUE(isShown) << std::hex << *seen << " for " << windows[i].second;
    }
}

TEST_F(SwitcherPanelX11Test, FitsTheScreenWhereverTheScaleIsSet) {
    // The 1280 × 800 screen at scale 2 is 640 × 400 of Qt's pixels; the panel fits it all the same.
    TestClient client({"--size", "400x300", "--title", "one", "--next", "--size", "400x300", "--title", "two",
        "--next", "--size", "400x300", "--title", "three", "--next", "--size", "400x300", "--title", "four"});
    ASSERT_EQ(client.windows().size(), 4u);
    struct Case {
        const char* environment;
        // The X resources Qt reads its scale from, where the desktop sets it there.
        const char* resources;
        double scale;
    };
    for (const Case& c : {Case {"QT_SCALE_FACTOR=1", nullptr, 1}, Case {"QT_SCALE_FACTOR=1.5", nullptr, 1.5},
             Case {"QT_SCREEN_SCALE_FACTORS=2", nullptr, 2},
             Case {"QT_SCALE_FACTOR=1", "Xft.dpi:\t192\n", 2}}) {
        SCOPED_TRACE(std::string(c.environment) + (c.resources ? " Xft.dpi 192" : ""));
        if (c.resources)
            xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, x->root(), XCB_ATOM_RESOURCE_MANAGER,
                XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(std::strlen(c.resources)), c.resources);
        else
            xcb_delete_property(x->get(), x->root(), XCB_ATOM_RESOURCE_MANAGER);
        x->sync();

        showpanel
            = spawn({"/usr/bin/env", c.environment, VELMORA_SHOWPANEL_PATH, "--seconds", "30"}, &output);
        ASSERT_GT(showpanel, 0);
        const std::optional<ShownPanel> shown = readShown(output);
        ASSERT_TRUE(shown);
        const x11::Reply<xcb_get_geometry_reply> geometry(
            x->get(), xcb_get_geometry(x->get(), static_cast<xcb_window_t>(shown->window)));
        ASSERT_TRUE(geometry);
        // On the screen, centred, and in device pixels as large as Qt laid it out.
        EXPECT_GE(geometry->x, 0);
        EXPECT_GE(geometry->y, 0);
        EXPECT_LE(geometry->x + geometry->width, 1280);
        EXPECT_LE(geometry->y + geometry->height, 800);
        EXPECT_LE(std::abs(geometry->x + geometry->width / 2.0 - 640), 1.5);
        EXPECT_LE(std::abs(geometry->y + geometry->height / 2.0 - 400), 1.5);
        EXPECT_NEAR(geometry->width, shown->frame.width() * c.scale, c.scale);

        kill(showpanel, SIGTERM);
        exitStatusWithin(showpanel, 5s);
        showpanel = -1;
        close(output);
        output = -1;
    }
    xcb_delete_property(x->get(), x->root(), XCB_ATOM_RESOURCE_MANAGER);
}

} // namespace
} // namespace velmora::test
