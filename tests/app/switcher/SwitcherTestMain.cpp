// Runs the switcher panel tests in a widget application on Qt's offscreen platform.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string_view>

int main(int argc, char** argv) {
    // Offscreen, with the options given (a screen configuration), whatever display there is.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string_view(platform).substr(0, 9) != "offscreen")
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("VELMORA_SOLID_PANEL");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
