/*
 * Cleans error text with an ordered list of regular expressions, and upper-cases a first character
 * whose length is read from its UTF-8 lead byte.
 */
#include "core/text.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>

namespace qh::core::text {

namespace {

// "Any characters" in the cleaning steps never cross a line end.
#define QH_LINE_CHARS "[^\\n\\r\\x{2028}\\x{2029}]*"

struct CleaningStep {
    QRegularExpression pattern;
    QString replacement;
};

const std::array<CleaningStep, 12>& cleaningSteps()
{
    using RE = QRegularExpression;
    static const std::array<CleaningStep, 12> steps{{
        {RE(QStringLiteral("File \"" QH_LINE_CHARS "\", line \\d+, in <module>")), {}},
        {RE(QStringLiteral("[A-Za-z]+Error:" QH_LINE_CHARS)), {}},
        {RE(QStringLiteral("[A-Za-z]+Exception:" QH_LINE_CHARS)), {}},
        {RE(QStringLiteral("from " QH_LINE_CHARS " import " QH_LINE_CHARS)), {}},
        {RE(QStringLiteral("import " QH_LINE_CHARS)), {}},
        {RE(RE::escape(QStringLiteral("could not get a list of mounted file-systems"))), {}},
        {RE(RE::escape(QStringLiteral("unknown argument, loading as file: --frame_start"))), {}},
        {RE(RE::escape(QStringLiteral("Traceback (most recent call last):"))), {}},
        {RE(QStringLiteral("File \"" QH_LINE_CHARS "\"")), {}},
        {RE(QStringLiteral(", line \\d+,")), {}},
        {RE(QStringLiteral("[\\^~]+")), {}},
        {RE(QStringLiteral("\\n\\s*\\n"), RE::UseUnicodePropertiesOption), QStringLiteral("\n")},
    }};
    return steps;
}

#undef QH_LINE_CHARS

} // namespace

std::string toStackTraceSanitized(std::string_view text)
{
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (const auto& step : cleaningSteps()) {
        s.replace(step.pattern, step.replacement);
    }
    return s.trimmed().toStdString();
}

std::string capitalize(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    // Only the first character goes through Qt; the rest keeps its bytes exactly.
    std::size_t firstLength = 1;
    // The lead byte gives the length: "é" is C3 A9, and C3 means two bytes.
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead >= 0xF0) {
        firstLength = 4;
    } else if (lead >= 0xE0) {
        firstLength = 3;
    } else if (lead >= 0xC0) {
        firstLength = 2;
    }
    // A text cut off inside its first character has fewer bytes than the lead byte promises; the
    // clamp keeps the read within it.
    firstLength = std::min(firstLength, text.size());
    const QString first = QString::fromUtf8(text.data(), static_cast<qsizetype>(firstLength));
    // Malformed bytes decode to the replacement character; returning the input here keeps them
    // instead of writing that character in their place.
    if (first.contains(QChar::ReplacementCharacter)) {
        return std::string(text);
    }
    return first.toUpper().toStdString() + std::string(text.substr(firstLength));
}

} // namespace qh::core::text
