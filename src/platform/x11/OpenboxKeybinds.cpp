// Openbox key bindings taken out of a configuration's text and put back.
// Located with an XML reader and cut by their offsets, so the rest keeps its exact form.
#include "platform/x11/OpenboxKeybinds.h"

#include <QString>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <algorithm>
#include <optional>
#include <utility>

namespace velmora::x11::OpenboxKeybinds {

namespace {

// Widens [start, end) to whole lines when the element stands alone on its lines.
std::pair<qsizetype, qsizetype> wholeLines(const QString& text, qsizetype start, qsizetype end) {
    qsizetype lineStart = start;
    while (lineStart > 0 && (text[lineStart - 1] == u' ' || text[lineStart - 1] == u'\t'))
        --lineStart;
    qsizetype lineEnd = end;
    while (lineEnd < text.size() && (text[lineEnd] == u' ' || text[lineEnd] == u'\t'))
        ++lineEnd;
    const bool startsLine = lineStart == 0 || text[lineStart - 1] == u'\n';
    const bool endsLine = lineEnd == text.size() || text[lineEnd] == u'\n';
    if (!startsLine || !endsLine)
        return {start, end};
    return {lineStart, std::min(lineEnd + 1, text.size())};
}

// Where the tag just read begins: the reader's offset is its end, and no '<' can stand inside a
// tag (the reader's offset before it may already include the '<', read ahead).
qsizetype tagStart(const QString& text, const QXmlStreamReader& reader) {
    return text.lastIndexOf(u'<', reader.characterOffset() - 1);
}

bool isNamed(QStringView name, std::span<const std::string> actions) {
    return std::any_of(actions.begin(), actions.end(), [&](const std::string& action) {
        return name.compare(QString::fromStdString(action), Qt::CaseInsensitive) == 0;
    });
}

// The text as UTF-16; absent when it is not valid UTF-8, which decoding would quietly replace and
// writing back would then change in places nobody edited.
std::optional<QString> decoded(std::string_view configuration) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(configuration.data(), qsizetype(configuration.size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

Removal remove(std::string_view configuration, std::span<const std::string> actions) {
    const std::optional<QString> readable = decoded(configuration);
    if (!readable)
        return {std::string(configuration), {}};
    const QString& text = *readable;
    QXmlStreamReader reader(text);
    std::vector<QString> path;
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    qsizetype keybindStart = 0;
    bool isMatch = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const bool isTopKeybind
                = reader.name() == u"keybind" && !path.empty() && path.back() == u"keyboard";
            if (isTopKeybind) {
                keybindStart = tagStart(text, reader);
                isMatch = false;
            }
            const bool isOwnAction = reader.name() == u"action" && path.size() >= 2
                && path.back() == u"keybind" && path[path.size() - 2] == u"keyboard";
            if (isOwnAction && isNamed(reader.attributes().value(QLatin1StringView("name")), actions))
                isMatch = true;
            path.push_back(reader.name().toString());
        } else if (token == QXmlStreamReader::EndElement) {
            path.pop_back();
            const bool endsTopKeybind
                = reader.name() == u"keybind" && !path.empty() && path.back() == u"keyboard";
            if (endsTopKeybind && isMatch)
                ranges.push_back(wholeLines(text, keybindStart, reader.characterOffset()));
        }
    }
    if (reader.hasError())
        return {std::string(configuration), {}};

    Removal removal;
    QString kept;
    qsizetype position = 0;
    for (const auto& [start, end] : ranges) {
        kept += QStringView(text).sliced(position, start - position);
        removal.keybinds.push_back(QStringView(text).sliced(start, end - start).toUtf8().toStdString());
        position = end;
    }
    kept += QStringView(text).sliced(position);
    removal.text = kept.toUtf8().toStdString();
    return removal;
}

std::optional<std::string> reinsert(std::string_view configuration, std::span<const std::string> keybinds) {
    const std::optional<QString> readable = decoded(configuration);
    if (!readable)
        return std::nullopt;
    const QString& text = *readable;
    QXmlStreamReader reader(text);
    std::vector<QString> path;
    std::optional<qsizetype> keyboardEnd;
    // Through to the end: text that is not well-formed takes nothing back.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            path.push_back(reader.name().toString());
        else if (token == QXmlStreamReader::EndElement) {
            path.pop_back();
            if (reader.name() == u"keyboard" && path.size() == 1 && !keyboardEnd)
                keyboardEnd = tagStart(text, reader);
        }
    }
    if (reader.hasError() || !keyboardEnd)
        return std::nullopt;
    // Before the line of </keyboard> when it starts its line, else right before it.
    qsizetype at = *keyboardEnd;
    while (at > 0 && (text[at - 1] == u' ' || text[at - 1] == u'\t'))
        --at;
    if (at > 0 && text[at - 1] != u'\n')
        at = *keyboardEnd;
    QString inserted;
    for (const std::string& keybind : keybinds)
        inserted += QString::fromStdString(keybind);
    return (text.first(at) + inserted + text.sliced(at)).toUtf8().toStdString();
}

} // namespace velmora::x11::OpenboxKeybinds
