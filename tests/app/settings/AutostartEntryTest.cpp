// The XDG autostart entry: read back by GLib's own key-file and command-line parsers, written
// atomically, and its state read from the file.
#include "app/settings/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace velmora;

namespace {

// The program a desktop launcher would start from the entry: the key file's value unescaped, the
// "%%" field code made a "%" (the entry has no other field codes), then split into arguments.
std::vector<std::string> launchedCommand(const QString& entryPath) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> argv;
    if (g_key_file_load_from_file(file, entryPath.toLocal8Bit().constData(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        const std::string expanded = QString::fromUtf8(exec).replace("%%", "%").toStdString();
        gint argc = 0;
        gchar** parsed = nullptr;
        if (g_shell_parse_argv(expanded.c_str(), &argc, &parsed, nullptr)) {
            argv.assign(parsed, parsed + argc);
            g_strfreev(parsed);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return argv;
}

class AutostartEntryTest : public testing::Test {
protected:
    QString directory() const { return home.filePath("autostart"); }
    QString entryPath() const { return directory() + "/velmora.desktop"; }
    void writeEntry(const QByteArray& text) {
        QDir().mkpath(directory());
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir home;
};

TEST_F(AutostartEntryTest, ALauncherStartsExactlyTheExecutable) {
    const QString paths[] = {
        "/usr/bin/velmora",
        "/opt/My Apps/it's \"quoted\"/back\\slash $HOME `id` 100%/velmora",
        "/tmp/tab\there/new\nline/velmora",
    };
    for (const QString& path : paths) {
        AutostartEntry entry(directory(), path);
        ASSERT_TRUE(entry.setEnabled(true));
        EXPECT_EQ(launchedCommand(entryPath()), std::vector<std::string> {path.toStdString()})
            << path.toStdString();
    }
}

TEST_F(AutostartEntryTest, RewritingReplacesTheFileInsteadOfChangingItInPlace) {
    ASSERT_TRUE(AutostartEntry(directory(), "/old/velmora").setEnabled(true));
    // A second name for the old file keeps its contents only if the new entry is a new file.
    const QString otherName = home.filePath("old-entry");
    ASSERT_EQ(::link(entryPath().toLocal8Bit().constData(), otherName.toLocal8Bit().constData()), 0);
    ASSERT_TRUE(AutostartEntry(directory(), "/new/velmora").setEnabled(true));
    EXPECT_EQ(launchedCommand(entryPath()), std::vector<std::string> {"/new/velmora"});
    EXPECT_EQ(launchedCommand(otherName), std::vector<std::string> {"/old/velmora"});
    EXPECT_EQ(QDir(directory()).entryList(QDir::Files), QStringList {"velmora.desktop"});
}

TEST_F(AutostartEntryTest, StateIsReadFromTheFile) {
    AutostartEntry entry(directory(), "/usr/bin/velmora");
    EXPECT_FALSE(entry.isEnabled());
    ASSERT_TRUE(entry.setEnabled(true));
    EXPECT_TRUE(entry.isEnabled());

    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=velmora\n", true},
        {"[Desktop Entry]\nExec=velmora\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=velmora\nX-GNOME-Autostart-enabled=false\n", false},
        // Keys of another group do not count.
        {"[Desktop Entry]\nExec=velmora\n[Desktop Action x]\nHidden=true\n", true},
        {"not a desktop entry\n", false},
    };
    for (const auto& c : cases) {
        writeEntry(c.text);
        EXPECT_EQ(entry.isEnabled(), c.enabled) << c.text;
    }

    ASSERT_TRUE(entry.setEnabled(false));
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_TRUE(entry.setEnabled(false));
}

TEST_F(AutostartEntryTest, AnUnwritablePlaceFailsAndLeavesNothingBehind) {
    // A plain file where the directory should be stops root too.
    QFile blocker(directory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AutostartEntry entry(directory(), "/usr/bin/velmora");
    EXPECT_FALSE(entry.setEnabled(true));
    EXPECT_FALSE(entry.isEnabled());
}

TEST_F(AutostartEntryTest, TheUsersConfigDirectory) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    EXPECT_EQ(AutostartEntry::forCurrentUser().filePath(), home.path() + "/autostart/velmora.desktop");
    // A relative path is ignored, as the base directory rules say.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(
        AutostartEntry::forCurrentUser().filePath(), QDir::homePath() + "/.config/autostart/velmora.desktop");
    qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_EQ(AutostartEntry::runningExecutable(), QFileInfo("/proc/self/exe").canonicalFilePath());
}

} // namespace

namespace {

// An installed program's directory, a second name of it (as /bin is of /usr/bin on a merged
// system), and a build tree beside them.
TEST(AutostartExecutableTest, TheInstalledProgramIsNamedByItsInstalledPath) {
    QTemporaryDir root;
    const QString bin = root.filePath("usr/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(root.filePath("build/src/app")));
    ASSERT_TRUE(QFile::link(bin, root.filePath("bin")));
    for (const QString& name : {QString("usr/bin/velmora"), QString("build/src/app/velmora")}) {
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString installed = bin + "/velmora";
    const QString built = root.filePath("build/src/app/velmora");

    const struct {
        QString running;
        QString started;
    } cases[] = {
        {installed, installed},
        {root.filePath("bin/velmora"), installed},
        {root.filePath("usr/bin/../bin/velmora"), installed},
        // Replaced by an upgrade while it runs: the new file is the one to start.
        {installed + " (deleted)", installed},
        // A build runs from its tree, also after a rebuild replaced it.
        {built, built},
        {built + " (deleted)", built},
        // Another program in the installed directory, and a directory that only looks alike.
        {bin + "/velmora-sign-update", bin + "/velmora-sign-update"},
        {root.filePath("usr/bin2/velmora"), root.filePath("usr/bin2/velmora")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutostartEntry::executableToStart(c.running, bin), c.started) << c.running.toStdString();

    // An installed directory given with a trailing slash still gives a clean path.
    EXPECT_EQ(AutostartEntry::executableToStart(installed, bin + "/"), installed);
}

} // namespace
