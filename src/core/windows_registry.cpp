/*
 * Opens a registry key for reading and returns its value names and texts as UTF-8. The constructor
 * obtains the handle that valueNames and textValue use, and the destructor closes it. Both readers
 * ask again with a larger buffer when the data has outgrown the first. System errors go through
 * fail, which throws the kind of code isNotFound tests.
 */
#include "core/windows_registry.h"

#include "core/files/path_text_utf8.h"

#include <windows.h>

#include <algorithm>

namespace qh::core::windows_registry {

namespace {

HKEY rootKey(Root root)
{
    return root == Root::localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

[[noreturn]] void fail(LSTATUS status, const char* what)
{
    throw std::system_error(static_cast<int>(status), std::system_category(), what);
}

} // namespace

Key::Key(Root root, std::string_view path)
{
    const std::wstring wide = utf16FromUtf8<wchar_t>(path);
    HKEY key = nullptr;
    // On failure the constructor throws and the destructor does not run, so a constructed Key
    // holds an open handle.
    const LSTATUS status = ::RegOpenKeyExW(rootKey(root), wide.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) {
        fail(status, "RegOpenKeyExW");
    }
    m_key = key;
}

Key::~Key()
{
    ::RegCloseKey(static_cast<HKEY>(m_key));
}

std::vector<std::string> Key::valueNames() const
{
    const auto key = static_cast<HKEY>(m_key);
    DWORD count = 0;
    DWORD longest = 0;
    LSTATUS status = ::RegQueryInfoKeyW(
        key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        fail(status, "RegQueryInfoKeyW");
    }
    std::vector<std::string> names;
    names.reserve(count);
    // A value name is at most 16,383 characters.
    std::wstring buffer(std::max<DWORD>(longest, 255) + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        // Goes in as the buffer's size including the terminator and comes back as the name's
        // length without it, so it is set anew each round.
        DWORD length = static_cast<DWORD>(buffer.size());
        status = ::RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return names;
        }
        if (status == ERROR_MORE_DATA) {
            // A value was added with a longer name since the key was queried.
            buffer.resize(16384);
            // Cancels the loop's increment so that the same index is read again; at 0 the unsigned
            // value wraps and returns to 0.
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) {
            fail(status, "RegEnumValueW");
        }
        names.push_back(utf8FromUtf16(std::wstring_view(buffer.data(), length)));
    }
}

std::optional<std::string> Key::textValue(std::string_view name) const
{
    const auto key = static_cast<HKEY>(m_key);
    const std::wstring wideName = utf16FromUtf8<wchar_t>(name);
    std::wstring data;
    for (;;) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        const LSTATUS status = ::RegQueryValueExW(key,
                                                  wideName.c_str(),
                                                  nullptr,
                                                  &type,
                                                  data.empty() ? nullptr : reinterpret_cast<BYTE*>(data.data()),
                                                  &bytes);
        // The first round passes no buffer, so the call succeeds and reports only the size.
        // ERROR_MORE_DATA later means the value has grown. A value of 0 bytes needs no second
        // round.
        if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && data.empty() && bytes > 0)) {
            // "abc" with its terminator is 8 bytes, giving 8 / 2 + 1 = 5 characters; the extra one
            // also covers an odd byte count.
            data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
            continue;
        }
        if (status != ERROR_SUCCESS) {
            fail(status, "RegQueryValueExW");
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            return std::nullopt;
        }
        // The stored text may or may not end with its terminator.
        std::wstring_view text(data.data(), bytes / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') {
            text.remove_suffix(1);
        }
        return utf8FromUtf16(text);
    }
}

bool isNotFound(const std::error_code& code)
{
    // The same number can mean something else in another category.
    return code.category() == std::system_category()
           && (code.value() == ERROR_FILE_NOT_FOUND || code.value() == ERROR_PATH_NOT_FOUND);
}

} // namespace qh::core::windows_registry
