// Application icons: files of the XDG icon theme and _NET_WM_ICON data, scaled once with high
// quality to the size the switcher draws them at.
#pragma once

#include "platform/Image.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::x11 {

// Pixels on the longer side of every application icon handed out.
constexpr int applicationIconSize = 128;

// One image inside _NET_WM_ICON data: width, height, then width × height ARGB pixels.
struct NetWmIconChoice {
    std::size_t offset = 0; // of the first pixel
    int width = 0;
    int height = 0;
    friend bool operator==(const NetWmIconChoice&, const NetWmIconChoice&) = default;
};

// The smallest image at least `size` on its longer side, else the largest. The walk stops at the
// first record that is empty or runs past the data. Absent when no image is whole.
std::optional<NetWmIconChoice> chooseNetWmIcon(const std::vector<std::uint32_t>& data, int size);
// The chosen image scaled to fit `size` × `size`. Absent without a whole image.
std::optional<Image> imageFromNetWmIcon(const std::vector<std::uint32_t>& data, int size);
// An image file (PNG, SVG, XPM, ...) read and scaled to fit `size` × `size`; vector images are
// drawn at that size. Absent when the file cannot be read.
std::optional<Image> imageFromFile(const std::string& path, int size);

// A string setting from the XSETTINGS data a settings daemon publishes (_XSETTINGS_SETTINGS);
// absent when it is missing, of another type or the data is malformed.
std::optional<std::string> xsettingsString(std::string_view data, std::string_view name);

// One icon theme with its parents, found in the icon directories, as the XDG icon theme rules
// look icons up: the theme, its parents, hicolor, then the plain pixmap directories. Thread-safe;
// theme index files are read once, on first use.
class IconTheme {
public:
    IconTheme(std::string themeName, std::vector<std::string> iconDirs, std::vector<std::string> pixmapDirs);
    // The theme the desktop uses (the given XSETTINGS value, else the GTK or KDE settings file,
    // else hicolor) in ~/.icons and the icons/ and pixmaps/ directories of the XDG data
    // directories.
    static IconTheme current(const std::optional<std::string>& xsettingsTheme);

    // The file of the icon closest to `size` pixels; an absolute path stands for itself. Absent
    // when no theme has it.
    std::optional<std::string> find(std::string_view name, int size) const;

private:
    enum class DirectoryType { fixed, scalable, threshold };
    struct Directory {
        std::string name;
        int size = 0;
        int minSize = 0;
        int maxSize = 0;
        int threshold = 2;
        DirectoryType type = DirectoryType::threshold;
    };
    struct Theme {
        std::vector<std::string> roots; // <icon dir>/<theme> for every icon dir that has it
        std::vector<Directory> directories;
        std::vector<std::string> parents;
    };

    const Theme* theme(const std::string& name) const;
    std::optional<std::string> findInTheme(
        const std::string& themeName, std::string_view icon, int size, std::set<std::string>& visited) const;

    std::string m_themeName;
    std::vector<std::string> m_iconDirs;
    std::vector<std::string> m_pixmapDirs;
    mutable std::mutex m_mutex;
    mutable std::map<std::string, std::optional<Theme>> m_themes;
};

} // namespace velmora::x11
