/*
 * Checks the strict conversion of base64 MD5 checksums to hex and digest form, then the hashing of
 * real files. Only text that decodes to exactly sixteen bytes is accepted, with line breaks as the
 * one tolerated extra. The file functions return tasks, so runTask drives them, and their results
 * are compared with Qt's own MD5 of the same bytes.
 */
#include "core/errors.h"
#include "core/files/checksums.h"
#include "core/files/file_system_error.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QThread>

#include <fstream>

using namespace qh::core;

TEST(Checksums, Base64ToHex)
{
    struct Case {
        const char* base64;
        const char* hex;
    };
    const Case cases[] = {
        {"1B2M2Y8AsgTpgAmY7PhCfg==", "d41d8cd98f00b204e9800998ecf8427e"}, // MD5("")
        {"AAAAAAAAAAAAAAAAAAAAAA==", "00000000000000000000000000000000"}, // leading zeros kept
        {"/////////////////////w==", "ffffffffffffffffffffffffffffffff"},
        // line breaks inside the text are dropped
        {"1B2M2Y8Asg\nTpgAmY7PhCfg==", "d41d8cd98f00b204e9800998ecf8427e"},
        {"1B2M2Y8Asg\r\nTpgAmY7Ph\rCfg==\n", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base64);
        EXPECT_EQ(base64ToHex(c.base64), c.hex);
        EXPECT_TRUE(isValidChecksum(c.base64));
    }
    // The digest must encode back to the same padded text, so decoding loses nothing.
    const Md5Digest d = checksumToDigest("1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(digestToBase64(d), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Checksums, RefusesAnythingButSixteenBytes)
{
    // Sixteen bytes are 128 bits, while 22 base64 digits carry 132, so the last digit has four
    // spare bits that must be zero. Ending in g leaves them clear; ending in h sets one, which
    // would otherwise give a second spelling of the same digest.
    const char* cases[] = {
        "",
        "\n",
        "1B2M2Y8AsgTpgAmY7PhCfg",       // fill missing
        "1B2M2Y8AsgTpgAmY7PhCfg=",      // fill short
        "1B2M2Y8AsgTpgAmY7PhC",         // 15 bytes
        "1B2M2Y8AsgTpgAmY7PhCfgAA",     // 18 bytes
        "1B2M2Y8AsgTpgAmY7PhCfgAAAAA=", // 20 bytes
        "1B2M2Y8AsgTpgAmY7PhC g==",     // blank inside
        "1B2M2Y8AsgTpgAmY7PhC-_==",     // URL alphabet
        "1B2M2Y8AsgTpgAmY7P=Cfg==",     // fill inside
        "1B2M2Y8AsgTpgAmY7PhCfh==",     // unused bits set
        "d41d8cd98f00b204e9800998ecf8427e", // hex given for base64
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(isValidChecksum(c));
        // The try block is used in place of EXPECT_THROW because the message is checked as well as
        // the type.
        try {
            base64ToHex(c);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid checksum"), std::string::npos) << e.what();
        }
    }
    // NUL bytes are no base64 digits either.
    EXPECT_FALSE(isValidChecksum(std::string_view("1B2M2Y8AsgTpgAmY7PhCf\0==", 24)));
}

TEST(Checksums, FileMd5IsStreamedOnAWorker)
{
    qh::test::TempHome home;
    const auto file = home.path() / "big.bin";
    QByteArray content;
    {
        // Larger than any read chunk, with a tail that is not a chunk multiple.
        std::ofstream out(file, std::ios::binary);
        // The size is 3 MiB plus 17 bytes. Since 31 is odd, the low byte runs through all 256
        // values before repeating, which includes newlines and NUL, hence the binary mode above.
        for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) {
            const char c = static_cast<char>(i * 31 + 7);
            out.put(c);
            content.append(c);
        }
    }
    // The stream has gone out of scope by now, so its buffered bytes are in the file before it is
    // hashed.
    const QByteArray expected = QCryptographicHash::hash(content, QCryptographicHash::Md5);
    EXPECT_EQ(qh::test::runTask(getFileHexChecksum(file)), expected.toHex().toStdString());
    EXPECT_EQ(qh::test::runTask(getBase64Checksum(file)), expected.toBase64().toStdString());

    const auto empty = home.path() / "empty";
    std::ofstream(empty).close();
    EXPECT_EQ(qh::test::runTask(getBase64Checksum(empty)), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Checksums, MissingOrUnreadableFileFails)
{
    qh::test::TempHome home;
    EXPECT_THROW(qh::test::runTask(getBase64Checksum(home.path() / "missing")), FileSystemError);
    // A directory exists but can't be read as a file, and it must fail the same way as a missing
    // path.
    EXPECT_THROW(qh::test::runTask(getFileHexChecksum(home.path())), FileSystemError);
}
