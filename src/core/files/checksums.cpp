#include "core/files/checksums.h"

#include "core/errors.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/files/shared_file_device.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstring>

namespace qh::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789abcdef";

int sextet(char c)
{
    const char* p = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
    return p ? static_cast<int>(p - kAlphabet) : -1;
}

[[noreturn]] void refuse(std::string_view text, const char* why)
{
    // Checksums are public values, but a long garbage text must not flood a log line.
    constexpr std::size_t kShown = 40;
    std::string shown(text.substr(0, kShown));
    if (text.size() > kShown) {
        shown += "...";
    }
    throw FormatError("Invalid checksum \"" + shown + "\": " + why);
}

} // namespace

Md5Digest checksumToDigest(std::string_view base64)
{
    std::string text;
    text.reserve(base64.size());
    for (char c : base64) {
        if (c != '\n' && c != '\r') {
            text.push_back(c);
        }
    }
    if (text.empty()) {
        refuse(base64, "empty");
    }
    // 16 bytes are 22 base64 digits and the fill "==".
    if (text.size() != 24) {
        refuse(base64, "not the base64 text of 16 bytes");
    }
    if (text[22] != '=' || text[23] != '=') {
        refuse(base64, "not the base64 text of 16 bytes");
    }
    Md5Digest out{};
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < 22; ++i) {
        const int v = sextet(text[i]);
        if (v < 0) {
            refuse(base64, "not base64");
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<std::uint8_t>((acc >> bits) & 0xFF);
        }
    }
    // The last digit carries four unused bits; an encoder always leaves them zero.
    if ((acc & ((1u << bits) - 1)) != 0) {
        refuse(base64, "not base64");
    }
    return out;
}

bool isValidChecksum(std::string_view base64)
{
    try {
        checksumToDigest(base64);
        return true;
    } catch (const FormatError&) {
        return false;
    }
}

std::string digestToHex(const Md5Digest& digest)
{
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

std::string digestToBase64(const Md5Digest& digest)
{
    const QByteArray raw(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size()));
    return raw.toBase64().toStdString();
}

std::string base64ToHex(std::string_view base64)
{
    return digestToHex(checksumToDigest(base64));
}

Md5Digest md5OfFile(const std::filesystem::path& file)
{
    // Opened with every sharing: another program may replace or delete the
    // file while it is hashed (a file picked for upload, a store file).
    QFile f;
    if (const std::error_code ec = openSharedForReading(f, file)) {
        throw FileSystemError("Cannot read " + toUtf8(file) + ": " + ec.message());
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData(QIODevice*) reads in fixed-size chunks, so a scene archive of
    // several gigabytes never sits in memory.
    if (!hash.addData(&f) || f.error() != QFileDevice::NoError) {
        throw FileSystemError("Cannot read " + toUtf8(file) + ": " + f.errorString().toStdString());
    }
    const QByteArray result = hash.result();
    Md5Digest out{};
    std::memcpy(out.data(), result.constData(), out.size());
    return out;
}

QCoro::Task<std::string> getBase64Checksum(std::filesystem::path file)
{
    auto work = [file = std::move(file)] { return digestToBase64(md5OfFile(file)); };
    co_return co_await runOnWorker(std::move(work));
}

QCoro::Task<std::string> getFileHexChecksum(std::filesystem::path file)
{
    auto work = [file = std::move(file)] { return digestToHex(md5OfFile(file)); };
    co_return co_await runOnWorker(std::move(work));
}

} // namespace qh::core
