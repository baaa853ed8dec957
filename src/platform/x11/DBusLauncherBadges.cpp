// Launcher-entry badges from the session bus, kept per desktop-file path.
#include "platform/x11/DBusLauncherBadges.h"

#include "platform/x11/DesktopEntries.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

namespace velmora::x11 {

namespace {

constexpr std::string_view applicationScheme = "application://";
constexpr std::string_view desktopSuffix = ".desktop";

// The error_code overload makes a missing path or an unreadable directory answer false instead of
// throwing; isDirectory does the same.
bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// `rest` is what remains of the id below `directory`: the file itself, or a subdirectory named by
// the part before one of its dashes.
std::optional<std::filesystem::path> findBelow(
    const std::filesystem::path& directory, std::string_view rest) {
    // The plain name wins over any reading with subdirectories. For "a-b-c.desktop" the order
    // tried is a-b-c.desktop here, then b-c.desktop below a/, then c.desktop below a-b/.
    if (const auto file = directory / rest; isRegularFile(file))
        return file;
    for (auto dash = rest.find('-'); dash != std::string_view::npos; dash = rest.find('-', dash + 1)) {
        // A leading dash would name an empty subdirectory, which joins to `directory` itself, so
        // the search would go on in the same place with the dash dropped.
        if (dash == 0)
            continue;
        const auto subdirectory = directory / rest.substr(0, dash);
        if (!isDirectory(subdirectory))
            continue;
        // The rest may hold further dashes, so the search recurses. When it finds nothing there,
        // the loop goes on to the next, longer directory name.
        if (auto found = findBelow(subdirectory, rest.substr(dash + 1)))
            return found;
    }
    return std::nullopt;
}

// The D-Bus integer types all carry a count; anything else does not.
std::optional<std::int64_t> integer(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // Values above the largest int64 are clamped: a plain cast would turn 2^63 into a negative
        // count.
        return static_cast<std::int64_t>(
            std::min<qulonglong>(value.toULongLong(), std::numeric_limits<std::int64_t>::max()));
    default:
        return std::nullopt;
    }
}

// A path as a D-Bus address value: bytes other than the few always allowed are escaped as %XX.
std::string escapedAddressValue(std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : value) {
        // Through unsigned char, a byte such as 0xC3 gives the indexes 12 and 3 and so "%c3"; a
        // signed char would shift to a negative index. A space becomes "%20".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || std::string_view("-_/.\\*").find(c) != std::string_view::npos) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xF];
        }
    }
    return escaped;
}

} // namespace

std::optional<std::string> desktopFileId(std::string_view appUri) {
    if (!appUri.starts_with(applicationScheme))
        return std::nullopt;
    const auto id = appUri.substr(applicationScheme.size());
    // The size test turns down a bare ".desktop", which has the suffix but no name before it.
    if (id.size() <= desktopSuffix.size() || !id.ends_with(desktopSuffix)
        || id.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(id);
}

std::optional<std::filesystem::path> findDesktopFile(
    std::string_view id, const std::vector<std::filesystem::path>& directories) {
    for (const auto& directory : directories) {
        // The directories are in order of precedence: the first with a match ends the search, even
        // if a later one holds the id under its plain name.
        if (auto found = findBelow(directory, id))
            return found->lexically_normal();
    }
    return std::nullopt;
}

// Receives the Update signals on the thread that made it; the state it keeps is read from any.
class LauncherEntryReceiver : public QObject {
    Q_OBJECT

public:
    explicit LauncherEntryReceiver(const std::optional<std::string>& address) {
        if (!address)
            return;
        // Qt hands back the existing connection when a name is used again, so a counter gives each
        // receiver its own, and closing one does not cut off another.
        static std::atomic<int> connections = 0;
        m_connectionName = QStringLiteral("velmora-launcher-badges-%1").arg(++connections);
        auto bus = QDBusConnection::connectToBus(QString::fromStdString(*address), m_connectionName);
        // The empty service and path match any sender and any object. The slot is found by its
        // signature text, so it must stay in step with the declaration of update().
        m_isListening = bus.isConnected()
            && bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                QStringLiteral("Update"), this, SLOT(update(QString, QVariantMap)));
    }

    ~LauncherEntryReceiver() override {
        // The name is empty only when there was no address. A connection attempt that failed is
        // still registered under its name and is removed here too.
        if (!m_connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(m_connectionName);
    }

    bool isListening() const { return m_isListening; }

    std::map<std::string, std::string> badges() const {
        std::map<std::string, std::string> badges;
        // The lock is held while the strings are made, and the caller gets a map of its own that
        // later signals do not change.
        const std::lock_guard lock(m_mutex);
        for (const auto& [path, entry] : m_entries) {
            if (entry.isCountVisible && entry.count)
                badges.emplace(path, std::to_string(*entry.count));
        }
        return badges;
    }

private slots:
    // An update carries only the properties that changed; the others keep their last value.
    void update(const QString& appUri, const QVariantMap& properties) {
        const auto id = desktopFileId(appUri.toStdString());
        if (!id)
            return;
        std::vector<std::filesystem::path> directories;
        for (const auto& dataDir : xdgDataDirs())
            directories.push_back(std::filesystem::path(dataDir) / "applications");
        // The search touches the disk, so it runs before the lock is taken and does not hold up a
        // thread calling badges().
        const auto file = findDesktopFile(*id, directories);
        if (!file)
            return;
        const auto count = properties.find(QStringLiteral("count"));
        const auto isVisible = properties.find(QStringLiteral("count-visible"));

        const std::lock_guard lock(m_mutex);
        // A first update creates the entry with no count and not visible. If it carries only count
        // 3, badges() leaves it out until a later update sets count-visible to true; then it shows
        // "3".
        auto& entry = m_entries[file->string()];
        if (count != properties.end()) {
            // A value of another type leaves the previous count standing rather than clearing it.
            if (auto value = integer(*count))
                entry.count = value;
        }
        if (isVisible != properties.end() && isVisible->typeId() == QMetaType::Bool)
            entry.isCountVisible = isVisible->toBool();
    }

private:
    struct Entry {
        std::optional<std::int64_t> count;
        bool isCountVisible = false;
    };

    QString m_connectionName;
    // Written only in the constructor, which is why isListening() reads it without the mutex.
    bool m_isListening = false;
    mutable std::mutex m_mutex;
    // Guarded by m_mutex. Entries are not erased: a badge goes away when its count-visible turns
    // false, and the count is kept for when it turns true again.
    std::map<std::string, Entry> m_entries;
};

DBusLauncherBadges::DBusLauncherBadges(const std::optional<std::string>& address)
    : m_receiver(std::make_unique<LauncherEntryReceiver>(address)) {
}

// Defined here because the header only declares LauncherEntryReceiver, and unique_ptr needs the
// complete type to delete it.
DBusLauncherBadges::~DBusLauncherBadges() = default;

std::optional<std::string> DBusLauncherBadges::sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    // A relative XDG_RUNTIME_DIR is ignored, since it would be resolved against whatever the
    // working directory happens to be.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::error_code error;
        if (const auto socket = std::filesystem::path(runtime) / "bus";
            std::filesystem::is_socket(socket, error))
            return "unix:path=" + escapedAddressValue(socket.string());
    }
    return std::nullopt;
}

bool DBusLauncherBadges::isListening() const {
    return m_receiver->isListening();
}

std::map<std::string, std::string> DBusLauncherBadges::badges() const {
    return m_receiver->badges();
}

} // namespace velmora::x11

#include "DBusLauncherBadges.moc"
