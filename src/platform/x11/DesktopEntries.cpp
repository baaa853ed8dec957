// Installed applications from their .desktop files: parsing, the desktop-file index, matching a
// running process to its entry, and the argument vector that launches an entry.
#include "platform/x11/DesktopEntries.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace velmora::x11 {

namespace {

constexpr std::string_view desktopGroup = "Desktop Entry";
constexpr std::string_view desktopSuffix = ".desktop";
// Larger files are not desktop entries anyone wrote by hand or tool; reading them would only cost.
constexpr std::uintmax_t maximumFileSize = 1 << 20;

// Removing '\r' lets files with CRLF line ends parse like others. The result is a view into
// `text`, so it must not outlive it; text of blanks only gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string lowercase(std::string_view text) {
    std::string result(text);
    // Only ASCII letters change, whatever the process locale is, and the bytes of UTF-8 sequences
    // pass through. Index keys and lookups both go through this function, so they must keep
    // folding alike.
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return result;
}

// Resolves the string escapes; a backslash before any other character stays, so that the quoting
// rules of Exec still see it.
std::string unescaped(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        switch (value[i + 1]) {
        case 's':
            result += ' ';
            break;
        case 'n':
            result += '\n';
            break;
        case 't':
            result += '\t';
            break;
        case 'r':
            result += '\r';
            break;
        case '\\':
            result += '\\';
            break;
        default:
            result += value[i];
            result += value[i + 1];
            break;
        }
        // Skips the escaped character, so that a doubled backslash followed by 's' gives a
        // backslash and an 's', not a space.
        ++i;
    }
    return result;
}

std::string fileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::error_code error;
    // A missing file or a directory sets the error here. The size is checked before anything is
    // read into memory.
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > maximumFileSize)
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A path that cannot be read gives a zero time. A directory missing at the scan thus compares
// equal for as long as it is missing, and differs once it is created.
std::timespec changeTime(const std::string& path) {
    struct stat info { };
    if (stat(path.c_str(), &info) != 0)
        return {};
    return info.st_mtim;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

KeyFile KeyFile::parse(std::string_view contents) {
    KeyFile file;
    // Null before the first header and after a header without ']': key lines met then belong to no
    // group and are dropped.
    Entries* group = nullptr;
    bool isRepeatedGroup = false;
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        const std::string_view line = trimmed(contents.substr(0, end));
        contents = end == std::string_view::npos ? std::string_view {} : contents.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            if (close == std::string_view::npos) {
                group = nullptr;
                continue;
            }
            // The first group of a name wins. A repeated header finds the existing group, and the
            // flag makes the loop skip its keys, so they neither override nor add to the first
            // one's.
            const auto [it, isNew] = file.m_groups.try_emplace(std::string(line.substr(1, close - 1)));
            group = &it->second;
            isRepeatedGroup = !isNew;
            continue;
        }
        // Splits at the first '=', so values may contain more of them: "Exec=env A=1 app" has the
        // key "Exec" and the value "env A=1 app".
        const auto equals = line.find('=');
        if (!group || isRepeatedGroup || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        // The first of two equal keys is kept. Values are stored with their escapes, because
        // list() has to tell an escaped separator from a real one before they are resolved.
        if (!key.empty())
            group->try_emplace(std::string(key), std::string(trimmed(line.substr(equals + 1))));
    }
    return file;
}

bool KeyFile::hasGroup(std::string_view group) const {
    return m_groups.find(group) != m_groups.end();
}

// Null means the key is absent, which differs from a key with an empty value. The pointer leads
// into this KeyFile and is valid only while that lives.
const std::string* KeyFile::raw(std::string_view group, std::string_view key) const {
    const auto g = m_groups.find(group);
    if (g == m_groups.end())
        return nullptr;
    const auto k = g->second.find(key);
    return k == g->second.end() ? nullptr : &k->second;
}

