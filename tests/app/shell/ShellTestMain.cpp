// Runs the shell and permission tests on Qt's offscreen platform. The executable is also the
// watchdog that the built-in switcher guard starts, and the program that the relaunch test restarts.
#include "app/input/NativeSwitcherGuard.h"
#include "app/shell/AppRelauncher.h"

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Set by the relaunch test: every start of the program notes where it runs from and with which
// arguments, and the first one relaunches. Read from the environment, so that a relaunch that lost
// its arguments still never runs the tests again.
constexpr const char* relaunchNotesVariable = "VELMORA_TEST_RELAUNCH_NOTES";

int runRelaunchProbe(const char* noteFile, int argc, char** argv) {
    std::size_t lines = 0;
    {
        std::ifstream notes(noteFile);
        for (std::string line; std::getline(notes, line);)
            ++lines;
    }
    const auto executable = velmora::AppRelauncher::ownExecutable();
    std::string note = executable ? executable->string() : std::string("?");
    for (int index = 1; index < argc; ++index)
        note += std::string("|") + argv[index];
    std::ofstream(noteFile, std::ios::app) << note << '\n';
    if (lines == 0)
        velmora::AppRelauncher::relaunch([] { std::exit(0); });
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (velmora::NativeSwitcherGuard::runIfRequested(argc, argv, {}))
        return 0;
    if (const char* notes = std::getenv(relaunchNotesVariable))
        return runRelaunchProbe(notes, argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
