#pragma once
// Reading the Windows registry through the Win32 API, without Qt. Names and
// texts are UTF-8 here and UTF-16 towards the system. Value names come in
// the order the registry lists them (RegEnumValueW's), which QSettings'
// childKeys() would sort. Windows only.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qh::core::windows_registry {

enum class Root { localMachine, currentUser };

// A key opened for reading; closed with the object. Failures throw
// std::system_error with the system's code (ERROR_FILE_NOT_FOUND, 2, for a
// key or value that does not exist).
class Key {
public:
    Key(Root root, std::string_view path);
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // The names of the key's values, in the registry's order; the default
    // (unnamed) value is listed as "".
    std::vector<std::string> valueNames() const;
    // The value's text when it is REG_SZ or REG_EXPAND_SZ (unexpanded), none
    // for any other type. "" names the default value.
    std::optional<std::string> textValue(std::string_view name) const;

private:
    void* m_key = nullptr;
};

// Whether `code` says that a key or value does not exist.
bool isNotFound(const std::error_code& code);

} // namespace qh::core::windows_registry
