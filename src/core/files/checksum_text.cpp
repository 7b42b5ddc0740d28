/*
 * Converts MD5 digests between their base64 text, their 16 bytes and their hexadecimal text.
 * Decoding is strict: after line breaks are dropped, only the one canonical base64 form of 16
 * bytes passes, and anything else throws FormatError through refuse(). The validity check and the
 * conversion to hex both go through that decoder, so they accept the same texts.
 */
#include "core/files/checksum_text.h"

#include "core/errors.h"

#include <algorithm>
#include <cstring>

namespace qh::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789abcdef";

int sextet(char c)
{
    // strchr also finds the terminating zero, so without this test a '\0' in the text would pass
    // as digit 64.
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
    // Each digit adds six bits, and a byte is taken from the top as soon as eight are waiting.
    // "TW" gives 19 and 22, so 12 bits with the value 1238; shifted right by 4 that is 77, the
    // first byte. The 22 digits hold 132 bits: 16 bytes and 4 left over.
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
    // Three bytes to four digits; the 16th byte alone gives two digits and "==".
    std::string out;
    out.reserve(24);
    for (std::size_t i = 0; i < digest.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, digest.size() - i);
        std::uint32_t group = std::uint32_t{digest[i]} << 16;
        if (n > 1) {
            group |= std::uint32_t{digest[i + 1]} << 8;
        }
        if (n > 2) {
            group |= digest[i + 2];
        }
        // A group of n bytes fills n + 1 digits. The last group starts at byte 15 with n = 1, so k
        // = 0 and 1 give digits and k = 2 and 3 give "=".
        for (std::size_t k = 0; k < 4; ++k) {
            out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
        }
    }
    return out;
}

std::string base64ToHex(std::string_view base64)
{
    return digestToHex(checksumToDigest(base64));
}

} // namespace qh::core
