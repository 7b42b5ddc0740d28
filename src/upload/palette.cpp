/*
 * Turns a picture into a small set of weighted colours and picks from them a background colour.
 * Each pixel is cut to 15 bits and counted in a histogram; the distinct colours are split into
 * boxes, each box is averaged into a swatch, and six targets then claim swatches one after
 * another. The histogram is indexed by the colour value itself, so colours must be back in
 * red-green-blue order whenever it is read. For a file, the decoding and all this work run on the
 * global thread pool, while a coroutine polls a shared flag until the result or the time limit
 * comes.
 */
#include "upload/palette.h"

#include "core/files/path_text.h"
#include "core/files/shared_file_device.h"
#include "core/logger.h"

#include <QFile>
#include <QImageReader>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <queue>

QH_LOGGER("palette");

namespace qh::upload::palette {

namespace {

// Five bits for each of three channels give 32 * 32 * 32 = 32768 possible colours, few enough for
// a flat histogram.
constexpr int kWordWidth = 5;

// Drops the low three bits of an 8-bit channel: 200 becomes 25, and 255 becomes 31.
int quantizeWord(int value)
{
    return value >> (8 - kWordWidth);
}
// The dropped bits come back as zeros, so 25 gives 200 again but 31 gives 248: no channel of a
// swatch exceeds 248.
int widenWord(int value)
{
    return value << (8 - kWordWidth);
}

// A colour of 5 bits per channel: rrrrrgggggbbbbb.
int quantizedRed(int c)
{
    return (c >> (kWordWidth * 2)) & 0x1f;
}
int quantizedGreen(int c)
{
    return (c >> kWordWidth) & 0x1f;
}
int quantizedBlue(int c)
{
    return c & 0x1f;
}

std::uint32_t approximateToRgb888(int r, int g, int b)
{
    return 0xFF000000u | (std::uint32_t(widenWord(r)) << 16) | (std::uint32_t(widenWord(g)) << 8)
           | std::uint32_t(widenWord(b));
}
std::uint32_t approximateToRgb888(int c)
{
    return approximateToRgb888(quantizedRed(c), quantizedGreen(c), quantizedBlue(c));
}

// Bounds are inclusive. A grey of 248 has lightness 0.97 and is left out, while one of 240 has
// 0.94 and stays. Greys have hue 0, so only the lightness tests can reject them; a hue from 10 to
// 37 is rejected only up to saturation 0.82, which keeps vivid oranges.
bool shouldIgnore(const std::array<float, 3>& hsl)
{
    const bool black = hsl[2] <= 0.05f;
    const bool white = hsl[2] >= 0.95f;
    const bool nearRedILine = hsl[0] >= 10.f && hsl[0] <= 37.f && hsl[1] <= 0.82f;
    return black || white || nearRedILine;
}

enum Component { red = -3, green = -2, blue = -1 };

// Reorders a quantised colour so that `dimension` is its most significant
// part; applied twice with the same dimension it restores nothing, so the
// inverse is the same reordering done back.
int modifySignificantOctet(Component dimension, int c)
{
    switch (dimension) {
    case red:
        return c;
    case green:
        return (quantizedGreen(c) << (kWordWidth * 2)) | (quantizedRed(c) << kWordWidth) | quantizedBlue(c);
    case blue:
        return (quantizedBlue(c) << (kWordWidth * 2)) | (quantizedGreen(c) << kWordWidth) | quantizedRed(c);
    }
    return c;
}

// A run of neighbouring entries in the quantiser's colour list, from lower to upper with both ends
// included, and the channel bounds of the colours in it. The bounds and the population hold only
// after fit() has filled them in.
struct Vbox {
    int lower = 0;
    int upper = 0;
    int population = 0;
    int minR = 0, maxR = 0, minG = 0, maxG = 0, minB = 0, maxB = 0;

