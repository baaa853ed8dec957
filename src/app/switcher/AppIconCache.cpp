// Application icons scaled once per drawn size and kept.
#include "app/switcher/AppIconCache.h"

#include "app/windows/DockBadges.h"
#include "platform/Workspace.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>

namespace velmora {

namespace {

// Big enough for the largest icon drawn (96 points) at twice the pixel density; what the
// application hands over beyond that (up to 1024 pixels) is not kept.
constexpr int largestKeptSide = 256;

// Gives an image that owns its pixels, or nothing when the source is empty, over 4096 on a side,
// or its pixel count is not width times height. The count matters because QImage trusts the
// dimensions it is given and would read past a shorter buffer.
std::optional<QImage> toQImage(const Image& image) {
    if (image.isEmpty() || image.width > 4096 || image.height > 4096
        || image.pixels.size()
            != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        return std::nullopt;
    // This image only borrows the caller's buffer, so both returns below hand out new pixels: 1024
    // by 512 is scaled to 256 by 128, and smaller images are deep-copied.
    QImage wrapped(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
        image.width * 4, QImage::Format_ARGB32_Premultiplied);
    if (std::max(image.width, image.height) > largestKeptSide)
        return wrapped.scaled(
            largestKeptSide, largestKeptSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return wrapped.copy();
}

// The icon centred on a transparent square, so icons that are not square keep their shape.
QImage squareIcon(const QImage& source, int pixels) {
    // A 256 by 128 source asked for at 64 becomes 64 by 32 and is drawn 16 pixels down.
    const QImage scaled = source.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.width() == pixels && scaled.height() == pixels)
        return scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage square(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((pixels - scaled.width()) / 2, (pixels - scaled.height()) / 2, scaled);
    return square;
}

// A rounded tile in a colour of the name with its first letter.
QImage letterTile(const std::string& appName, int pixels) {
    QImage tile(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString name = QString::fromStdString(appName).trimmed();
    // The hue follows from the name, so an application keeps its colour between sizes. At 100
    // pixels the tile is inset by 8, leaving 84, with corners of 22 and a letter 50 high.
    const int hue = static_cast<int>(std::hash<std::string> {}(appName) % 360);
    const double inset = pixels * 0.08;
    QPainterPath path;
    path.addRoundedRect(
        QRectF(inset, inset, pixels - 2 * inset, pixels - 2 * inset), pixels * 0.22, pixels * 0.22);
    painter.fillPath(path, QColor::fromHsv(hue, 110, 190));
    QFont font;
    // A one-pixel tile would give a size of 0, which QFont does not accept.
    font.setPixelSize(std::max(1, static_cast<int>(pixels * 0.5)));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(
        QRectF(0, 0, pixels, pixels), Qt::AlignCenter, name.isEmpty() ? QString() : name.left(1).toUpper());
    return tile;
}

} // namespace

QPixmap AppIconCache::icon(const std::shared_ptr<RunningApplication>& app, const AppIdentity& identity,
    const std::string& appName, double side, double devicePixelRatio) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // A 96-point icon at ratio 2 is 192 pixels. The clamp keeps a zero or negative side at one
    // pixel and a huge one at 512.
    const int pixels = std::clamp(static_cast<int>(std::lround(side * ratio)), 1, 2 * largestKeptSide);
    Entry& entry = m_entries[identity];
    if (const auto it = entry.scaled.find(pixels); it != entry.scaled.end())
        return it->second;
    if (!entry.hasReadSource) {
        // Set before asking, so that a missing or rejected icon is remembered too and leads to the
        // letter tile from then on. The source is read again once keepOnly has dropped the entry.
        entry.hasReadSource = true;
        ++m_sourceReads;
        if (app) {
            if (const std::optional<Image> image = app->icon())
                entry.source = toQImage(*image);
        }
    }
    QPixmap pixmap
        = QPixmap::fromImage(entry.source ? squareIcon(*entry.source, pixels) : letterTile(appName, pixels));
    pixmap.setDevicePixelRatio(ratio);
    entry.scaled.emplace(pixels, pixmap);
    return pixmap;
}

std::optional<std::string> AppIconCache::badgeKey(
    const std::shared_ptr<RunningApplication>& app, const AppIdentity& identity) {
    Entry& entry = m_entries[identity];
    if (!entry.badgeKey) {
        const std::optional<std::string> location = app ? app->bundleLocation() : std::nullopt;
        // The outer optional says the key was worked out, the inner one whether there is a
        // location. Both branches have the inner type, so an application without a location still
        // fills the outer one; assigning a bare nullopt would leave it empty and the dereference
        // below without a value.
        entry.badgeKey = location && !location->empty()
            ? std::optional<std::string>(DockBadges::normalizedPath(*location))
            : std::nullopt;
    }
    return *entry.badgeKey;
}

std::size_t AppIconCache::scaledCount() const {
    std::size_t count = 0;
    for (const auto& [identity, entry] : m_entries)
        count += entry.scaled.size();
    return count;
}

} // namespace velmora