std::optional<std::string> KeyFile::string(std::string_view group, std::string_view key) const {
    const std::string* value = raw(group, key);
    if (!value)
        return std::nullopt;
    return unescaped(*value);
}

std::optional<std::string> KeyFile::localeString(
    std::string_view group, std::string_view key, const std::vector<std::string>& candidates) const {
    // With the candidates "de_AT" and "de", the key "Name" is looked up as "Name[de_AT]", then
    // "Name[de]", then plain "Name".
    for (const std::string& locale : candidates) {
        if (auto value = string(group, std::string(key) + '[' + locale + ']'))
            return value;
    }
    return string(group, key);
}

// Only the exact words "true" and "false" count. Anything else is absent, which leaves the default
// to the caller's value_or.
std::optional<bool> KeyFile::boolean(std::string_view group, std::string_view key) const {
    const std::string* value = raw(group, key);
    if (value && *value == "true")
        return true;
    if (value && *value == "false")
        return false;
    return std::nullopt;
}

std::vector<std::string> KeyFile::list(std::string_view group, std::string_view key, char separator) const {
    const std::string* value = raw(group, key);
    if (!value)
        return {};
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < value->size(); ++i) {
        const char c = (*value)[i];
        // With ';' as separator, "a\;b;c;" gives the two items "a;b" and "c". Other escapes are
        // copied as pairs by the next branch, so the second half of a doubled backslash cannot be
        // taken for the start of "\;".
        if (c == '\\' && i + 1 < value->size() && (*value)[i + 1] == separator) {
            item += separator;
            ++i;
        } else if (c == '\\' && i + 1 < value->size()) {
            item += c;
            item += (*value)[++i];
        } else if (c == separator) {
            // Trimming comes before unescaping, so a blank written as "\s" at the edge of an item
            // survives.
            items.push_back(unescaped(trimmed(item)));
            item.clear();
        } else {
            item += c;
        }
    }
    // A closing separator adds no empty item, while one in the middle does: "a;;b" gives "a", ""
    // and "b".
    if (!trimmed(item).empty())
        items.push_back(unescaped(trimmed(item)));
    return items;
}

std::vector<std::string> localeCandidates(std::string_view locale) {
    // These locales mean untranslated text: with no candidates, localeString() goes straight to
    // the plain key.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C."))
        return {};
    std::string_view modifier;
    // The modifier comes last in a locale name, so it is cut off first; cutting at the dot before
    // that would lose it with the encoding. It keeps its '@', and the country below its '_', so
    // the parts can simply be joined again.
    if (const auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at);
        locale = locale.substr(0, at);
    }
    if (const auto dot = locale.find('.'); dot != std::string_view::npos)
        locale = locale.substr(0, dot);
    std::string_view country;
    if (const auto underscore = locale.find('_'); underscore != std::string_view::npos) {
        country = locale.substr(underscore);
        locale = locale.substr(0, underscore);
    }
    const std::string language(locale);
    std::vector<std::string> candidates;
    // From most to least specific, the order in which localeString() tries them:
    // "de_AT.UTF-8@euro" gives "de_AT@euro", "de_AT", "de@euro" and "de".
    if (!country.empty() && !modifier.empty())
        candidates.push_back(language + std::string(country) + std::string(modifier));
    if (!country.empty())
        candidates.push_back(language + std::string(country));
    if (!modifier.empty())
        candidates.push_back(language + std::string(modifier));
    candidates.push_back(language);
    return candidates;
}

std::string messagesLocale() {
    // In the order of precedence of the POSIX locale variables; one that is set but empty counts
    // as unset.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (std::string value = environment(name); !value.empty())
            return value;
    }
    return {};
}

