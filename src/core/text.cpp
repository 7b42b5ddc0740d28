#include "core/text.h"

#include "core/errors.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <cstdio>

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

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string toStackTraceSanitized(std::string_view text)
{
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (const auto& step : cleaningSteps()) {
        s.replace(step.pattern, step.replacement);
    }
    return s.trimmed().toStdString();
}

std::uint32_t fromHexString(std::string_view text)
{
    if (text.empty()) {
        throw FormatError("Invalid colour: empty text");
    }
    // "ff" goes in front so that six digits read as opaque; with eight digits it
    // falls outside the 32 bits and the text's own alpha stays.
    const std::string digits = "ff" + std::string(text.substr(1));
    if (digits.size() > 16) {
        throw FormatError("Invalid colour: " + std::string(text));
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) {
            throw FormatError("Invalid colour: " + std::string(text));
        }
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
}

std::string colorToHex(std::uint32_t argb)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06X", argb & 0x00FFFFFFu);
    return buffer;
}

std::string capitalize(std::string_view text)
{
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (s.isEmpty()) {
        return {};
    }
    const qsizetype firstLength = s.front().isHighSurrogate() && s.size() > 1 ? 2 : 1;
    return (s.left(firstLength).toUpper() + s.mid(firstLength)).toStdString();
}

std::string toCreditsString(std::int64_t amount)
{
    const bool negative = amount < 0;
    // Through unsigned, so that the smallest 64-bit number keeps its digits.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return negative ? '-' + out : out;
}

} // namespace qh::core::text
