// The settings form's world for one test: a simulated desktop as the platform, fresh preferences
// in English, and helpers that drive widgets as a user does.
#pragma once

#include "app/settings/Preferences.h"
#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace velmora::test {

class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture() {
        desktop.setMisuseHandler([](const std::string& message) { ADD_FAILURE() << "misuse: " << message; });
        Platform::install(desktop.platform());
        preferences
            = std::make_unique<Preferences>(desktop.platform().defaults, std::vector<std::string> {"en-US"});
    }
    ~SettingsFixture() override { Platform::install({}); }

    // Lets the redraws that preference changes schedule run.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // A key press as the platform reports it: Qt's key and the keyboard's native code of the key
    // with this virtual key code.
    static void pressKey(QWidget* target, Qt::Key key, std::uint16_t virtualKeyCode,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(
            QEvent::KeyPress, key, modifiers, sim::SimDesktop::nativeKeyCode(virtualKeyCode), 0, 0);
        QApplication::sendEvent(target, &press);
    }

    sim::SimDesktop desktop;
    std::unique_ptr<Preferences> preferences;
};

} // namespace velmora::test
