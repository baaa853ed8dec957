// The update feed: an RSS "appcast" of releases, its newest usable item, and version ordering.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

namespace velmora {

// One release of the feed, complete enough to be offered and installed.
struct AppcastItem {
    QString version; // sparkle:version, dotted numbers, compared with the running version
    QString displayVersion; // sparkle:shortVersionString, else `version`
    QUrl releaseNotes; // sparkle:releaseNotesLink; empty unless https
    QUrl archiveUrl; // the enclosure's url, always https
    qint64 length = 0; // the enclosure's length in bytes, > 0
    QByteArray edSignature; // the enclosure's sparkle:edSignature, decoded from base64 (64 bytes)
};

struct AppcastResult {
    std::optional<AppcastItem> newest; // the highest version among the usable items
    QString error; // why there is none: malformed or oversized feed, or no usable item
};

namespace Appcast {

// Feeds larger than this are refused unread: an appcast lists a few releases, not megabytes.
inline constexpr qsizetype maxFeedBytes = 1 << 20;

// Items without a valid version, an https enclosure, a positive length or a 64-byte signature are
// skipped; the newest of the rest is returned.
AppcastResult parse(QByteArrayView feed, qsizetype maxBytes = maxFeedBytes);

// Numeric comparison of dotted versions ("1.10" > "1.9", "1.2" == "1.2.0"): negative, zero or
// positive. Both must be valid.
int compareVersions(QStringView a, QStringView b);

// Digits separated by single dots, each component at most nine digits ("1", "0.12.3").
bool isValidVersion(QStringView version);

} // namespace Appcast

} // namespace velmora
