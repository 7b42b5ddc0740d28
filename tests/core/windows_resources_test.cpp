// The app's Windows resources, embedded in this program as in the app: it
// reads back its own version resource, and the manifest's settings hold for
// the running process (UTF-8 as the ANSI code page, long paths, the common
// controls of version 6, the icon).
#include "core/files/path_text_utf8.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring ownPath()
{
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

TEST(WindowsResources, TheVersionResourceCarriesTheProjectsVersion)
{
    const std::wstring path = ownPath();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0U) << "no version resource";
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (DWORD{QH_VERSION_MAJOR} << 16) | QH_VERSION_MINOR);
    EXPECT_EQ(fixed->dwFileVersionLS, (DWORD{QH_VERSION_PATCH} << 16) | QH_BUILD_NUMBER);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, DWORD{VFT_APP});

    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars)) {
            return std::string("(none)");
        }
        return qh::core::utf8FromUtf16(std::wstring_view(value, chars > 0 ? chars - 1 : 0));
    };
    EXPECT_EQ(text(L"ProductVersion"), QH_VERSION);
    EXPECT_EQ(text(L"FileVersion"), std::string(QH_VERSION) + "." + std::to_string(QH_BUILD_NUMBER));
    EXPECT_EQ(text(L"ProductName"), "Quorvel Hub");
}

TEST(WindowsResources, TheManifestsSettingsHold)
{
    // activeCodePage UTF-8: the narrow calls of the C library and of other
    // libraries read and write UTF-8.
    EXPECT_EQ(::GetACP(), 65001U);

    wchar_t value[16] = {};
    SIZE_T written = 0;
    ASSERT_TRUE(::QueryActCtxSettingsW(0,
                                       nullptr,
                                       L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                       L"longPathAware",
                                       value,
                                       std::size(value),
                                       &written))
        << "no longPathAware setting: " << ::GetLastError();
    EXPECT_EQ(std::wstring(value), L"true");
    ASSERT_TRUE(::QueryActCtxSettingsW(0,
                                       nullptr,
                                       L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                       L"dpiAwareness",
                                       value,
                                       std::size(value),
                                       &written));
    EXPECT_EQ(std::wstring(value), L"PerMonitorV2");

    // The common controls the manifest asks for: version 6 comes from the
    // side-by-side store, version 5 from the system folder.
    HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(controls, nullptr);
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(controls, path.data(), static_cast<DWORD>(path.size())));
    EXPECT_NE(::CharLowerW(path.data()), nullptr);
    EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos) << qh::core::utf8FromUtf16(std::wstring_view(path));
}

TEST(WindowsResources, TheIconIsThere)
{
    HICON icon = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 256, 256, 0));
    ASSERT_NE(icon, nullptr) << ::GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 256);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
}

} // namespace
