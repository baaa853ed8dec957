// Entries, preferences and a simulated desktop for the switcher panel and grid tests.
#pragma once

#include "SimFixture.h"
#include "app/settings/Preferences.h"
#include "app/windows/WindowEntry.h"
#include "platform/MemoryDefaultsStore.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <memory>
#include <string>

namespace velmora::test {

// Builds the inputs the switcher tests share: window entries, plain images and synchronous mouse
// events, beside the desktop simulated by the base fixture. Tests hand the entries to a grid or
// panel built on `preferences`, which works on the in-memory store, then read the resulting layout
// and state back.
class SwitcherFixture : public SimFixture {
protected:
    std::shared_ptr<const WindowEntry> entry(
        WindowSnapshot snapshot, std::shared_ptr<RunningApplication> app = {}) {
        if (snapshot.appName.empty())
            snapshot.appName = "Editor";
        return std::make_shared<const WindowEntry>(WindowEntry {std::move(snapshot), {}, std::move(app)});
    }

    // Windows 100, 101, ... titled "Window 0", "Window 1", ...
    WindowEntries windows(int count) {
        WindowEntries list;
        // Three processes take turns, so window 4 gets id 104, pid 11 and the name "App 1".
        for (int i = 0; i < count; ++i)
            list.push_back(entry({.id = static_cast<std::uint32_t>(100 + i),
                .pid = 10 + i % 3,
                .appName = "App " + std::to_string(i % 3),
                .title = "Window " + std::to_string(i)}));
        return list;
    }

    static QImage filled(int width, int height, QColor color) {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(color);
        return image;
    }

    // A mouse event as the window system delivers it, at a local and a global position.
    static void sendMouse(QWidget& widget, QEvent::Type type, QPointF local, QPointF global) {
        // The left button counts as held only in the press; a release names it with nothing held
        // any more.
        QMouseEvent event(type, local, local, global,
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &event);
    }

    // Must stay above `preferences`: members are initialised in declaration order, and that one
    // takes this store.
    std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
    Preferences preferences {defaults, {"en-US"}};
};

} // namespace velmora::test