    // Counts the five-bit cells the box spans, not the colours in it. Both ends count, so a box of
    // one colour has volume 1.
    int volume() const { return (maxR - minR + 1) * (maxG - minG + 1) * (maxB - minB + 1); }
    int colorCount() const { return 1 + upper - lower; }
    bool canSplit() const { return colorCount() > 1; }
};

// Splits the colour list into boxes and averages each one. It expects distinct colours with counts
// above zero, because average() divides by their sum. A run reorders m_colors, while the histogram
// stays as it was given.
class Quantizer {
public:
    Quantizer(std::vector<int> colors, std::vector<int> histogram)
        : m_colors(std::move(colors)), m_histogram(std::move(histogram))
    {}

    std::vector<Swatch> run(int maxColors)
    {
        std::vector<Swatch> out;
        // With few enough colours nothing is merged: each becomes its own swatch with its exact
        // count. An empty list ends here too, so no box is ever made without colours.
        if (int(m_colors.size()) <= maxColors) {
            for (int c : m_colors) {
                const std::uint32_t rgb = approximateToRgb888(c);
                out.push_back(Swatch{rgb, m_histogram[std::size_t(c)], rgbToHsl(rgb)});
            }
            return out;
        }
        // The box spanning the most colour space is split first, whatever its pixel count, so a
        // small but distinct group of colours can get a swatch of its own.
        auto byVolume = [](const Vbox& a, const Vbox& b) { return a.volume() < b.volume(); };
        std::priority_queue<Vbox, std::vector<Vbox>, decltype(byVolume)> queue(byVolume);
        queue.push(fit(Vbox{0, int(m_colors.size()) - 1}));
        while (int(queue.size()) < maxColors) {
            // A box that cannot be split ends the splitting and, as in the
            // reference quantiser, is not put back.
            Vbox box = queue.top();
            queue.pop();
            if (!box.canSplit()) {
                break;
            }
            // Splitting sorts only this box's stretch of m_colors. The other boxes cover separate
            // stretches, so their indices and bounds stay valid.
            auto [first, second] = split(box);
            queue.push(first);
            queue.push(second);
        }
        while (!queue.empty()) {
            const Swatch s = average(queue.top());
            queue.pop();
            // The average of kept colours can itself fall into an ignored range, so it is tested
            // again, and the result may have fewer than maxColors swatches.
            if (!shouldIgnore(s.hsl)) {
                out.push_back(s);
            }
        }
        return out;
    }

private:
    Vbox fit(Vbox box) const
    {
        // The starting bounds lie outside 0..31, so the first colour replaces both the minimum and
        // the maximum.
        box.minR = box.minG = box.minB = 0x1f + 1;
        box.maxR = box.maxG = box.maxB = -1;
        box.population = 0;
        for (int i = box.lower; i <= box.upper; ++i) {
            const int c = m_colors[std::size_t(i)];
            box.population += m_histogram[std::size_t(c)];
            box.minR = std::min(box.minR, quantizedRed(c));
            box.maxR = std::max(box.maxR, quantizedRed(c));
            box.minG = std::min(box.minG, quantizedGreen(c));
            box.maxG = std::max(box.maxG, quantizedGreen(c));
            box.minB = std::min(box.minB, quantizedBlue(c));
            box.maxB = std::max(box.maxB, quantizedBlue(c));
        }
        return box;
    }

    std::pair<Vbox, Vbox> split(const Vbox& box)
    {
        const int at = splitPoint(box);
        return {fit(Vbox{box.lower, at}), fit(Vbox{at + 1, box.upper})};
    }

