// The path seam's Qt part: Qt's path strings and std::filesystem paths name
// the same files, for names outside ASCII and for POSIX names that are not
// UTF-8.
#include "core/files/path_text.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>

namespace qh::core {
namespace {

TEST(PathTextQt, QtAndStandardPathsNameTheSameFiles)
{
    qh::test::TempHome home;
    const QStringList names = {QStringLiteral("J\u00fcrgen \u00d8rsted"),
                               QStringLiteral("\u0141\u00f3d\u017a \u65e5\u672c \U0001F600")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = toQString(home.path()) + QStringLiteral("/") + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(toPath(folder), home.path() / pathFromUtf8(name.toStdString()));
        EXPECT_EQ(toQString(toPath(folder)), folder);

        // Written through the standard library, found by Qt, and back.
        const std::filesystem::path file = toPath(folder) / pathFromUtf8(name.toStdString() + ".png");
        std::ofstream(file, std::ios::binary) << "x";
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{name + QStringLiteral(".png")});
        EXPECT_TRUE(QFile::exists(toQString(file)));
        EXPECT_TRUE(std::filesystem::exists(toPath(folder + QStringLiteral("/") + name + QStringLiteral(".png"))));
    }
}

#ifndef _WIN32
TEST(PathTextQt, APosixNameThatIsNotUtf8GetsReplacementCharacters)
{
    // The standard library's u16string() throws on the stray byte.
    const std::filesystem::path stray = std::filesystem::path::string_type("/home/j\xfcrgen/scene.blend");
    EXPECT_EQ(toQString(stray), QStringLiteral("/home/j\uFFFDrgen/scene.blend"));
}
#endif

} // namespace
} // namespace qh::core
