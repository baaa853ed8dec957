// Process entry of Velmora.
#include "app/input/NativeSwitcherGuard.h"
#include "platform/HotKeySwitch.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // A watchdog only waits and restores: no application, no user interface.
    if (velmora::NativeSwitcherGuard::runIfRequested(argc, argv, velmora::makeSymbolicHotKeySwitch))
        return 0;
    // Qt aborts when it finds no display; say so plainly instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("Velmora: no X display to run on (DISPLAY is not set).\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmora");
    std::fputs("Velmora: this build has the keyboard tap, the window list and window focus; the switcher "
               "that joins them is not part of it yet.\n",
        stderr);
    return 0;
}
