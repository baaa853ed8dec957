// Launch at login on the freedesktop desktops: an XDG autostart entry that starts this executable.
#pragma once

#include <QString>

namespace velmora {

class AutostartEntry {
public:
    // "velmora.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart when the variable is
    // unset or not absolute), starting the installed velmora when that is what runs, else the
    // running executable (a build's).
    static AutostartEntry forCurrentUser();
    // The running executable as /proc/self/exe names it.
    static QString runningExecutable();
    // The program the entry starts for the running executable `running`: the installed path
    // ("velmora" in `installedDirectory`) when `running` is that program, also through another
    // name of its directory or after a package upgrade replaced its file (which /proc/self/exe
    // then names "... (deleted)"); otherwise `running` itself.
    static QString executableToStart(const QString& running, const QString& installedDirectory);

    AutostartEntry(QString directory, QString executable);

    QString filePath() const;

    // Read from the file each time: present, a desktop entry, and neither hidden nor switched off.
    bool isEnabled() const;
    // Writes the entry (atomically: a reader never sees half of it) or removes it; false when that
    // failed, and the entry is then as before.
    bool setEnabled(bool enabled);

    // The file's text for `executable`.
    static QString contents(const QString& executable);
    // The Exec value that runs `path` with no arguments, quoted by the Desktop Entry rules and
    // escaped as a key-file string.
    static QString execValue(const QString& path);

private:
    QString m_directory;
    QString m_executable;
};

} // namespace velmora