std::vector<std::string> xdgDataDirs() {
    std::vector<std::string> dirs;
    const std::string home = environment("XDG_DATA_HOME");
    // The user's directory goes first, since both the index and findDesktopFile() let earlier
    // directories win. A relative XDG_DATA_HOME is ignored in favour of the default below HOME.
    if (home.starts_with('/'))
        dirs.push_back(home);
    else if (const std::string user = environment("HOME"); !user.empty())
        dirs.push_back(user + "/.local/share");
    std::string all = environment("XDG_DATA_DIRS");
    if (all.empty())
        all = "/usr/local/share:/usr/share";
    std::string_view rest = all;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Relative and empty parts are skipped: "/a::b:/c" adds only "/a" and "/c".
        if (dir.starts_with('/'))
            dirs.emplace_back(dir);
        rest = colon == std::string_view::npos ? std::string_view {} : rest.substr(colon + 1);
    }
    return dirs;
}

std::optional<DesktopEntry> readDesktopEntry(
    const std::string& path, const std::vector<std::string>& localeCandidates) {
    const auto contents = readSmallFile(path);
    if (!contents)
        return std::nullopt;
    // The id is the bare file name here. For a file in a subdirectory it differs from the one
    // scan() gives, which includes the subdirectory: "okular.desktop" against
    // "kde4-okular.desktop".
    return parseDesktopEntry(*contents, fileName(path), path, localeCandidates);
}

std::optional<DesktopEntry> parseDesktopEntry(
    std::string_view contents, std::string id, std::string path, const std::vector<std::string>& locales) {
    const KeyFile file = KeyFile::parse(contents);
    if (!file.hasGroup(desktopGroup))
        return std::nullopt;
    DesktopEntry entry;
    entry.id = std::move(id);
    entry.path = std::move(path);
    // Checked before Name and Type, because a file that only hides an application may have
    // neither. The entry is returned, not dropped, as fromEntries() needs its id to mask the same
    // id in later directories.
    if (file.boolean(desktopGroup, "Hidden").value_or(false)) {
        entry.isHidden = true;
        return entry;
    }
    const auto name = file.localeString(desktopGroup, "Name", locales);
    // A missing Type is an absent optional, which compares unequal to "Application", so such a
    // file is turned down as well.
    if (file.string(desktopGroup, "Type") != "Application" || !name || name->empty())
        return std::nullopt;
    entry.name = *name;
    // This resolves the string escapes only. Quotes and field codes are left for execArguments(),
    // which expects text that has been through this step once.
    entry.exec = file.string(desktopGroup, "Exec").value_or("");
    entry.icon = file.localeString(desktopGroup, "Icon", locales).value_or("");
    entry.startupWMClass = file.string(desktopGroup, "StartupWMClass").value_or("");
    entry.workingDirectory = file.string(desktopGroup, "Path").value_or("");
    entry.noDisplay = file.boolean(desktopGroup, "NoDisplay").value_or(false);
    return entry;
}

std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry) {
    const std::string_view exec = entry.exec;
    std::vector<std::string> arguments;
    std::string argument;
    // An argument made only of dropped field codes disappears; a quoted empty one stays.
    bool isKept = false;
    bool isIconCode = false;
    // Ends the current argument and resets its state. Several blanks in a row are harmless,
    // because with nothing kept it adds nothing.
    auto finish = [&] {
        // An icon code becomes two arguments, "--icon" and the icon's name. Without an icon it
        // vanishes like any dropped code.
        if (isIconCode && !entry.icon.empty()) {
            arguments.emplace_back("--icon");
            arguments.push_back(entry.icon);
        } else if (isKept) {
            arguments.push_back(argument);
        }
        argument.clear();
        isKept = isIconCode = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t') {
            finish();
        } else if (c == '"') {
            isKept = true;
            bool isClosed = false;
            for (++i; i < exec.size(); ++i) {
                if (exec[i] == '"') {
                    isClosed = true;
                    break;
                }
                // Within quotes a backslash is removed only before a quote, backtick, dollar sign
                // or backslash; before other characters it stays in the argument.
                if (exec[i] == '\\' && i + 1 < exec.size()
                    && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
                    ++i;
                argument += exec[i];
            }
            // A quote left open makes the whole command invalid; no arguments are guessed from it.
            if (!isClosed)
                return std::nullopt;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            // True when the code stands alone between blanks. An icon code inside a longer
            // argument such as "--x=%i" is dropped, as it cannot become two arguments there.
            const bool isWholeArgument = argument.empty() && !isKept
                && (i + 1 == exec.size() || exec[i + 1] == ' ' || exec[i + 1] == '\t');
            if (code == '%') {
                argument += '%';
                isKept = true;
            } else if (code == 'i') {
                isIconCode = isWholeArgument;
            } else if (code == 'c' && !entry.name.empty()) {
                // The name is appended to the current argument and not split again, so "Text
                // Editor" stays one argument. Codes without a branch here, such as %f and %U, add
                // nothing: "app %U" gives just "app".
                argument += entry.name;
                isKept = true;
            } else if (code == 'k' && !entry.path.empty()) {
                argument += entry.path;
                isKept = true;
            }
        } else {
            argument += c;
            isKept = true;
        }
    }
    finish();
    // Callers may rely on a first element: a result that is present is never empty, and
    // executableName() reads it unchecked.
    if (arguments.empty())
        return std::nullopt;
    return arguments;
}

