// Launch at login on the freedesktop desktops: an XDG autostart entry that starts this executable.
#include "app/settings/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace velmora {

namespace {

constexpr auto fileName = "velmora.desktop";
// The executable's name where it is installed.
constexpr auto installedName = "velmora";
// An autostart entry is a few hundred bytes; anything far larger is not ours to parse.
constexpr qint64 maximumEntrySize = 64 * 1024;

} // namespace

AutostartEntry AutostartEntry::forCurrentUser() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG Base Directory rules ignore a relative XDG_CONFIG_HOME.
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        configHome = QDir::home().filePath(".config");
    return AutostartEntry(QDir(configHome).filePath("autostart"),
        executableToStart(runningExecutable(), VELMORA_INSTALLED_BINDIR));
}

QString AutostartEntry::runningExecutable() {
    const QString target = QFileInfo("/proc/self/exe").symLinkTarget();
    return target.isEmpty() ? QCoreApplication::applicationFilePath() : target;
}

QString AutostartEntry::executableToStart(const QString& running, const QString& installedDirectory) {
    const QString deleted = QStringLiteral(" (deleted)");
    QString path = running;
    if (path.endsWith(deleted) && !QFileInfo::exists(path))
        path.chop(deleted.size());
    const QFileInfo file(path);
    if (file.fileName() != QLatin1String(installedName))
        return path;
    // Canonical directories see through symbolic links such as /bin -> usr/bin.
    const QString directory = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString installed = QFileInfo(installedDirectory).canonicalFilePath();
    if (directory.isEmpty() || directory != installed)
        return path;
    return QDir(QDir::cleanPath(installedDirectory)).filePath(installedName);
}

AutostartEntry::AutostartEntry(QString directory, QString executable)
    : m_directory(std::move(directory))
    , m_executable(std::move(executable)) {
}

QString AutostartEntry::filePath() const {
    return QDir(m_directory).filePath(fileName);
}

bool AutostartEntry::isEnabled() const {
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumEntrySize)
        return false;
    bool inMainGroup = false;
    bool hasMainGroup = false;
    bool isSwitchedOff = false;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            hasMainGroup = hasMainGroup || inMainGroup;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            isSwitchedOff = true;
    }
    return hasMainGroup && !isSwitchedOff;
}

bool AutostartEntry::setEnabled(bool enabled) {
    if (!enabled) {
        QFile file(filePath());
        return !file.exists() || file.remove();
    }
    if (!QDir().mkpath(m_directory))
        return false;
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = contents(m_executable).toUtf8();
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString AutostartEntry::contents(const QString& executable) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velmora\n"
                          "Comment=Keyboard window switcher\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(executable));
}

QString AutostartEntry::execValue(const QString& path) {
    // One quoted argument: inside double quotes a backslash escapes '"', '`', '$' and '\'. A '%'
    // would start a field code, so it is doubled.
    QString argument = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            argument += '\\';
        if (c == '%')
            argument += '%';
        argument += c;
    }
    argument += '"';
    // The value is a key-file string, whose own escapes are undone before the quoting is read.
    QString value;
    for (const QChar c : argument) {
        if (c == '\\')
            value += QStringLiteral("\\\\");
        else if (c == '\n')
            value += QStringLiteral("\\n");
        else if (c == '\t')
            value += QStringLiteral("\\t");
        else if (c == '\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

} // namespace velmora
