// The update feed: an RSS "appcast" of releases, its newest usable item, and version ordering.
#include "app/shell/Appcast.h"

#include <QList>
#include <QXmlStreamReader>

namespace velmora::Appcast {

namespace {

// Turns the bytes of a feed into at most one release to offer. `parse` walks the XML once, gathers
// the text of one item at a time into a `RawItem` and, at the item's end tag, hands it to
// `usable`, which checks and converts it or rejects it. `compareVersions` then decides whether the
// item replaces the best one so far. It relies on `isValidVersion` having passed both versions,
// which `usable` ensures before an item gets that far.
const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
// Checked against the decoded bytes, not the base64 text, which is 88 characters long for 64
// bytes.
constexpr qsizetype edSignatureBytes = 64;
// Keeps each component at 999999999 or less, so the conversion in `compareVersions` cannot
// overflow.
constexpr int maxVersionComponentDigits = 9;

// Text as the feed gives it, unchecked. An empty string means "not seen yet", which `parse` uses
// to decide whether an item-level element may still fill a field.
struct RawItem {
    QString version;
    QString displayVersion;
    QString releaseNotes;
    QString url;
    QString length;
    QString signature;
};

bool isSparkle(const QXmlStreamReader& reader) {
    return reader.namespaceUri() == sparkleNamespace;
}

// Looks the attribute up by namespace URI, so the prefix the feed chose does not matter; a missing
// attribute gives an empty string.
QString attribute(const QXmlStreamAttributes& attributes, const QString& name) {
    return attributes.value(sparkleNamespace, name).toString().trimmed();
}

std::optional<AppcastItem> usable(const RawItem& raw) {
    AppcastItem item;
    item.version = raw.version.trimmed();
    if (!isValidVersion(item.version))
        return std::nullopt;
    item.displayVersion
        = raw.displayVersion.trimmed().isEmpty() ? item.version : raw.displayVersion.trimmed();
    item.archiveUrl = QUrl(raw.url.trimmed(), QUrl::StrictMode);
    if (!item.archiveUrl.isValid() || item.archiveUrl.scheme() != u"https"
        || item.archiveUrl.host().isEmpty())
        return std::nullopt;
    bool isNumber = false;
    item.length = raw.length.trimmed().toLongLong(&isNumber);
    if (!isNumber || item.length <= 0)
        return std::nullopt;
    // Aborting on errors makes a damaged signature fail here instead of having its stray
    // characters skipped and the rest decoded.
    auto decoded = QByteArray::fromBase64Encoding(raw.signature.trimmed().toLatin1(),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != edSignatureBytes)
        return std::nullopt;
    item.edSignature = decoded.decoded;
    // Bad or missing release notes do not cost the item its place: the link stays empty and the
    // release is still offered.
    QUrl notes(raw.releaseNotes.trimmed(), QUrl::StrictMode);
    if (notes.isValid() && notes.scheme() == u"https")
        item.releaseNotes = notes;
    return item;
}

} // namespace

bool isValidVersion(QStringView version) {
    if (version.isEmpty())
        return false;
    // Counts the digits of the current component, so zero at a dot or at the end means an empty
    // component: ".1", "1..2" and "1." all fail.
    int digits = 0;
    for (QChar c : version) {
        if (c == u'.') {
            if (digits == 0)
                return false;
            digits = 0;
        } else if (c >= u'0' && c <= u'9') {
            if (++digits > maxVersionComponentDigits)
                return false;
        } else {
            return false;
        }
    }
    return digits > 0;
}

int compareVersions(QStringView a, QStringView b) {
    const QList<QStringView> left = a.split(u'.');
    const QList<QStringView> right = b.split(u'.');
    // Runs to the longer of the two and reads missing components as 0. "1.2" against "1.2.0"
    // compares 0 with 0 last and gives 0; "1.10" against "1.9" stops at 10 > 9 and gives 1.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong l = i < left.size() ? left[i].toLongLong() : 0;
        const qlonglong r = i < right.size() ? right[i].toLongLong() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

AppcastResult parse(QByteArrayView feed, qsizetype maxBytes) {
    if (feed.size() > maxBytes)
        return {std::nullopt, QStringLiteral("the feed is larger than %1 bytes").arg(maxBytes)};

    QXmlStreamReader reader(feed.toByteArray());
    std::optional<AppcastItem> newest;
    int items = 0;
    int skipped = 0;
    bool sawChannel = false;
    // Elements of the item being read; the enclosure's attributes win over item-level elements.
    std::optional<RawItem> current;
    // Points at the field of `current` that receives character data, or is null when text is to be
    // ignored; it must not outlive `current`.
    QString* text = nullptr;

    while (!reader.atEnd()) {
        reader.readNext();
        // Appcasts declare no entities; a DTD is refused rather than expanded.
        if (reader.isDTD())
            return {std::nullopt, QStringLiteral("malformed feed: it declares a DTD")};
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            if (name == u"channel" && reader.namespaceUri().isEmpty()) {
                sawChannel = true;
            } else if (name == u"item" && reader.namespaceUri().isEmpty() && sawChannel) {
                current = RawItem {};
            } else if (current && name == u"enclosure" && reader.namespaceUri().isEmpty()) {
                const QXmlStreamAttributes attributes = reader.attributes();
                current->url = attributes.value(QLatin1String("url")).toString();
                current->length = attributes.value(QLatin1String("length")).toString();
                current->signature = attribute(attributes, QStringLiteral("edSignature"));
                // A non-empty attribute overwrites what an earlier element set, while the elements
                // below fill only empty fields, so the enclosure wins in either order.
                if (QString v = attribute(attributes, QStringLiteral("version")); !v.isEmpty())
                    current->version = v;
                if (QString v = attribute(attributes, QStringLiteral("shortVersionString")); !v.isEmpty())
                    current->displayVersion = v;
            } else if (current && isSparkle(reader)) {
                if (name == u"version" && current->version.isEmpty())
                    text = &current->version;
                else if (name == u"shortVersionString" && current->displayVersion.isEmpty())
                    text = &current->displayVersion;
                else if (name == u"releaseNotesLink")
                    text = &current->releaseNotes;
            }
        } else if (reader.isCharacters() && text) {
            *text += reader.text();
        } else if (reader.isEndElement()) {
            // Cleared at every end tag, so the whitespace between elements is not appended to the
            // last field.
            text = nullptr;
            if (reader.name() == u"item" && current) {
                ++items;
                if (std::optional<AppcastItem> item = usable(*current)) {
                    // Strictly greater, so of two items with equal versions the one listed first
                    // stays.
                    if (!newest || compareVersions(item->version, newest->version) > 0)
                        newest = std::move(item);
                } else {
                    ++skipped;
                }
                current.reset();
            }
        }
    }
    // The loop also ends on a parse error. Checking it first drops a release already found, so a
    // truncated feed offers nothing.
    if (reader.hasError())
        return {std::nullopt, QStringLiteral("malformed feed: %1").arg(reader.errorString())};
    if (!newest)
        return {std::nullopt,
            items == 0
                ? QStringLiteral("the feed lists no release")
                : QStringLiteral("none of the feed's %1 releases is complete and signed").arg(skipped)};
    return {std::move(newest), {}};
}

} // namespace velmora::Appcast