std::string executableName(const DesktopEntry& entry) {
    const auto arguments = execArguments(entry);
    if (!arguments)
        return {};
    auto it = arguments->begin();
    // Looks past env and its assignments to the program that really runs: "env A=1 /usr/bin/app"
    // gives "app". If only assignments follow, the name is empty and the entry is not indexed by
    // program.
    if (fileName(*it) == "env") {
        ++it;
        while (it != arguments->end() && it->find('=') != std::string::npos)
            ++it;
    }
    return it == arguments->end() ? std::string {} : fileName(*it);
}

DesktopEntryIndex DesktopEntryIndex::scan(
    const std::vector<std::string>& dataDirs, const std::vector<std::string>& locales) {
    namespace fs = std::filesystem;
    std::vector<DesktopEntry> entries;
    std::vector<std::pair<std::string, std::timespec>> watched;
    for (const std::string& dataDir : dataDirs) {
        const fs::path applications = fs::path(dataDir) / "applications";
        // The time is taken before the directory is read, so a change made during the scan makes
        // the index stale instead of going unnoticed.
        watched.emplace_back(applications.string(), changeTime(applications.string()));
        std::error_code error;
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator
                 it(applications, fs::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error)) {
            // Subdirectories are watched one by one, because a directory's modification time tells
            // only of entries added, removed or renamed directly in it.
            if (it->is_directory(error))
                watched.emplace_back(it->path().string(), changeTime(it->path().string()));
            else if (it->path().extension() == desktopSuffix && it->is_regular_file(error))
                files.push_back(it->path());
        }
        // The file system lists files in no fixed order. Sorting makes it repeatable which file
        // wins when "a-b.desktop" and "a/b.desktop" yield the same id.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            // The id is the path below applications/ with dashes for slashes: kde4/okular.desktop
            // becomes "kde4-okular.desktop".
            std::string id = file.lexically_relative(applications).string();
            std::replace(id.begin(), id.end(), '/', '-');
            const auto contents = readSmallFile(file);
            if (!contents)
                continue;
            if (auto entry = parseDesktopEntry(*contents, std::move(id), file.string(), locales))
                entries.push_back(std::move(*entry));
        }
    }
    DesktopEntryIndex index = fromEntries(std::move(entries));
    index.m_watched = std::move(watched);
    return index;
}

