/*
 * Reads a Qt Linguist file into one flat map of messages, in a single forward pass over its XML.
 * readLinguistSource opens the file and hands each context to readContext, which hands each
 * message to readMessage; they share one reader and fill one result. Each step has to consume its
 * element to the end, because the caller's loop continues from where the reader stands.
 */
#include "unit/l10n/linguist_source.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace tarn::test {

namespace {

// The entry is stored only after the whole element is read, so source and translation may come in
// either order.
void readMessage(QXmlStreamReader& xml, LinguistSource& source)
{
    std::string key;
    LinguistMessage message;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("source")) {
            key = xml.readElementText().toStdString();
        } else if (xml.name() == QLatin1String("translation")) {
            // A missing attribute reads as empty, so a translation without a type counts as
            // finished.
            message.finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            message.translation = xml.readElementText().toStdString();
        } else {
            xml.skipCurrentElement();
        }
    }
    // emplace keeps the first message of a key. Keys are shared by all contexts, so a repeat in
    // another context counts as a duplicate too.
    if (!source.messages.emplace(key, message).second) {
        source.duplicateKeys.insert(key);
    }
}

void readContext(QXmlStreamReader& xml, LinguistSource& source)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("name")) {
            source.contexts.insert(xml.readElementText().toStdString());
        } else if (xml.name() == QLatin1String("message")) {
            readMessage(xml, source);
        } else {
            xml.skipCurrentElement();
        }
    }
}

} // namespace

tl::expected<LinguistSource, std::string> readLinguistSource(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return tl::unexpected("cannot open " + path);
    }
    QXmlStreamReader xml(&file);
    LinguistSource source;
    if (xml.readNextStartElement() && xml.name() == QLatin1String("TS")) {
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("context")) {
                readContext(xml, source);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // A parse error makes readNextStartElement return false, which ends every loop above, so one
    // check here covers them.
    if (xml.hasError()) {
        return tl::unexpected(path + ": " + xml.errorString().toStdString());
    }
    return source;
}

std::set<std::string> placeholders(const std::string& text)
{
    // The optional L is matched but not captured, so "%L1" and "%1" both give "%1".
    static const QRegularExpression placeholder(QStringLiteral("%(?:L?)([1-9][0-9]?)"));
    std::set<std::string> found;
    for (const auto& match : placeholder.globalMatch(QString::fromStdString(text))) {
        found.insert("%" + match.captured(1).toStdString());
    }
    return found;
}

} // namespace tarn::test