    // Sorts the box along its longest channel and returns the last index of the first half, chosen
    // so that each half has about the same number of pixels rather than of colours. Ties between
    // channels go to red, then green.
    int splitPoint(const Vbox& box)
    {
        const int r = box.maxR - box.minR;
        const int g = box.maxG - box.minG;
        const int b = box.maxB - box.minB;
        const Component longest = (r >= g && r >= b) ? red : (g >= r && g >= b) ? green : blue;
        auto begin = m_colors.begin() + box.lower;
        auto end = m_colors.begin() + box.upper + 1;
        std::for_each(begin, end, [&](int& c) { c = modifySignificantOctet(longest, c); });
        std::sort(begin, end);
        // Swapping the same two channels again brings back the red-green-blue layout, while the
        // sorted order stays. Without it the histogram lookups below would read the counts of
        // other colours.
        std::for_each(begin, end, [&](int& c) { c = modifySignificantOctet(longest, c); });
        const int midpoint = box.population / 2;
        int count = 0;
        for (int i = box.lower; i <= box.upper; ++i) {
            count += m_histogram[std::size_t(m_colors[std::size_t(i)])];
            if (count >= midpoint) {
                // The cap leaves at least one colour for the second half. With counts 1, 1 and 10
                // the midpoint is 6 and is reached only at the last index, so the cut moves back
                // by one and the halves hold 2 and 10 pixels.
                return std::min(box.upper - 1, i);
            }
        }
        return box.lower;
    }

    // Weights each colour by its pixels and averages in five-bit units before widening. Red 10 on
    // three pixels and red 20 on one give 12.5, rounded to 13 and widened to 104.
    Swatch average(const Vbox& box) const
    {
        long long r = 0, g = 0, b = 0;
        long long total = 0;
        for (int i = box.lower; i <= box.upper; ++i) {
            const int c = m_colors[std::size_t(i)];
            const int n = m_histogram[std::size_t(c)];
            total += n;
            r += (long long)n * quantizedRed(c);
            g += (long long)n * quantizedGreen(c);
            b += (long long)n * quantizedBlue(c);
        }
        auto mean = [total](long long sum) { return int(std::lround(double(sum) / double(total))); };
        const std::uint32_t rgb = approximateToRgb888(mean(r), mean(g), mean(b));
        return Swatch{rgb, int(total), rgbToHsl(rgb)};
    }

