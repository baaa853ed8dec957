// Process entry of Velmora.
#include "app/NativeSwitcherGuard.h"
#include "platform/HotKeySwitch.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // A watchdog only waits and restores: no application, no user interface.
    if (velmora::NativeSwitcherGuard::runIfRequested(argc, argv, velmora::makeSymbolicHotKeySwitch))
        return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmora");
    std::fputs("Velmora: the switcher itself arrives with the platform and application layers.\n", stderr);
    return 0;
}
