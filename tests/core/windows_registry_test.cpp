// The registry reader against a key the test writes itself: value names in
// the order the registry keeps them (which sorting would change), texts with
// letters outside ASCII, the default value, other types and missing keys.
#include "core/files/path_text_utf8.h"
#include "core/windows_registry.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qh::core::windows_registry {
namespace {

class WindowsRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = "Software\\Quorvel Hub tests\\registry " + std::to_string(::GetCurrentProcessId());
        const std::wstring wide = utf16FromUtf8<wchar_t>(m_path);
        ASSERT_EQ(
            ::RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
            ERROR_SUCCESS);
    }

    void TearDown() override
    {
        ::RegCloseKey(m_key);
        // Other test processes may have keys beside this one: the parent goes
        // only once it is empty.
        ::RegDeleteTreeW(HKEY_CURRENT_USER, utf16FromUtf8<wchar_t>(m_path).c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quorvel Hub tests");
    }

    void setText(const std::string& name, const std::string& text, DWORD type = REG_SZ)
    {
        const std::wstring wideName = utf16FromUtf8<wchar_t>(name);
        const std::wstring data = utf16FromUtf8<wchar_t>(text);
        ASSERT_EQ(::RegSetValueExW(m_key,
                                   wideName.c_str(),
                                   0,
                                   type,
                                   reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    void setNumber(const std::string& name, DWORD value)
    {
        ASSERT_EQ(::RegSetValueExW(m_key,
                                   utf16FromUtf8<wchar_t>(name).c_str(),
                                   0,
                                   REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&value),
                                   sizeof value),
                  ERROR_SUCCESS);
    }

    std::string m_path;
    HKEY m_key = nullptr;
};

TEST_F(WindowsRegistryTest, ValueNamesComeInTheRegistrysOrder)
{
    // Windows lists values in the order they were written; Wine's registry
    // keeps them sorted without regard to case. These names are in both
    // orders at once, while a sort by code units (QSettings' childKeys())
    // puts "Org.blender.file" first.
    const std::vector<std::string> written = {
        "alpha.viewer", "blenderkit.file", "Org.blender.file", "\u00c5ngstr\u00f6m \u65e5\u672c"};
    for (const std::string& name : written) {
        setText(name, "");
    }
    std::vector<std::string> sorted = written;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_NE(sorted, written);

    const Key key(Root::currentUser, m_path);
    EXPECT_EQ(key.valueNames(), written);
}

TEST_F(WindowsRegistryTest, ReadsTextValuesAndNothingOfOtherTypes)
{
    const std::string command = "\"C:\\Program Files\\Blender Foundation\\Blender 4.4\\blender-launcher.exe\" \"%1\"";
    setText("", command);
    setText("expand", "%ProgramFiles%\\J\u00fcrgen", REG_EXPAND_SZ);
    setText("empty", "");
    setText("long", std::string(5000, 'x'));
    setNumber("number", 7);

    const Key key(Root::currentUser, m_path);
    EXPECT_EQ(key.textValue(""), command);
    EXPECT_EQ(key.textValue("expand"), "%ProgramFiles%\\J\u00fcrgen");
    EXPECT_EQ(key.textValue("empty"), "");
    EXPECT_EQ(key.textValue("long"), std::string(5000, 'x'));
    EXPECT_EQ(key.textValue("number"), std::nullopt);
    try {
        (void)key.textValue("missing");
        ADD_FAILURE() << "a missing value was read";
    } catch (const std::system_error& e) {
        EXPECT_TRUE(isNotFound(e.code())) << e.what();
    }
}

TEST_F(WindowsRegistryTest, AKeyWithoutValuesListsNoneAndAMissingKeyIsNotFound)
{
    EXPECT_TRUE(Key(Root::currentUser, m_path).valueNames().empty());
    try {
        const Key missing(Root::currentUser, m_path + "\\missing");
        ADD_FAILURE() << "a missing key was opened";
    } catch (const std::system_error& e) {
        EXPECT_TRUE(isNotFound(e.code())) << e.what();
    }
}

// windows.h comes without its min and max macros and its rarely used parts,
// everywhere in the project.
static_assert(std::min(1, 2) == 1 && std::max(1, 2) == 2);
#if defined(min) || defined(max)
#error "windows.h is included with its min and max macros"
#endif
#ifndef WIN32_LEAN_AND_MEAN
#error "windows.h is included without WIN32_LEAN_AND_MEAN"
#endif

} // namespace
} // namespace qh::core::windows_registry
