// Installed applications from their .desktop files: parsing, the desktop-file index, matching a
// running process to its entry, and the argument vector that launches an entry.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::x11 {

// A file of [Group] sections with Key=Value lines, as .desktop files and icon theme index files
// are written. Values are kept as written; the readers resolve escapes.
class KeyFile {
public:
    // Comments, blank lines and lines that are not entries are skipped; the first occurrence of a
    // group or of a key within a group wins.
    static KeyFile parse(std::string_view contents);

    bool hasGroup(std::string_view group) const;
    // The value as written, escapes and all; null when missing.
    const std::string* raw(std::string_view group, std::string_view key) const;
    // The value with the escapes \s \n \t \r \\ resolved.
    std::optional<std::string> string(std::string_view group, std::string_view key) const;
    // The best Key[locale] for the candidates (most specific first), else Key itself.
    std::optional<std::string> localeString(
        std::string_view group, std::string_view key, const std::vector<std::string>& localeCandidates) const;
    // Only "true" and "false" are Booleans.
    std::optional<bool> boolean(std::string_view group, std::string_view key) const;
    // A list separated by ';' (or ',' for icon theme files), "\;" standing for a literal ';'.
    std::vector<std::string> list(std::string_view group, std::string_view key, char separator = ';') const;

private:
    using Entries = std::map<std::string, std::string, std::less<>>;
    std::map<std::string, Entries, std::less<>> m_groups;
};

// The names to try for localised keys of a POSIX locale, most specific first:
// "sr_YU.UTF-8@Latn" gives sr_YU@Latn, sr_YU, sr@Latn, sr. Empty for "C", "POSIX" and "".
std::vector<std::string> localeCandidates(std::string_view locale);
// The locale this process shows messages in: LC_ALL, else LC_MESSAGES, else LANG.
std::string messagesLocale();

// The XDG data directories in priority order: XDG_DATA_HOME (else ~/.local/share), then
// XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::string> xdgDataDirs();

// One launchable application entry (Type=Application).
struct DesktopEntry {
    // The desktop-file id: the path below applications/ with '/' turned into '-'
    // ("kde/konsole.desktop" gives "kde-konsole.desktop").
    std::string id;
    std::string path;
    // Localised.
    std::string name;
    // The Exec value with the string escapes resolved (the quoting is still there).
    std::string exec;
    std::string icon;
    std::string startupWMClass;
    // The working directory to launch in (Path); empty for none.
    std::string workingDirectory;
    bool noDisplay = false;
    // Hidden=true: the entry counts as deleted and masks entries of the same id further down.
    bool isHidden = false;

    // Shown in menus and launchers.
    bool isVisible() const { return !noDisplay && !isHidden; }
    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// Absent when the file has no [Desktop Entry] group, or is not a Type=Application entry with a
// Name (a Hidden entry needs neither: it only masks).
std::optional<DesktopEntry> parseDesktopEntry(std::string_view contents, std::string id, std::string path,
    const std::vector<std::string>& localeCandidates);
// The entry in the file at `path`, read only up to the size an entry file may have; absent for a
// larger file, as for one that cannot be read or parsed.
std::optional<DesktopEntry> readDesktopEntry(
    const std::string& path, const std::vector<std::string>& localeCandidates);

// The arguments that launch the entry without files or URLs, split by the desktop-entry quoting
// rules (never through a shell): field codes for files and URLs are dropped (an argument that is
// only such a code disappears), %i becomes "--icon" and the icon, %c the name, %k the path, %% a
// '%'. Absent when the value is empty or a quote is left open.
std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry);
// The file name of the program an entry runs, past a leading "env" and its VAR=value settings;
// empty when unknown.
std::string executableName(const DesktopEntry& entry);

// What a running process tells about itself; empty fields are unknown.
struct ProcessIdentity {
    std::string wmClassInstance;
    std::string wmClassClass;
    // File name of /proc/PID/exe.
    std::string executable;
    // /proc/PID/comm: the first 15 bytes of the program's file name.
    std::string command;
};

// Every application entry of the XDG data directories, by id, with the lookups that match running
// processes to them. A value: rescanning builds a new index.
class DesktopEntryIndex {
public:
    DesktopEntryIndex() = default;
    // Reads applications/ (recursively) of each directory; an id found in an earlier directory
    // wins over the same id further down.
    static DesktopEntryIndex scan(
        const std::vector<std::string>& dataDirs, const std::vector<std::string>& localeCandidates);
    // From entries in priority order (the first of an id wins); hidden ones only mask.
    static DesktopEntryIndex fromEntries(std::vector<DesktopEntry> entries);

    const std::vector<DesktopEntry>& entries() const { return m_entries; }
    const DesktopEntry* byId(std::string_view id) const;
    const DesktopEntry* byPath(std::string_view path) const;
    // The entry of a running process: StartupWMClass equal to its WM_CLASS class or instance,
    // else a desktop-file id (without ".desktop") equal to one of them, else the program an entry
    // runs equal to its executable or command name, provided no other entry runs a program of that
    // name. Letter case is ignored; visible entries win over NoDisplay ones. Null when none fits.
    const DesktopEntry* match(const ProcessIdentity& process) const;

    // True when an applications directory scanned (or one that was missing) has changed since.
    bool isStale() const;

private:
    using Lookup = std::unordered_map<std::string, std::vector<std::size_t>>;
    const DesktopEntry* best(const Lookup& lookup, const std::string& key) const;

    std::vector<DesktopEntry> m_entries;
    Lookup m_byWmClass;
    Lookup m_byIdStem;
    Lookup m_byExecutable;
    Lookup m_byCommand;
    // Every directory scanned (and every applications/ that was missing) with its change time.
    std::vector<std::pair<std::string, std::timespec>> m_watched;
};

} // namespace velmora::x11