    // Distinct 15-bit colours; boxes refer to them by position.
    std::vector<int> m_colors;
    // Pixel counts indexed by colour value, not by position in m_colors, so sorting the colours
    // leaves them untouched.
    std::vector<int> m_histogram;
};

// Saturation and lightness limits, both ends included, with the ideal value between them.
struct Target {
    float minSat, targetSat, maxSat;
    float minLight, targetLight, maxLight;
};

// The weights add up to 1, so a perfect match with the largest population scores 1. Lightness
// counts for more than twice as much as saturation.
constexpr float kSatWeight = 0.24f;
constexpr float kLightWeight = 0.52f;
constexpr float kPopWeight = 0.24f;

// The ranges overlap: a saturation of 0.35 to 0.4 fits both vibrant and muted, and a lightness of
// 0.55 to 0.7 both the light and the middle band. Which target gets such a swatch depends on the
// order of the select() calls.
constexpr Target kLightVibrant{0.35f, 1.f, 1.f, 0.55f, 0.74f, 1.f};
constexpr Target kVibrant{0.35f, 1.f, 1.f, 0.3f, 0.5f, 0.7f};
constexpr Target kDarkVibrant{0.35f, 1.f, 1.f, 0.f, 0.26f, 0.45f};
constexpr Target kLightMuted{0.f, 0.3f, 0.4f, 0.55f, 0.74f, 1.f};
constexpr Target kMuted{0.f, 0.3f, 0.4f, 0.3f, 0.5f, 0.7f};
constexpr Target kDarkMuted{0.f, 0.3f, 0.4f, 0.f, 0.26f, 0.45f};

// Returns the best swatch within the limits and records its colour in `used`, or nothing when none
// fits. For light muted, saturation 0.1, lightness 0.6 and half the top population score 0.192 +
// 0.447 + 0.12 = 0.759. On equal scores the earlier swatch wins.
std::optional<Swatch> select(const std::vector<Swatch>& swatches, const Target& t, int maxPopulation,
                             std::vector<std::uint32_t>& used)
{
    std::optional<Swatch> best;
    float bestScore = 0;
    for (const Swatch& s : swatches) {
        const float sat = s.hsl[1];
        const float light = s.hsl[2];
        if (sat < t.minSat || sat > t.maxSat || light < t.minLight || light > t.maxLight
            || std::find(used.begin(), used.end(), s.rgb) != used.end()) {
            continue;
        }
        const float score = kSatWeight * (1 - std::abs(sat - t.targetSat))
                            + kLightWeight * (1 - std::abs(light - t.targetLight))
                            + (maxPopulation > 0 ? kPopWeight * (float(s.population) / float(maxPopulation)) : 0.f);
        if (!best || score > bestScore) {
            best = s;
            bestScore = score;
        }
    }
    if (best) {
        used.push_back(best->rgb);
    }
    return best;
}

} // namespace

std::array<float, 3> rgbToHsl(std::uint32_t rgb)
{
    const float rf = float((rgb >> 16) & 0xff) / 255.f;
    const float gf = float((rgb >> 8) & 0xff) / 255.f;
    const float bf = float(rgb & 0xff) / 255.f;
    const float max = std::max({rf, gf, bf});
    const float min = std::min({rf, gf, bf});
    const float delta = max - min;
    const float l = (max + min) / 2.f;
    float h = 0;
    float s = 0;
    // A grey has no spread between channels; skipping it avoids dividing by zero and leaves hue
    // and saturation at 0.
    if (max != min) {
        if (max == rf) {
            h = std::fmod((gf - bf) / delta, 6.f);
        } else if (max == gf) {
            h = ((bf - rf) / delta) + 2.f;
        } else {
            h = ((rf - gf) / delta) + 4.f;
        }
        s = delta / (1.f - std::abs(2.f * l - 1.f));
    }
    h = std::fmod(h * 60.f, 360.f);
    // fmod keeps the sign, so a red with more blue than green comes out negative: 0xFF0080 gives
    // about -30 and becomes 330.
    if (h < 0) {
        h += 360.f;
    }
    return {std::clamp(h, 0.f, 360.f), std::clamp(s, 0.f, 1.f), std::clamp(l, 0.f, 1.f)};
}

std::vector<Swatch> quantize(const QImage& source, int maxColors)
{
    // The fixed format lets each scan line be read as QRgb values. Alpha is not looked at, so
    // transparent pixels count with whatever colour they carry.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    std::vector<int> histogram(std::size_t(1) << (kWordWidth * 3), 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // For example 200, 100, 50 becomes 25, 12, 6, and the index is 25 * 1024 + 12 * 32 + 6
            // = 25990.
            const int c = (quantizeWord(qRed(p)) << (kWordWidth * 2)) | (quantizeWord(qGreen(p)) << kWordWidth)
                          | quantizeWord(qBlue(p));
            ++histogram[std::size_t(c)];
        }
    }
    std::vector<int> colors;
    for (std::size_t c = 0; c < histogram.size(); ++c) {
        if (histogram[c] > 0 && shouldIgnore(rgbToHsl(approximateToRgb888(int(c))))) {
            histogram[c] = 0;
        }
        if (histogram[c] > 0) {
            colors.push_back(int(c));
        }
    }
    return Quantizer(std::move(colors), std::move(histogram)).run(maxColors);
}

