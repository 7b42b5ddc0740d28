#include "core/files/file_name_sanitizer.h"

#include <QString>

#include <algorithm>
#include <array>

namespace qh::core {

namespace {

bool isReservedChar(QChar c)
{
    switch (c.unicode()) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
    case u'\\':
    case u'/':
        return true;
    default:
        return c.unicode() < 0x20;
    }
}

void chopTrailingDotsAndBlanks(QString& s)
{
    while (!s.isEmpty() && (s.back() == u'.' || s.back() == u' ')) {
        s.chop(1);
    }
}

bool isDeviceName(const QString& text)
{
    static constexpr std::array<const char16_t*, 22> kDevices = {
        u"CON",  u"PRN",  u"AUX",  u"NUL",  u"COM1", u"COM2", u"COM3", u"COM4",
        u"COM5", u"COM6", u"COM7", u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3",
        u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};
    QString stem = text.left(text.indexOf(u'.') < 0 ? text.size() : text.indexOf(u'.'));
    // Windows ignores blanks before the extension: "nul .txt" is the device too.
    chopTrailingDotsAndBlanks(stem);
    for (const char16_t* device : kDevices) {
        if (stem.compare(QString::fromUtf16(device), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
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

QString clean(std::string_view raw, qsizetype limit = kMaxFileNameUnits)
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
    if (isDeviceName(s)) {
        s.prepend(u'_');
        // The prefix can push the name one unit over; what is cut then can
        // no longer form a device name, since the name now starts with "_".
        cutToLimit(s, limit);
    }
    return s;
}

} // namespace

std::string sanitizeFileName(std::string_view stem, std::string_view tail, std::string_view fallback)
{
    const QString kept = QString::fromUtf8(tail.data(), static_cast<qsizetype>(tail.size()));
    QString s = clean(stem, std::max<qsizetype>(1, kMaxFileNameUnits - kept.size()));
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

} // namespace qh::core
