// The reader of the XML appcast, apart from the updater that fetches it, so
// that the fuzz target can build it with its coverage alone.

#include "app/services/native_updater.h"

#include "core/errors.h"

#include <QXmlStreamReader>

namespace qh::app {

namespace {
constexpr auto kSparkleNs = "http://www.andymatuschak.org/xml-namespaces/sparkle";
} // namespace

// Returns the display text of the enclosure with the highest version number, wherever it stands in
// the feed, or nothing when no enclosure qualifies. Numbers 43 ("1.5") and then 41 ("1.4") give
// "1.5".
std::optional<QString> newestFeedVersion(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    const QString ns = QString::fromUtf8(kSparkleNs);
    std::optional<QString> best;
    // Starts below zero so that an enclosure numbered 0 can still win.
    qint64 bestNumber = -1;
    QString itemTitle;
    bool inItem = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == u"item") {
            inItem = true;
            itemTitle.clear();
        } else if (inItem && reader.isStartElement() && reader.name() == u"title") {
            itemTitle = reader.readElementText();
        } else if (inItem && reader.isStartElement() && reader.name() == u"enclosure") {
            const auto attrs = reader.attributes();
            bool ok = false;
            const qint64 number = attrs.value(ns, QStringLiteral("version")).toLongLong(&ok);
            QString shown = attrs.value(ns, QStringLiteral("shortVersionString")).toString();
            if (shown.isEmpty()) {
                // The title serves only if it comes before the enclosure within its item, since it
                // is cleared when each item starts.
                shown = itemTitle;
            }
            // A missing or non-numeric version leaves ok false. Between equal numbers the earlier
            // enclosure stays.
            if (ok && number > bestNumber && !shown.isEmpty()) {
                bestNumber = number;
                best = shown;
            }
        } else if (reader.isEndElement() && reader.name() == u"item") {
            inItem = false;
        }
    }
    // atEnd() is also true after a parse error, so without this check a truncated feed would
    // return the best version read so far.
    if (reader.hasError()) {
        throw core::FormatError("the update feed is not XML: " + reader.errorString().toStdString());
    }
    return best;
}

} // namespace qh::app