Palette generate(const QImage& image)
{
    Palette p;
    QImage scaled = image;
    const qint64 area = qint64(image.width()) * image.height();
    // Both sides shrink by the square root of the area ratio, which keeps the proportions: 896 x
    // 224 has 16 times the allowed area, so the ratio is 0.25 and the result 224 x 56. Rounding up
    // can leave the area slightly above the limit.
    if (area > kResizeArea) {
        const double ratio = std::sqrt(double(kResizeArea) / double(area));
        scaled = image.scaled(std::max(1, int(std::ceil(image.width() * ratio))),
                              std::max(1, int(std::ceil(image.height() * ratio))),
                              Qt::IgnoreAspectRatio,
                              Qt::FastTransformation);
    }
    p.swatches = quantize(scaled);
    int maxPopulation = 0;
    for (const Swatch& s : p.swatches) {
        maxPopulation = std::max(maxPopulation, s.population);
    }
    // Shared by the six calls below, whose order therefore decides who gets a contested swatch.
    std::vector<std::uint32_t> used;
    p.lightVibrant = select(p.swatches, kLightVibrant, maxPopulation, used);
    p.vibrant = select(p.swatches, kVibrant, maxPopulation, used);
    p.darkVibrant = select(p.swatches, kDarkVibrant, maxPopulation, used);
    p.lightMuted = select(p.swatches, kLightMuted, maxPopulation, used);
    p.muted = select(p.swatches, kMuted, maxPopulation, used);
    p.darkMuted = select(p.swatches, kDarkMuted, maxPopulation, used);
    return p;
}

// A null or fully ignored picture yields no swatches, so it ends at the fallback colour.
std::uint32_t backgroundColorOf(const QImage& image)
{
    const Palette p = generate(image);
    if (p.lightMuted) {
        return p.lightMuted->rgb;
    }
    if (p.muted) {
        return p.muted->rgb;
    }
    return kFallbackColor;
}

QImage decodeScaled(const std::filesystem::path& file)
{
    // The user's program may save over the picked picture meanwhile.
    QFile device;
    if (const std::error_code ec = core::openSharedForReading(device, file)) {
        logger.warning("cannot decode " + core::toUtf8(file) + ": " + ec.message());
        return {};
    }
    // The suffix is tried first, as for a reader made from the file's name.
    QImageReader reader(&device, core::toQString(file.extension()).mid(1).toLower().toLatin1());
    const QSize size = reader.size();
    // A reader that cannot tell the size beforehand gives area 0; the picture is then decoded at
    // full size and generate() scales it down afterwards.
    const qint64 area = size.isValid() ? qint64(size.width()) * size.height() : 0;
    if (area > kResizeArea) {
        const double ratio = std::sqrt(double(kResizeArea) / double(area));
        reader.setScaledSize(QSize(std::max(1, int(std::ceil(size.width() * ratio))),
                                   std::max(1, int(std::ceil(size.height() * ratio)))));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        logger.warning("cannot decode " + core::toUtf8(file) + ": " + reader.errorString().toStdString());
    }
    return image;
}

QCoro::Task<std::optional<std::uint32_t>>
backgroundColorOfFile(std::shared_ptr<core::Clock> clock, std::filesystem::path file, std::chrono::milliseconds limit)
{
    struct Outcome {
        std::atomic<bool> done{false};
        std::optional<std::uint32_t> color;
    };
    // Shared with the worker, which may still be decoding after this coroutine has given up and
    // returned.
    auto outcome = std::make_shared<Outcome>();
    QThreadPool::globalInstance()->start([outcome, file] {
        const QImage image = decodeScaled(file);
        if (!image.isNull()) {
            outcome->color = backgroundColorOf(image);
        }
        // Set last: the colour is a plain field, and the flag is what publishes it to the polling
        // side. A failed decoding sets it too, leaving the colour empty, so the wait ends at once.
        outcome->done.store(true);
    });
    // Short steps on the clock rather than one long delay, so that nothing
    // waits on after the picture is done; a decoding that outlasts the limit
    // finishes unobserved.
    const core::Instant start = clock->now();
    // The limit is tested between steps, so the wait can overrun it by about one step: with 50 ms,
    // the tests at roughly 0, 20 and 40 ms pass and the one at 60 gives up.
    while (!outcome->done.load()) {
        if (clock->now() - start >= limit) {
            logger.warning("decoding " + core::toUtf8(file) + " took longer than " + std::to_string(limit.count())
                           + " ms");
            co_return std::nullopt;
        }
        co_await clock->delay(std::chrono::milliseconds(20));
    }
    co_return outcome->color;
}

} // namespace qh::upload::palette