DesktopEntryIndex DesktopEntryIndex::fromEntries(std::vector<DesktopEntry> entries) {
    DesktopEntryIndex index;
    std::vector<std::string> seen;
    for (DesktopEntry& entry : entries) {
        // The first entry with an id wins, so the order of `entries` is the order of precedence. A
        // hidden one is noted as seen but not indexed: that is how a file in the user's directory
        // removes an application installed system-wide.
        if (std::find(seen.begin(), seen.end(), entry.id) != seen.end())
            continue;
        seen.push_back(entry.id);
        if (!entry.isHidden)
            index.m_entries.push_back(std::move(entry));
    }
    // Runs once m_entries is complete. The lookups hold positions rather than pointers, so they
    // stay right when the index is moved or copied.
    for (std::size_t i = 0; i < index.m_entries.size(); ++i) {
        const DesktopEntry& entry = index.m_entries[i];
        if (!entry.startupWMClass.empty())
            index.m_byWmClass[lowercase(entry.startupWMClass)].push_back(i);
        std::string_view stem = entry.id;
        if (stem.ends_with(desktopSuffix))
            stem.remove_suffix(desktopSuffix.size());
        index.m_byIdStem[lowercase(stem)].push_back(i);
        if (const std::string program = lowercase(executableName(entry)); !program.empty()) {
            index.m_byExecutable[program].push_back(i);
            // The kernel keeps only the first 15 bytes of a command name.
            index.m_byCommand[program.substr(0, 15)].push_back(i);
        }
    }
    return index;
}

const DesktopEntry* DesktopEntryIndex::byId(std::string_view id) const {
    // The pointer returned leads into m_entries and must not outlive the index.
    const auto it = std::find_if(
        m_entries.begin(), m_entries.end(), [&](const DesktopEntry& entry) { return entry.id == id; });
    return it == m_entries.end() ? nullptr : &*it;
}

const DesktopEntry* DesktopEntryIndex::byPath(std::string_view path) const {
    const auto it = std::find_if(
        m_entries.begin(), m_entries.end(), [&](const DesktopEntry& entry) { return entry.path == path; });
    return it == m_entries.end() ? nullptr : &*it;
}

const DesktopEntry* DesktopEntryIndex::best(const Lookup& lookup, const std::string& key) const {
    const auto it = lookup.find(key);
    if (key.empty() || it == lookup.end())
        return nullptr;
    // Among entries with the same key the first visible one is preferred, and the first of all
    // serves when none is. The list has at least one position, since a key is only made by adding
    // one.
    for (const std::size_t i : it->second) {
        if (m_entries[i].isVisible())
            return &m_entries[i];
    }
    return &m_entries[it->second.front()];
}

const DesktopEntry* DesktopEntryIndex::match(const ProcessIdentity& process) const {
    const std::string wmClass = lowercase(process.wmClassClass);
    const std::string instance = lowercase(process.wmClassInstance);
    // Window class before instance, and a declared StartupWMClass before the file's name: an
    // instance that matches a StartupWMClass beats a class that matches only an id.
    for (const Lookup* lookup : {&m_byWmClass, &m_byIdStem}) {
        if (const DesktopEntry* entry = best(*lookup, wmClass))
            return entry;
        if (const DesktopEntry* entry = best(*lookup, instance))
            return entry;
    }
    // A program that several entries run (an interpreter, a launcher) says nothing about which.
    auto unique = [&](const Lookup& lookup, const std::string& key) -> const DesktopEntry* {
        const auto it = lookup.find(key);
        if (key.empty() || it == lookup.end() || it->second.size() != 1)
            return nullptr;
        return &m_entries[it->second.front()];
    };
    if (const DesktopEntry* entry = unique(m_byExecutable, lowercase(process.executable)))
        return entry;
    // The last resort, as a command name may be cut short: "gnome-system-monitor" is found under
    // "gnome-system-mo". Programs that share their first 15 bytes share a key and so match nothing
    // here.
    return unique(m_byCommand, lowercase(process.command));
}

bool DesktopEntryIndex::isStale() const {
    return std::any_of(m_watched.begin(), m_watched.end(), [](const auto& watched) {
        const std::timespec now = changeTime(watched.first);
        // Any difference counts, not just a later time, so a directory replaced by an older copy
        // is noticed too. An index made by fromEntries() alone watches nothing and is never stale.
        return now.tv_sec != watched.second.tv_sec || now.tv_nsec != watched.second.tv_nsec;
    });
}

} // namespace velmora::x11
