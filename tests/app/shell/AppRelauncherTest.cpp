// Relaunching starts the program again from where it runs, whatever its path holds.
#include "app/shell/AppRelauncher.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Copied into the environment of the spawned program, since posix_spawn is given the complete
// list.
extern char** environ;

namespace {

// A file that does not exist yet gives an empty list, which the waiting loop below relies on.
std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> result;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

TEST(AppRelauncherTest, ACopyInADirectoryWithSpacesQuotesAndDollarsStartsAgainFromThereWithItsArguments) {
    const auto executable = velmora::AppRelauncher::ownExecutable();
    ASSERT_TRUE(executable);
    // The process id keeps runs at the same time apart.
    const std::filesystem::path base
        = std::filesystem::temp_directory_path() / ("velmora relaunch " + std::to_string(getpid()));
    // If the path ever went through a shell, the command inside it would run and leave a file
    // named pwned, which is looked for at the end.
    const std::filesystem::path directory = base / "it's a \"test\"; $(touch pwned) `x` & more";
    std::filesystem::create_directories(directory);
    const std::filesystem::path copy = directory / "velmora copy";
    std::filesystem::copy_file(*executable, copy);
    const std::filesystem::path notes = base / "notes";

    std::string program = copy.string();
    std::string first = "--an option";
    std::string second = "it's \"$HOME\"";
    char* const argv[] = {program.data(), first.data(), second.data(), nullptr};
    std::vector<std::string> environment {"VELMORA_TEST_RELAUNCH_NOTES=" + notes.string()};
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    std::vector<char*> envp;
    // Filled only once the list of strings is complete, because adding a string could move the
    // others and leave these pointers dangling.
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The relauncher waits for the first run to end, then starts the copy once more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The second run is not a child of this test, so it can only be noticed through the line it
    // writes.
    while (lines(notes).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Both runs must report the same path and arguments, unchanged and unsplit.
    EXPECT_EQ(lines(notes), std::vector<std::string>(2, program + "|" + first + "|" + second));
    EXPECT_FALSE(std::filesystem::exists(directory / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    std::error_code ignored;
    // A failed cleanup must not fail the test.
    std::filesystem::remove_all(base, ignored);
}

} // namespace
