// Launcher-entry badges: desktop-file lookup, and Update signals sent by another client on a
// private session bus (ctest runs this under dbus-run-session).
#include "platform/x11/DBusLauncherBadges.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::x11 {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for its lifetime and removes the whole tree on destruction, so whatever
// uses path has to be done with it by then.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (fs::temp_directory_path() / "velmora-badges-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TemporaryDirectory() { fs::remove_all(path); }

    // Creates missing parents too, so kde4/okular.desktop works on an empty directory. The lookups
    // are compared with the returned path.
    fs::path touch(const fs::path& relative) const {
        const auto file = path / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "[Desktop Entry]\n";
        return file;
    }

    fs::path path;
};

// Sets an environment variable for the length of a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value)
        : m_name(name) {
        // The old value is copied before the variable changes, since the pointer from getenv may
        // not survive setenv or unsetenv.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Kept as a bare pointer, so the name must outlive the object, as the string literals used
    // here do.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DesktopFileId, TakesOnlyApplicationUrisOfDesktopFiles) {
    EXPECT_EQ(desktopFileId("application://firefox.desktop"), "firefox.desktop");
    EXPECT_EQ(desktopFileId("application://org.gnome.Nautilus.desktop"), "org.gnome.Nautilus.desktop");
    for (const auto* uri : {"firefox.desktop", "file:///usr/share/applications/firefox.desktop",
             "application://", "application://.desktop", "application://firefox",
             "application://../../etc/x.desktop", "application://kde4/okular.desktop"})
        EXPECT_EQ(desktopFileId(uri), std::nullopt) << uri;
}

TEST(FindDesktopFile, SearchesTheDirectoriesInOrderAndSubdirectoriesForDashes) {
    TemporaryDirectory home, shared;
    const std::vector<fs::path> directories {home.path, shared.path};
    const auto ownMail = home.touch("mail.desktop");
    shared.touch("mail.desktop");
    const auto sharedEditor = shared.touch("editor.desktop");
    const auto okular = shared.touch("kde4/okular.desktop");
    // The id a-b-c-d-e.desktop has four dashes, of which the second and third stand for directory
    // separators. Replacing all of them would miss this file, and so would replacing just the
    // first.
    const auto deep = shared.touch("a-b/c/d-e.desktop");
    fs::create_directories(shared.path / "folder.desktop");

    EXPECT_EQ(findDesktopFile("mail.desktop", directories), ownMail);
    EXPECT_EQ(findDesktopFile("editor.desktop", directories), sharedEditor);
    EXPECT_EQ(findDesktopFile("kde4-okular.desktop", directories), okular);
    EXPECT_EQ(findDesktopFile("a-b-c-d-e.desktop", directories), deep);
    EXPECT_EQ(findDesktopFile("kde4-missing.desktop", directories), std::nullopt);
    EXPECT_EQ(findDesktopFile("folder.desktop", directories), std::nullopt);
    EXPECT_EQ(findDesktopFile("mail.desktop", {}), std::nullopt);
}

TEST(LauncherBadgesWithoutBus, AreEmpty) {
    TemporaryDirectory runtime;
    {
        // The runtime directory is empty, so with the address variable gone there is no bus socket
        // to fall back on either.
        ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path.string());
        EXPECT_EQ(DBusLauncherBadges::sessionBusAddress(), std::nullopt);
    }
    // No address, a socket that does not exist and a malformed address: construction has to
    // succeed in each case and leave the object idle.
    for (const auto& address : std::vector<std::optional<std::string>> {
             std::nullopt, "unix:path=" + (runtime.path / "bus").string(), "not an address"}) {
        const DBusLauncherBadges badges(address);
        EXPECT_FALSE(badges.isListening()) << address.value_or("(none)");
        EXPECT_TRUE(badges.badges().empty());
    }
}

TEST(LauncherBadgesSessionBus, FallsBackToTheSocketInTheRuntimeDirectory) {
    // dbus-run-session names its bus only in the environment; a socket of our own stands in.
    TemporaryDirectory runtime;
    const auto socket = runtime.path / "bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un name {};
    name.sun_family = AF_UNIX;
    socket.string().copy(name.sun_path, sizeof name.sun_path - 1);
    // bind creates the socket file, and closing the descriptor does not delete it. The fallback is
    // thus expected from the file alone, with nothing listening.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&name), sizeof name), 0);
    ::close(listener);
    ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path.string());
    EXPECT_EQ(DBusLauncherBadges::sessionBusAddress(), "unix:path=" + socket.string());
}

class LauncherBadgesOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus: run under dbus-run-session";
    }

    // Sends the signal as another client of the bus would.
    static void emitUpdate(const std::string& appUri, const std::string& properties) {
        // gdbus parses the properties as GVariant text. Its exit does not mean that the listener
        // has handled the signal, so the test follows up with runUntil.
        QProcess gdbus;
        gdbus.start("gdbus",
            {"emit", "--session", "--object-path", "/com/canonical/unity/launcherentry/1", "--signal",
                "com.canonical.Unity.LauncherEntry.Update", QString::fromStdString("'" + appUri + "'"),
                QString::fromStdString(properties)});
        ASSERT_TRUE(gdbus.waitForFinished(5000));
        ASSERT_EQ(gdbus.exitCode(), 0) << gdbus.readAllStandardError().toStdString();
    }

    // Handles pending events in rounds of about 20 ms at most, for up to five seconds. The
    // condition is tested first, so one that already holds returns without touching the event
    // loop.
    static bool runUntil(const std::function<bool()>& condition) {
        const QDeadlineTimer deadline(5000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // The order of these members matters: the variables take their values from dataHome and,
    // destroyed in reverse order, are restored before the directory goes. XDG_DATA_DIRS names a
    // directory that does not exist, which keeps installed desktop files out.
    TemporaryDirectory dataHome;
    ScopedEnvironment dataHomeVariable {"XDG_DATA_HOME", dataHome.path.string()};
    ScopedEnvironment dataDirsVariable {"XDG_DATA_DIRS", (dataHome.path / "none").string()};
};

TEST_F(LauncherBadgesOnBus, KeepTheLatestVisibleCountPerDesktopFile) {
    const auto mail = dataHome.touch("applications/mail.desktop").string();
    const auto notes = dataHome.touch("applications/notes.desktop").string();
    // The listener must exist before the first signal is sent, because the bus does not keep
    // signals for later subscribers.
    const DBusLauncherBadges badges(DBusLauncherBadges::sessionBusAddress());
    ASSERT_TRUE(badges.isListening());
    using Badges = std::map<std::string, std::string>;

    // A count that was never made visible stays hidden; signals of unknown applications and of
    // other URI kinds are ignored. Each sender finishes before the next starts, so once the last
    // has arrived the earlier ones have too.
    emitUpdate("application://notes.desktop", "{'count': <int64 2>}");
    emitUpdate("application://unknown.desktop", "{'count': <int64 9>, 'count-visible': <true>}");
    emitUpdate("file://" + notes, "{'count': <int64 9>, 'count-visible': <true>}");
    emitUpdate("application://mail.desktop", "{'count': <int64 3>, 'count-visible': <true>}");
    // The map is expected to stay empty through the first three signals, so its first entry means
    // that mail has arrived.
    ASSERT_TRUE(runUntil([&] { return !badges.badges().empty(); }));
    EXPECT_EQ(badges.badges(), (Badges {{mail, "3"}}));

    // An update names only what changed: a new count stays visible, and visibility given alone
    // shows the count sent earlier.
    emitUpdate("application://mail.desktop", "{'count': <int32 5>, 'progress': <0.5>}");
    emitUpdate("application://notes.desktop", "{'count-visible': <true>}");
    EXPECT_TRUE(runUntil([&] {
        return badges.badges() == Badges {{mail, "5"}, {notes, "2"}};
    })) << badges.badges().size();

    // Hiding a badge takes its entry out of the map rather than leaving an empty one, and notes is
    // unaffected.
    emitUpdate("application://mail.desktop", "{'count-visible': <false>}");
    EXPECT_TRUE(runUntil([&] { return badges.badges() == Badges {{notes, "2"}}; }));
}

} // namespace
} // namespace velmora::x11

// The application object has to exist before the tests start, since processEvents relies on it,
// and it lives until they have all run.
int main(int argc, char** argv) {
    // Signals are delivered by the Qt event loop of the thread that listens.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
