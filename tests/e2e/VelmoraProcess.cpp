// The velmora executable with private directories, settings and the debug log, as a child process.
#include "VelmoraProcess.h"

#include "platform/x11/X11DefaultsStore.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <span>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Gives one child process a temporary directory tree and a settings file, starts it with a
// rewritten environment, and follows it through its exit status and its log file. The constructor
// prepares the disk, start() spawns the program, and m_pid and m_exitStatus then carry the state
// that isRunning(), waitForLine() and stop() share. An empty m_directory marks a failed setup, and
// start() then refuses. The destructor ends the child before it deletes the tree.
extern char** environ;

namespace velmora::e2e {

namespace {

// The variables that point the program at its own files, and its own switches; everything else
// is inherited.
const char* const directoryVariables[]
    = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
// Dropped from the inherited environment in either mode, so a value set in the calling shell does
// not reach the child; spawn() then adds VELMORA_LOG itself.
const char* const ownVariables[] = {"VELMORA_LOG", "VELMORA_PIN_PANEL", "VELMORA_SHOW_SETTINGS"};

bool isNamed(const std::string& name, std::span<const char* const> names) {
    return std::ranges::any_of(names, [&](const char* listed) { return name == listed; });
}

} // namespace

// Cuts at the first space only: "12.345 shown at 10" gives "shown at 10". A line without a space
// comes back whole.
std::string logMessage(const std::string& line) {
    const auto space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

VelmoraProcess::VelmoraProcess(const std::map<std::string, std::int64_t>& settings) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/velmora-e2e.XXXXXX";
    // mkdtemp() writes the final name over the X characters, hence the writable string. On failure
    // m_directory stays empty, which start() and the destructor check.
    if (!mkdtemp(pattern.data()))
        return;
    m_directory = pattern;
    for (const char* sub : {"home", "config", "cache", "data", "state"})
        std::filesystem::create_directories(m_directory + "/" + sub);
    mkdir((m_directory + "/runtime").c_str(), 0700);
    m_logPath = m_directory + "/velmora.log";
    // Under tests/e2e/wm-session the program runs in the session's own home, where the window
    // manager's configuration is, as a user would start it; the session itself is private.
    const char* sessionConfig = std::getenv("XDG_CONFIG_HOME");
    // Both variables are needed, as the second one locates the settings file. The directory tree
    // above is made in either mode, because the log files live in it.
    m_usesSessionHome = std::getenv("VELMORA_E2E_SESSION_HOME") && sessionConfig;
    const std::string settingsPath
        = (m_usesSessionHome ? std::string(sessionConfig) : m_directory + "/config")
        + "/Velmora/Velmora.conf";
    // In the session's home an earlier run may have left this file; without it the store begins
    // with no old keys beside those in `settings`.
    std::filesystem::remove(settingsPath);
    x11::X11DefaultsStore store(settingsPath);
    for (const auto& [key, value] : settings)
        store.setValue(key, value);
}

VelmoraProcess::~VelmoraProcess() {
    // The child must be gone before its directories are. One that ignores SIGTERM is killed after
    // these 2 s.
    stop(2s);
    if (!m_directory.empty())
        std::filesystem::remove_all(m_directory);
}

// Returns the new child's pid, or -1 if it could not be started. It changes no member, so start()
// and launchAgain() can share it; the caller has to reap the pid.
pid_t VelmoraProcess::spawn(const std::string& logPath) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!isNamed(name, ownVariables) && (m_usesSessionHome || !isNamed(name, directoryVariables)))
            variables.push_back(text);
    }
    // The loop has left out the inherited values of these six, so each name occurs once in the
    // child's environment.
    if (!m_usesSessionHome) {
        variables.push_back("HOME=" + m_directory + "/home");
        variables.push_back("XDG_CONFIG_HOME=" + m_directory + "/config");
        variables.push_back("XDG_CACHE_HOME=" + m_directory + "/cache");
        variables.push_back("XDG_DATA_HOME=" + m_directory + "/data");
        variables.push_back("XDG_STATE_HOME=" + m_directory + "/state");
        variables.push_back("XDG_RUNTIME_DIR=" + m_directory + "/runtime");
    }
    variables.push_back("VELMORA_LOG=1");
    // The pointers lead into the strings of `variables`, so nothing may be added to that vector
    // from here until the spawn: a reallocation would leave them dangling.
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string path = VELMORA_EXECUTABLE;
    std::vector<char*> argv {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added. Before the open above, this would tie
    // standard error to the parent's standard output instead of the log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // The error comes back as the return value, and pid is unspecified then, so it is set to -1
    // again.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool VelmoraProcess::start() {
    if (m_directory.empty() || m_pid > 0)
        return false;
    m_pid = spawn(m_logPath);
    return m_pid > 0;
}

// Polls every 5 ms until the child has ended or the deadline passes; a timeout of 0 makes a single
// check. A normal exit gives its code, a death by signal 128 plus the signal number, so SIGTERM
// (15) gives 143. The system hands out a status once, so callers must keep what they need.
std::optional<int> VelmoraProcess::reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // With no such child left to wait for, more polling would bring nothing; an interrupted
        // call is simply tried again.
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// The check that finds the child ended also collects it, so the status is stored here for stop()
// to return.
bool VelmoraProcess::isRunning() {
    if (m_pid <= 0 || m_exitStatus)
        return false;
    if (const auto status = reap(m_pid, 0ms)) {
        m_exitStatus = status;
        return false;
    }
    return true;
}

// Leaves m_pid and m_exitStatus alone, and the separate log keeps the second copy's output out of
// what logLines() reads.
std::optional<int> VelmoraProcess::launchAgain(std::chrono::milliseconds timeout) {
    const pid_t second = spawn(m_directory + "/second.log");
    if (second <= 0)
        return std::nullopt;
    if (auto status = reap(second, timeout))
        return status;
    kill(second, SIGKILL);
    // Collects the killed copy so that it does not stay behind as a zombie.
    reap(second, 2s);
    return std::nullopt;
}

std::vector<std::string> VelmoraProcess::logLines() const {
    std::vector<std::string> lines;
    std::ifstream file(m_logPath);
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

std::string VelmoraProcess::logText() const {
    std::ifstream file(m_logPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<std::string> VelmoraProcess::waitForLine(const std::function<bool(const std::string&)>& matches,
    std::chrono::milliseconds timeout, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Asked before the log is read: if the child ends in between, its last lines are still
        // searched, and only the next round gives up.
        const bool wasRunning = isRunning();
        const auto lines = logLines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (matches(lines[i]))
                return lines[i];
        }
        if (!wasRunning || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

std::vector<std::string> VelmoraProcess::linesStartingWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : logLines()) {
        if (logMessage(line).starts_with(text))
            found.push_back(line);
    }
    return found;
}

// If the child ended by itself, isRunning() has stored its status and that is returned. A child
// that had to be killed gives nothing, and so does a second call, as m_pid is -1 by then.
std::optional<int> VelmoraProcess::stop(std::chrono::milliseconds timeout) {
    if (m_pid <= 0)
        return std::nullopt;
    if (isRunning()) {
        kill(m_pid, SIGTERM);
        m_exitStatus = reap(m_pid, timeout);
        if (!m_exitStatus) {
            kill(m_pid, SIGKILL);
            reap(m_pid, 2s);
        }
    }
    m_pid = -1;
    return m_exitStatus;
}

} // namespace velmora::e2e
