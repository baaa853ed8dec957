// The per-user defaults store of the X11 backend: an INI file in the XDG config directory.
#include "platform/x11/X11DefaultsStore.h"

#include <QStandardPaths>
#include <QStringList>
#include <array>

namespace velmora::x11 {

namespace {

// The group of each alternative of DefaultsValue, in the variant's order.
constexpr std::array<const char*, std::variant_size_v<DefaultsValue>> typeGroups
    = {"bool", "int", "double", "string", "list"};

// Builds the name a value is stored under. For type index 3 and key "theme" it is "string/theme",
// which QSettings files as theme in the group [string]. The length is passed along because a
// string_view need not end in a null character. typeIndex must be below typeGroups.size().
QString qKey(std::size_t typeIndex, std::string_view key) {
    return QString::fromLatin1(typeGroups[typeIndex]) + '/'
        + QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QVariant encoded(const DefaultsValue& value) {
    struct {
        QVariant operator()(bool b) const { return b; }
        // Where int64_t is long it matches no integer constructor of QVariant exactly; the cast
        // names the 64-bit one.
        QVariant operator()(std::int64_t i) const { return static_cast<qlonglong>(i); }
        QVariant operator()(double d) const { return d; }
        QVariant operator()(const std::string& s) const { return QString::fromStdString(s); }
        QVariant operator()(const std::vector<std::string>& list) const {
            QStringList strings;
            for (const std::string& s : list)
                strings.push_back(QString::fromStdString(s));
            return strings;
        }
    } visitor;
    return std::visit(visitor, value);
}

// Absent when the text in the file is not a value of the group's type (edited by hand).
std::optional<DefaultsValue> decoded(std::size_t typeIndex, const QVariant& stored) {
    bool isValid = false;
    // The case numbers are positions in DefaultsValue, as in typeGroups, so a reordered variant
    // needs both changed.
    switch (typeIndex) {
    case 0:
        // A value still in memory is a real bool and turns into the same two words as the file's
        // text, so both read alike. Other spellings, such as "1", count as absent.
        if (stored.toString() == QLatin1String("true"))
            return true;
        if (stored.toString() == QLatin1String("false"))
            return false;
        return std::nullopt;
    case 1: {
        // The whole text must be a number: "12x" gives an absent value, not 12.
        const qlonglong i = stored.toString().toLongLong(&isValid);
        return isValid ? std::optional<DefaultsValue>(std::int64_t {i}) : std::nullopt;
    }
    case 2: {
        const double d = stored.toString().toDouble(&isValid);
        return isValid ? std::optional<DefaultsValue>(d) : std::nullopt;
    }
    case 3:
        return stored.toString().toStdString();
    default: {
        // A list of one item reads back as a plain string; an empty list as nothing at all.
        std::vector<std::string> list;
        for (const QString& s : stored.toStringList())
            list.push_back(s.toStdString());
        return list;
    }
    }
}

} // namespace

// The generic config location does not depend on the application name set in Qt, so the path is
// the same in whichever program runs this.
X11DefaultsStore::X11DefaultsStore()
    : X11DefaultsStore(
        (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Velmora/Velmora.conf")
            .toStdString()) {
}

X11DefaultsStore::X11DefaultsStore(const std::string& path)
    : m_settings(std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat)) {
}

// Takes no lock: the file name is set at construction and no method here changes it.
std::string X11DefaultsStore::path() const {
    return m_settings->fileName().toStdString();
}

// Tries the groups in the order of typeGroups, and the first that has the key decides. If a
// hand-edited file has the key under both [int] and [string], the int is taken; if its text is no
// number, the result is absent and [string] is not tried.
std::optional<DefaultsValue> X11DefaultsStore::value(std::string_view key) {
    const std::lock_guard lock(m_mutex);
    for (std::size_t type = 0; type < typeGroups.size(); ++type) {
        const QString k = qKey(type, key);
        // Asks for the key and not for a valid value, since a stored empty list reads back as
        // nothing.
        if (m_settings->contains(k))
            return decoded(type, m_settings->value(k));
    }
    return std::nullopt;
}

void X11DefaultsStore::setValue(std::string_view key, const DefaultsValue& value) {
    const std::lock_guard lock(m_mutex);
    // The key may have been stored with another type before. Left in place, an old "int/size"
    // would be found ahead of a new "string/size".
    for (std::size_t type = 0; type < typeGroups.size(); ++type)
        m_settings->remove(qKey(type, key));
    m_settings->setValue(qKey(value.index(), key), encoded(value));
    m_settings->sync();
}

void X11DefaultsStore::removeValue(std::string_view key) {
    const std::lock_guard lock(m_mutex);
    // The caller does not say which type the value had, so the key is removed from each group.
    for (std::size_t type = 0; type < typeGroups.size(); ++type)
        m_settings->remove(qKey(type, key));
    m_settings->sync();
}

} // namespace velmora::x11
