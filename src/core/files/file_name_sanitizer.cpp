#include "core/files/file_name_sanitizer.h"

#include "core/files/windows_names.h"

#include <QCryptographicHash>
#include <QString>

#include <algorithm>

namespace qh::core {

namespace {

bool isReservedChar(QChar c)
{
    return isReservedNameCharacter(c.unicode());
}

void chopTrailingDotsAndBlanks(QString& s)
{
    while (!s.isEmpty() && (s.back() == u'.' || s.back() == u' ')) {
        s.chop(1);
    }
}

bool isDeviceName(const QString& text)
{
    return isWindowsDeviceName(text.toStdString());
}

// Cuts to the length limit without leaving half a surrogate pair behind.
void cutToLimit(QString& s, qsizetype limit = kMaxFileNameUnits)
{
    if (s.size() <= limit) {
        return;
    }
    qsizetype cut = limit;
    if (s.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    s.truncate(cut);
    chopTrailingDotsAndBlanks(s);
}

// `tail` is what the caller puts after the cleaned text: Windows judges a
// device name by the whole name, so "CON" before "-backplate.mp4" is none.
QString clean(std::string_view raw, qsizetype limit = kMaxFileNameUnits, const QString& tail = {})
{
    QString s = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    for (QChar& c : s) {
        if (isReservedChar(c)) {
            c = u'_';
        }
    }
    s = s.trimmed();
    qsizetype lead = 0;
    while (lead < s.size() && s.at(lead) == u'.') {
        ++lead;
    }
    s.remove(0, lead);
    chopTrailingDotsAndBlanks(s);
    cutToLimit(s, limit);
    if (isDeviceName(s + tail)) {
        s.prepend(u'_');
        // The prefix can push the name one unit over; what is cut then can
        // no longer form a device name, since the name now starts with "_".
        cutToLimit(s, limit);
    }
    return s;
}

qsizetype stemLimit(const QString& tail)
{
    return std::max<qsizetype>(1, kMaxFileNameUnits - tail.size());
}

} // namespace

std::string sanitizeFileName(std::string_view stem, std::string_view tail, std::string_view fallback)
{
    const QString kept = QString::fromUtf8(tail.data(), static_cast<qsizetype>(tail.size()));
    QString s = clean(stem, stemLimit(kept), kept);
    if (s.isEmpty()) {
        return sanitizeFileName(fallback, "_");
    }
    return (s + kept).toStdString();
}

std::string sanitizeFileName(std::string_view name, std::string_view fallback)
{
    QString s = clean(name);
    if (s.isEmpty()) {
        s = clean(fallback);
    }
    if (s.isEmpty()) {
        s = QStringLiteral("_");
    }
    return s.toStdString();
}

std::string intialBlendSceneFolder(std::string_view name, std::string_view composableUid)
{
    return sanitizeFileName(name, "c-" + std::string(composableUid));
}

std::string UniqueFileNames::add(std::string_view stem, std::string_view tail, std::string_view fallbackStem)
{
    const QString end = QString::fromUtf8(tail.data(), static_cast<qsizetype>(tail.size()));
    for (int n = 1;; ++n) {
        // The number stays in every name tried, so each try is a new name.
        const QString kept = (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + end;
        QString s = clean(stem, stemLimit(kept), kept);
        if (s.isEmpty()) {
            s = clean(fallbackStem, stemLimit(kept), kept);
        }
        if (s.isEmpty()) {
            s = QStringLiteral("_");
        }
        s += kept;
        if (m_taken.insert(s.toCaseFolded().toStdU16String()).second) {
            return s.toStdString();
        }
    }
}

std::string shortenFileName(std::string_view name, int units)
{
    QString s = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (s.size() <= units) {
        return std::string(name);
    }
    const QByteArray digest = QCryptographicHash::hash(QByteArray(name.data(), qsizetype(name.size())),
                                                       QCryptographicHash::Md5);
    const QString tag = QLatin1Char('~') + QString::fromLatin1(digest.left(4).toHex());
    cutToLimit(s, std::max<qsizetype>(1, units - tag.size()));
    return (s + tag).toStdString();
}

} // namespace qh::core
