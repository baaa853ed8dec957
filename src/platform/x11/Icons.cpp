// Application icons: files of the XDG icon theme and _NET_WM_ICON data, scaled once with high
// quality to the size the switcher draws them at.
#include "platform/x11/Icons.h"

#include "platform/x11/DesktopEntries.h"

#include <QImage>
#include <QImageReader>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmora::x11 {

namespace {

// Two jobs meet here: turning icon sources into Image pixels and finding icon files on disk.
// Window property data passes through chooseNetWmIcon and files through QImageReader, and both end
// in toImage, which shrinks and premultiplies. IconTheme::current settles the theme name and the
// directories; find then walks the theme, its parents, hicolor and the pixmap directories, and
// gives back a path of the kind imageFromFile reads. Parsed index files are shared between lookups
// in m_themes, which theme() fills under m_mutex.
constexpr const char* extensions[] = {".png", ".svg", ".xpm"};

// The error_code overload makes a missing or unreachable path a plain false instead of an
// exception. Symbolic links are followed, so a link to a regular file counts.
bool isFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The fallback stands in for a key that is absent, has no leading number, is negative or exceeds
// INT_MAX. Text after the digits is ignored: "48px" gives 48.
int integer(const KeyFile& file, const std::string& group, std::string_view key, int fallback) {
    const auto text = file.string(group, key);
    if (!text)
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    return end == text->c_str() || value < 0 || value > INT_MAX ? fallback : static_cast<int>(value);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::optional<Image> toImage(const QImage& source, int size) {
    if (source.isNull())
        return std::nullopt;
    // Images are shrunk but never enlarged: for size 128, 256×128 becomes 128×64, while 64×64
    // stays as it is.
    QImage scaled = source.width() > size || source.height() > size
        ? source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : source;
    // The row copy below reads 32-bit words, so the conversion must come first, whatever format
    // the source had.
    scaled.convertTo(QImage::Format_ARGB32_Premultiplied);
    Image image;
    image.width = scaled.width();
    image.height = scaled.height();
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(scaled.constScanLine(y));
        std::copy(
            row, row + image.width, image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width);
    }
    return image;
}

} // namespace

std::optional<NetWmIconChoice> chooseNetWmIcon(const std::vector<std::uint32_t>& data, int size) {
    std::optional<NetWmIconChoice> smallestLargeEnough, largest;
    std::size_t at = 0;
    // A record is checked to fit before `at` moves past it, so `at` never exceeds data.size() and
    // the unsigned subtraction cannot wrap.
    while (data.size() - at >= 2) {
        const std::uint64_t width = data[at], height = data[at + 1];
        // Sizes are checked before multiplying, so that hostile values cannot wrap around.
        if (width == 0 || height == 0 || width > 32768 || height > 32768
            || width * height > data.size() - at - 2)
            break;
        const NetWmIconChoice choice {at + 2, static_cast<int>(width), static_cast<int>(height)};
        const int side = std::max(choice.width, choice.height);
        // For size 128 and images of 16, 48 and 256, the 256 one is chosen; for size 512 none is
        // large enough and 256 wins as the largest. Strict comparisons keep the first of equal
        // sides.
        if (side >= size
            && (!smallestLargeEnough
                || side < std::max(smallestLargeEnough->width, smallestLargeEnough->height)))
            smallestLargeEnough = choice;
        if (!largest || side > std::max(largest->width, largest->height))
            largest = choice;
        // Two header words plus the pixels: a 16×16 record takes 258 words.
        at += 2 + static_cast<std::size_t>(width * height);
    }
    return smallestLargeEnough ? smallestLargeEnough : largest;
}

std::optional<Image> imageFromNetWmIcon(const std::vector<std::uint32_t>& data, int size) {
    const auto choice = chooseNetWmIcon(data, size);
    if (!choice)
        return std::nullopt;
    // The pixels are not premultiplied: 0xAARRGGBB as Format_ARGB32 holds them.
    QImage image(choice->width, choice->height, QImage::Format_ARGB32);
    for (int y = 0; y < choice->height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(choice->offset)
            + static_cast<std::ptrdiff_t>(y) * choice->width;
        std::copy(first, first + choice->width, row);
    }
    return toImage(image, size);
}

std::optional<Image> imageFromFile(const std::string& path, int size) {
    QImageReader reader(QString::fromStdString(path));
    // The size is asked for before decoding, since a scaled size has to be set before read(). A
    // 512×256 SVG is drawn at 128×64 for size 128, and a 16×16 one grows to 128×128, unlike a
    // raster image.
    const QSize original = reader.size();
    // Vector images are drawn at the final size; raster ones are read whole and scaled smoothly.
    if (reader.format() == "svg" && original.isValid())
        reader.setScaledSize(original.scaled(size, size, Qt::KeepAspectRatio));
    // A failed read yields a null QImage, which toImage turns into an absent result.
    return toImage(reader.read(), size);
}

IconTheme::IconTheme(
    std::string themeName, std::vector<std::string> iconDirs, std::vector<std::string> pixmapDirs)
    : m_themeName(std::move(themeName))
    , m_iconDirs(std::move(iconDirs))
    , m_pixmapDirs(std::move(pixmapDirs)) {
}

std::optional<std::string> xsettingsString(std::string_view data, std::string_view name) {
    if (data.size() < 12)
        return std::nullopt;
    // The first byte tells the byte order of the numbers that follow: 0 for least significant byte
    // first.
    const bool isBigEndian = data[0] != 0;
    std::size_t at = 0;
    // Reads an unsigned number at the cursor and moves past it; when too few bytes remain, the
    // cursor stays put. The bytes 01 02 give 0x0102 in big-endian data and 0x0201 otherwise.
    const auto card = [&](std::size_t bytes) -> std::optional<std::uint32_t> {
        if (data.size() - at < bytes)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            const auto byte = static_cast<std::uint8_t>(data[at + (isBigEndian ? i : bytes - 1 - i)]);
            value = (value << 8) | byte;
        }
        at += bytes;
        return value;
    };
    // Names and strings are filled up to a multiple of four bytes: length 5 occupies 8, and length
    // 8 stays 8.
    const auto padded = [](std::size_t length) { return (length + 3) & ~std::size_t {3}; };
    // Skips the byte order, its padding and the serial of the whole data; the count of settings
    // follows at byte 8.
    at = 8;
    const auto count = card(4);
    // A count larger than the data really holds does no harm to the bounds: the first read past
    // the end returns.
    for (std::uint32_t i = 0; count && i < *count; ++i) {
        const auto type = card(1);
        const auto unused = card(1);
        const auto nameLength = card(2);
        if (!type || !unused || !nameLength || data.size() - at < padded(*nameLength))
            return std::nullopt;
        const std::string_view settingName = data.substr(at, *nameLength);
        at += padded(*nameLength);
        if (!card(4)) // the serial of its last change
            return std::nullopt;
        switch (*type) {
        // Numbers and colours are stepped over even when their name matches, as their size is
        // needed to reach the next setting.
        case 0: // integer
            if (!card(4))
                return std::nullopt;
            break;
        case 1: { // string
            const auto length = card(4);
            if (!length || data.size() - at < padded(*length))
                return std::nullopt;
            // The unpadded length is used, so the filler bytes stay out of the result.
            if (settingName == name)
                return std::string(data.substr(at, *length));
            at += padded(*length);
            break;
        }
        case 2: // colour: four 16-bit channels
            if (!card(4) || !card(4))
                return std::nullopt;
            break;
        // The length of an unknown type is unknown too, so the next setting cannot be located.
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

IconTheme IconTheme::current(const std::optional<std::string>& xsettingsTheme) {
    const std::string home = environment("HOME");
    std::string configHome = environment("XDG_CONFIG_HOME");
    // An unset, empty or relative value gives way to the default below the home directory.
    if (!configHome.starts_with('/'))
        configHome = home + "/.config";
    std::string name = xsettingsTheme.value_or("");
    // The file fills the name only while it is still empty, so an XSETTINGS value wins, and an
    // empty value here leaves the KDE file its turn.
    if (const auto gtk = readFile(configHome + "/gtk-3.0/settings.ini"); name.empty() && gtk)
        name = KeyFile::parse(*gtk).string("Settings", "gtk-icon-theme-name").value_or("");
    if (const auto kde = readFile(configHome + "/kdeglobals"); name.empty() && kde)
        name = KeyFile::parse(*kde).string("Icons", "Theme").value_or("");
    std::vector<std::string> iconDirs, pixmapDirs;
    // The order of these directories is the order of the search, so the user's own icons come
    // before those of the data directories.
    if (!home.empty())
        iconDirs.push_back(home + "/.icons");
    for (const std::string& dir : xdgDataDirs()) {
        iconDirs.push_back(dir + "/icons");
        pixmapDirs.push_back(dir + "/pixmaps");
    }
    // The mutex makes IconTheme neither copyable nor movable; it has to be returned as a temporary
    // built directly in the caller's object.
    return IconTheme(name.empty() ? "hicolor" : name, std::move(iconDirs), std::move(pixmapDirs));
}

// The lock is held while the index is read, so concurrent callers do not load a theme twice. The
// returned pointer outlives the lock because map nodes do not move and a filled entry is neither
// changed nor erased.
const IconTheme::Theme* IconTheme::theme(const std::string& name) const {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_themes.find(name); it != m_themes.end())
        return it->second ? &*it->second : nullptr;
    // The empty slot goes in before the search, so a theme without an index is remembered as
    // absent and not looked for on disk again.
    std::optional<Theme>& slot = m_themes[name];
    std::vector<std::string> roots;
    std::optional<KeyFile> index;
    for (const std::string& dir : m_iconDirs) {
        const std::string root = dir + '/' + name;
        std::error_code error;
        if (!std::filesystem::is_directory(root, error))
            continue;
        // Each directory of that name is kept as a root, with or without an index, since a theme's
        // files may be spread over several; the first readable index describes them all.
        roots.push_back(root);
        if (!index) {
            if (const auto text = readFile(root + "/index.theme"))
                index = KeyFile::parse(*text);
        }
    }
    if (!index)
        return nullptr;
    Theme& t = slot.emplace();
    t.roots = std::move(roots);
    t.parents = index->list("Icon Theme", "Inherits", ',');
    for (const std::string& directory : index->list("Icon Theme", "Directories", ',')) {
        Directory d;
        d.name = directory;
        // A missing or invalid Size becomes 0, which leaves the directory out below. A valid one
        // also serves as the default for MinSize and MaxSize.
        d.size = integer(*index, directory, "Size", 0);
        d.minSize = integer(*index, directory, "MinSize", d.size);
        d.maxSize = integer(*index, directory, "MaxSize", d.size);
        d.threshold = integer(*index, directory, "Threshold", 2);
        const std::string type = index->string(directory, "Type").value_or("Threshold");
        d.type = type == "Fixed" ? DirectoryType::fixed
            : type == "Scalable" ? DirectoryType::scalable
                                 : DirectoryType::threshold;
        // Directories of scaled (HiDPI) variants only repeat what the others hold.
        if (d.size > 0 && integer(*index, directory, "Scale", 1) == 1)
            t.directories.push_back(std::move(d));
    }
    return &t;
}

std::optional<std::string> IconTheme::findInTheme(
    const std::string& themeName, std::string_view icon, int size, std::set<std::string>& visited) const {
    // The set is shared by the whole lookup, so themes that inherit from each other end the
    // recursion here instead of looping.
    if (!visited.insert(themeName).second)
        return std::nullopt;
    const Theme* t = theme(themeName);
    if (!t)
        return std::nullopt;
    auto matches = [size](const Directory& d) {
        switch (d.type) {
        case DirectoryType::fixed:
            return d.size == size;
        case DirectoryType::scalable:
            return d.minSize <= size && size <= d.maxSize;
        case DirectoryType::threshold:
            // Size 48 with threshold 2 accepts 46 to 50.
            return d.size - d.threshold <= size && size <= d.size + d.threshold;
        }
        return false;
    };
    // Without an exact size, a larger image scales down better than a smaller one scales up:
    // the closest directory that is not smaller wins, else the closest smaller one.
    auto distance = [size](const Directory& d) {
        const int largest = d.type == DirectoryType::scalable ? d.maxSize : d.size;
        // Pairs compare by their first number first. For size 128, a 256 directory gives {0, 128}
        // and beats a 96 one with {1, 32}, although 96 is nearer.
        return largest >= size ? std::pair {0, largest - size} : std::pair {1, size - largest};
    };
    std::optional<std::string> closest;
    // Greater than any real distance, whose first number is 0 or 1, so the first file found is
    // taken.
    std::pair closestDistance {2, 0};
    for (const Directory& d : t->directories) {
        for (const std::string& root : t->roots) {
            for (const char* extension : extensions) {
                const std::string path = root + '/' + d.name + '/' + std::string(icon) + extension;
                if (!isFile(path))
                    continue;
                // The first match in index order ends the search; within one directory the earlier
                // root wins, then .png before .svg before .xpm.
                if (matches(d))
                    return path;
                if (const auto away = distance(d); away < closestDistance) {
                    closest = path;
                    closestDistance = away;
                }
            }
        }
    }
    // A file of the wrong size in this theme still comes before an exact one in a parent.
    if (closest)
        return closest;
    // Depth first: a parent's own ancestors are searched before the next parent.
    for (const std::string& parent : t->parents) {
        if (auto found = findInTheme(parent, icon, size, visited))
            return found;
    }
    return std::nullopt;
}

std::optional<std::string> IconTheme::find(std::string_view name, int size) const {
    if (name.empty())
        return std::nullopt;
    if (name.front() == '/')
        return isFile(std::string(name)) ? std::optional<std::string>(name) : std::nullopt;
    // Some entries name the file rather than the icon.
    std::string icon(name);
    // The endings are tried once each in order: "firefox.png" becomes "firefox", and "a.svg.png"
    // loses both. Other dots in a name stay.
    for (const char* extension : extensions) {
        if (icon.ends_with(extension))
            icon.resize(icon.size() - std::string_view(extension).size());
    }
    std::set<std::string> visited;
    if (auto found = findInTheme(m_themeName, icon, size, visited))
        return found;
    // Returns at once when hicolor was already visited, as the theme itself or through a parent.
    if (auto found = findInTheme("hicolor", icon, size, visited))
        return found;
    // Pixmap directories carry no sizes, so the first file with the name is taken whatever its
    // dimensions.
    for (const std::string& dir : m_pixmapDirs) {
        for (const char* extension : extensions) {
            if (const std::string path = dir + '/' + icon + extension; isFile(path))
                return path;
        }
    }
    return std::nullopt;
}

} // namespace velmora::x11
